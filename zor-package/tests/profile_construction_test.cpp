// Application::profile_report: cycle counters of a profiled run's "profile.cycles" output paired
// with the planned steps, and every check that keeps the reading inside the output buffer.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "generated_reports.hpp"
#include "profiled_sample.hpp"
#include "result_text.hpp"
#include "zor_package/model.hpp"
#include "zor_package/view.hpp"
#include "zor_selfcheck/tests.hpp"

namespace zor_package {
namespace {

// Tests that a profiled run's output buffer becomes a cycle report by reading, for each planned
// tile, consecutive little-endian 32-bit counters from that tile's slice of the "profile.cycles"
// output and pairing each step with the value at its index and the next one. The helpers build a
// sample package whose earlier outputs fix where "profile.cycles" begins in the buffer, encode
// counter buffers and rebuild expected steps. Every test goes through built_both, which returns
// the model's result and also checks that writing the report straight from a PackageView of the
// stored package gives the same bytes or the same error. The remaining tests pin down the order of
// the size, range, overflow and lookup checks and the exact error each gives.
constexpr std::uint64_t kClockHz = 1'500'000'000;
// The largest 64-bit value, used as an offset or size so that adding to it overflows.
constexpr std::uint64_t kMax64 = 0xffffffffffffffff;
// Two of these sum to exactly 2^64, one past the 64-bit range, which separates the offset-overflow
// case from the range-overflow case.
constexpr std::uint64_t k2Pow63 = std::uint64_t{1} << 63;
constexpr std::uint8_t kFill = 0xa5;  // the bytes of outputs other than "profile.cycles"

// Index i gives local_index and phase i, a compute step when i is even and an exchange step when
// odd, and names unique to i, so expected samples can be rebuilt with the same call.
ProfileStep planned_step(std::uint32_t index) {
  return ProfileStep{
      .local_index = index,
      .phase = index,
      .epoch = 0,
      .operation = "operation." + std::to_string(index),
      .kind = index % 2 == 0 ? StepKind::Compute : StepKind::Exchange,
      .kernel = "kernel." + std::to_string(index),
  };
}

// Steps are numbered 0 to steps - 1, so a plan of 3 steps needs a slice of 4 counters.
TileProfilePlan plan(std::uint32_t tile, std::uint32_t steps) {
  TileProfilePlan result{.physical_tile = tile, .steps = {}};
  for (std::uint32_t i = 0; i < steps; ++i) {
    result.steps.push_back(planned_step(i));
  }
  return result;
}

// The tile address is fixed; only the tile, the offset within the output and the size vary between
// tests.
RegionSlice slice(std::uint32_t tile, std::uint64_t file_offset, std::uint64_t size) {
  return RegionSlice{
      .tile = tile, .tile_address = 0x4c100, .file_offset = file_offset, .size = size};
}

// Byte-typed and shapeless, so a binding's extent comes from its slices alone.
Binding output(std::string name, std::vector<RegionSlice> slices) {
  return Binding{.name = std::move(name), .dtype = "u8", .shape = {}, .slices = std::move(slices)};
}

// An output of the given extent, made of one slice.
Binding output_of_extent(std::string name, std::uint64_t extent) {
  // One slice at offset 0, so the extent equals `extent` whatever its tile.
  return output(std::move(name), {slice(0, 0, extent)});
}

// The sample package with the given plans and the outputs `before`, then "profile.cycles" made
// of `slices`.
Application profiled(std::vector<TileProfilePlan> plans, std::vector<RegionSlice> slices,
                     std::vector<Binding> before = {}) {
  // The rest of the sample package is kept; replacing its outputs puts "profile.cycles" last,
  // after `before`, whose extents set where its slices begin in the buffer.
  Application package = tests::sample();
  package.outputs = std::move(before);
  package.outputs.push_back(
      Binding{.name = "profile.cycles", .dtype = "u32", .shape = {}, .slices = std::move(slices)});
  package.profile_tiles = std::move(plans);
  return package;
}

// Lowest byte first: 0x01020304 appends 04, 03, 02, 01.
void append_u32_le(Bytes& bytes, std::uint32_t value) {
  for (unsigned shift = 0; shift < 32; shift += 8) {
    bytes.push_back(static_cast<std::uint8_t>(value >> shift));
  }
}

// n values make 4n bytes, the layout the construction reads back.
Bytes counters(std::initializer_list<std::uint32_t> values) {
  Bytes bytes;
  for (std::uint32_t value : values) {
    append_u32_le(bytes, value);
  }
  return bytes;
}

// `first` is taken by value, so it can be extended and returned without touching the caller's
// copy.
Bytes concat(Bytes first, const Bytes& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

using Cycles = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// The (start, end) counter values of each sample of a tile.
Cycles cycles_of(const TileProfile& tile) {
  Cycles cycles;
  for (const CycleSample& sample : tile.samples) {
    cycles.emplace_back(sample.start_cycle, sample.end_cycle);
  }
  return cycles;
}

// The assertion returns only from this helper, so the looping tests go on to their next case;
// is_invalid compares the whole reason text.
template <class T>
void expect_invalid(const Result<T>& result, const std::string& reason) {
  ASSERT_FALSE(result.has_value()) << "expected the error: " << reason;
  EXPECT_TRUE(result.error().is_invalid(reason)) << result.error();
}

// Writing the report straight from a view of the package must give the bytes of building the
// report and writing it, or the same error; a vector sink keeps what it held before. False when the
// package has no view to compare with.
bool expect_same_bytes(const Application& package, std::span<const std::uint8_t> output,
                       std::uint64_t clock_hz) {
  // Only a package that the writer accepts and a view can open is compared; the return value lets
  // a caller tell whether the comparison ran.
  Bytes stored;
  if (!package.write(stored)) {
    return false;  // packages the writer refuses have no view
  }
  const Result<PackageView> view = PackageView::open(stored);
  if (!view) {
    return false;
  }
  // The sink starts with three bytes: on success they must stay in front of the report, and on
  // failure the sink must hold exactly them.
  const Bytes prefix = {1, 2, 3};
  Bytes expected = prefix;
  // The view builds the report itself, not the model, so both view paths are compared; an error
  // from building is carried into `built` so both render the same way.
  const Result<ProfileReport> report = view->profile_report(output, clock_hz);
  Result<void> built =
      report ? report->write(expected) : Result<void>(std::unexpected(report.error()));
  Bytes straight = prefix;
  const Result<void> written = view->write_profile_report(output, clock_hz, straight);
  EXPECT_EQ(render(written), render(built));
  EXPECT_EQ(straight, built ? expected : prefix);
  return true;
}

// Application::profile_report, checked against the straight-to-sink construction.
Result<ProfileReport> built_both(const Application& package, std::span<const std::uint8_t> output,
                                 std::uint64_t clock_hz) {
  // The model's result is what the test judges; the false from a package with no view is dropped,
  // since tests of invalid packages still check the model.
  Result<ProfileReport> report = package.profile_report(output, clock_hz);
  static_cast<void>(expect_same_bytes(package, output, clock_hz));
  return report;
}

// Trace: the 8-byte prefix puts counters at byte 8; tile 3's 16-byte slice holds 100, 150, 175,
// 400, giving (100,150), (150,175), (175,400); tile 9's slice at 16 holds 7, 8. The tiles appear
// in plan order, 9 then 3.
TEST(ProfileReportConstruction, PairsEachStepWithTheNextCounterValue) {
  // Plans and slices name the tiles in different orders; the report follows the plans.
  const Application package = profiled({plan(9, 1), plan(3, 3)}, {slice(3, 0, 16), slice(9, 16, 8)},
                                       {output_of_extent("prefix", 8)});
  const Bytes buffer = concat(Bytes(8, kFill), counters({100, 150, 175, 400, /* tile 9 */ 7, 8}));

  const Result<ProfileReport> report = built_both(package, buffer, kClockHz);
  ASSERT_TRUE(report.has_value()) << report.error();
  const ProfileReport expected{
      .clock_hz = kClockHz,
      .tiles = {{.physical_tile = 9,
                 .samples = {{.step = planned_step(0), .start_cycle = 7, .end_cycle = 8}}},
                {.physical_tile = 3,
                 .samples = {{.step = planned_step(0), .start_cycle = 100, .end_cycle = 150},
                             {.step = planned_step(1), .start_cycle = 150, .end_cycle = 175},
                             {.step = planned_step(2), .start_cycle = 175, .end_cycle = 400}}}},
  };
  EXPECT_EQ(*report, expected);
}

// Bytes 04 03 02 01 read as 0x01020304; 24 bytes hold 6 values for 5 steps. An end below its
// start, such as 0xfffffff0 then 16, is kept without complaint.
TEST(ProfileReportConstruction, CounterValuesAreLittleEndianAndKeptAsTheyAre) {
  const Application package = profiled({plan(0, 5)}, {slice(0, 0, 24)});
  const Bytes buffer =
      concat({0x04, 0x03, 0x02, 0x01}, counters({0xfffffff0, 16, 0xffffffff, 0, 0}));

  const Result<ProfileReport> report = built_both(package, buffer, kClockHz);
  ASSERT_TRUE(report.has_value()) << report.error();
  ASSERT_EQ(report->tiles.size(), 1u);
  EXPECT_EQ(
      cycles_of(report->tiles[0]),
      (Cycles{
          {0x01020304, 0xfffffff0}, {0xfffffff0, 16}, {16, 0xffffffff}, {0xffffffff, 0}, {0, 0}}));
}

// The base is the sum of the earlier outputs' extents, each the largest slice end: "gappy" ends at
// 12 + 4 = 16, not its 8 bytes of slices, and an output without slices adds 0.
TEST(ProfileReportConstruction, CyclesOutputStartsAfterTheExtentsOfEarlierOutputs) {
  const struct {
    const char* label;
    std::vector<Binding> before;
    std::vector<Binding> after;
    std::size_t base;
  } cases[] = {
      {"first output", {}, {}, 0},
      {"one earlier output", {output_of_extent("prefix", 8)}, {}, 8},
      {"slices with a gap, out of order",
       {output("gappy", {slice(0, 12, 4), slice(1, 0, 4)})},
       {},
       16},
      {"an earlier output without slices",
       {output("empty", {}), output_of_extent("prefix", 4)},
       {},
       4},
      {"outputs after it do not count",
       {output_of_extent("prefix", 4)},
       {output_of_extent("later", 100), output("broken", {slice(0, kMax64, 1)})},
       4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // One step on tile 1 reads 8 bytes at the base, the two counters placed after the fill.
    Application package = profiled({plan(1, 1)}, {slice(1, 0, 8)}, c.before);
    package.outputs.insert(package.outputs.end(), c.after.begin(), c.after.end());
    const Bytes buffer = concat(Bytes(c.base, kFill), counters({0x11111111, 0x22222222}));

    const Result<ProfileReport> report = built_both(package, buffer, kClockHz);
    ASSERT_TRUE(report.has_value()) << report.error();
    ASSERT_EQ(report->tiles.size(), 1u);
    EXPECT_EQ(cycles_of(report->tiles[0]), (Cycles{{0x11111111, 0x22222222}}));
  }
}

// With no plans, the slice of 3 bytes near 2^64 is never checked, and each clock, 0 and the
// largest included, is copied into the report unchanged.
TEST(ProfileReportConstruction, WithoutPlansTheReportHasNoTiles) {
  // The slices are never consulted: this one would be out of range and of any size.
  const Application package = profiled({}, {slice(0, kMax64 - 2, 3)});
  for (const std::uint64_t clock : {std::uint64_t{0}, kClockHz, kMax64}) {
    SCOPED_TRACE(clock);
    const Result<ProfileReport> report = built_both(package, {}, clock);
    ASSERT_TRUE(report.has_value()) << report.error();
    EXPECT_EQ(*report, (ProfileReport{.clock_hz = clock, .tiles = {}}));
  }
}

// Zero steps still need one value (4 bytes); the tile appears with no samples.
TEST(ProfileReportConstruction, PlanWithoutStepsReadsOneClosingValue) {
  const Application package = profiled({plan(4, 0)}, {slice(4, 0, 4)});
  const Result<ProfileReport> report = built_both(package, counters({123}), 0);
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_EQ(*report,
            (ProfileReport{.clock_hz = 0, .tiles = {{.physical_tile = 4, .samples = {}}}}));
}

// The expected size is 4 * (steps + 1): 3 steps give 16, 0 steps give 4, 1 step gives 8. Too small
// and too large both fail.
TEST(ProfileReportConstruction, SliceSizeMustHoldOneValuePerStepAndOneMore) {
  const struct {
    std::uint32_t tile;
    std::uint32_t steps;
    std::uint64_t size;
    const char* reason;
  } cases[] = {
      {5, 3, 12, "cycle profile slice for tile 5 has size 12, expected 16"},
      {5, 3, 20, "cycle profile slice for tile 5 has size 20, expected 16"},
      {0, 0, 0, "cycle profile slice for tile 0 has size 0, expected 4"},
      {0, 0, 8, "cycle profile slice for tile 0 has size 8, expected 4"},
      // The size is judged before the slice's place in the buffer.
      {0xffffffff, 1, kMax64,
       "cycle profile slice for tile 4294967295 has size 18446744073709551615, expected 8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    const Application package = profiled({plan(c.tile, c.steps)}, {slice(c.tile, 0, c.size)});
    expect_invalid(built_both(package, Bytes(64, 0), kClockHz), c.reason);
  }
}

// Plans are judged in their own order and the first failure is returned; the slices of tiles 6 and
// 8 are never used.
TEST(ProfileReportConstruction, FirstFailingPlanEndsTheReport) {
  // Tile 1 has a good slice, tile 5 one of 12 bytes for 3 steps, tile 7 none.
  const std::vector<RegionSlice> slices = {slice(6, 0, 4), slice(1, 0, 8), slice(5, 8, 12),
                                           slice(8, 0, 4)};
  const struct {
    const char* label;
    std::vector<TileProfilePlan> plans;
    const char* reason;
  } cases[] = {
      {"no slice", {plan(7, 0)}, "cycle profile has no slice for tile 7"},
      {"no slice after a good plan",
       {plan(1, 1), plan(7, 0)},
       "cycle profile has no slice for tile 7"},
      {"no slice before a wrong size",
       {plan(7, 0), plan(5, 3)},
       "cycle profile has no slice for tile 7"},
      {"wrong size before no slice",
       {plan(1, 1), plan(5, 3), plan(7, 0)},
       "cycle profile slice for tile 5 has size 12, expected 16"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const Application package = profiled(c.plans, slices);
    expect_invalid(built_both(package, Bytes(64, 0), kClockHz), c.reason);
  }
}

// Three checks in order: base plus offset past 64 bits, then offset plus size past 64 bits, then
// an end beyond the buffer. For example 2^63 + (2^63 - 16) = 2^64 - 16 fits and the end 2^64 - 8
// fits, but that lies beyond 16 bytes.
TEST(ProfileReportConstruction, SliceMustLieInsideTheOutput) {
  const struct {
    const char* label;
    std::uint64_t base;  // extent of the output before "profile.cycles"
    std::uint64_t file_offset;
    std::size_t buffer_size;
    std::optional<std::string> reason;  // none: the slice is read
  } cases[] = {
      {"ending at the end", 0, 8, 16, std::nullopt},
      {"ending at the end after an earlier output", 16, 0, 24, std::nullopt},
      {"one byte further", 0, 9, 16, "profile binding exceeds runtime output"},
      {"one byte further after an earlier output", 16, 1, 24,
       "profile binding exceeds runtime output"},
      {"buffer one byte short", 0, 8, 15, "profile binding exceeds runtime output"},
      {"empty buffer", 0, 0, 0, "profile binding exceeds runtime output"},
      {"start at 2^64 - 16", k2Pow63, k2Pow63 - 16, 16, "profile binding exceeds runtime output"},
      {"base and offset beyond 64 bits", k2Pow63, k2Pow63, 16, "profile output offset overflow"},
      {"end beyond 64 bits", 0, kMax64 - 3, 16, "profile output range overflow"},
      {"end beyond 64 bits after an earlier output", k2Pow63, k2Pow63 - 4, 16,
       "profile output range overflow"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<Binding> before;
    if (c.base != 0) {
      before.push_back(output_of_extent("prefix", c.base));
    }
    const Application package = profiled({plan(2, 1)}, {slice(2, c.file_offset, 8)}, before);
    // Fill bytes, then the two counter values at the very end.
    Bytes buffer(c.buffer_size >= 8 ? c.buffer_size - 8 : 0, kFill);
    buffer = concat(std::move(buffer), counters({41, 42}));
    buffer.resize(c.buffer_size);

    // "buffer one byte short": 7 fill bytes and 8 counter bytes make 15, while the slice ends at
    // 16.
    const Result<ProfileReport> report = built_both(package, buffer, kClockHz);
    if (c.reason) {
      expect_invalid(report, *c.reason);
      continue;
    }
    ASSERT_TRUE(report.has_value()) << report.error();
    ASSERT_EQ(report->tiles.size(), 1u);
    EXPECT_EQ(cycles_of(report->tiles[0]), (Cycles{{41, 42}}));
  }
}

// Of two slices for one tile only the later is judged, so an earlier slice of the wrong size or
// out of range does no harm; the later slice at byte 8 reads 30 and 40.
TEST(ProfileReportConstruction, LaterSliceOfATileIsTheOneRead) {
  const Bytes buffer = counters({1, 2, 30, 40});
  const struct {
    const char* label;
    std::vector<RegionSlice> slices;
    std::optional<std::string> reason;  // none: the values 30 and 40 are read
  } cases[] = {
      {"two good slices", {slice(2, 0, 8), slice(2, 8, 8)}, std::nullopt},
      {"a wrong earlier slice", {slice(2, 0, 12), slice(2, 8, 8)}, std::nullopt},
      {"an earlier slice out of range", {slice(2, 100, 8), slice(2, 8, 8)}, std::nullopt},
      {"a wrong later slice",
       {slice(2, 8, 8), slice(2, 0, 12)},
       "cycle profile slice for tile 2 has size 12, expected 8"},
      {"a later slice out of range",
       {slice(2, 8, 8), slice(2, 100, 8)},
       "profile binding exceeds runtime output"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const Application package = profiled({plan(2, 1)}, c.slices);
    const Result<ProfileReport> report = built_both(package, buffer, kClockHz);
    if (c.reason) {
      expect_invalid(report, *c.reason);
      continue;
    }
    ASSERT_TRUE(report.has_value()) << report.error();
    ASSERT_EQ(report->tiles.size(), 1u);
    EXPECT_EQ(cycles_of(report->tiles[0]), (Cycles{{30, 40}}));
  }
}

// Slices of unplanned tiles 9, 10 and 11 would fail the size or range checks, yet none is looked
// at.
TEST(ProfileReportConstruction, SlicesOfTilesWithoutAPlanAreIgnored) {
  const Application package = profiled(
      {plan(1, 1)}, {slice(9, kMax64, 3), slice(1, 0, 8), slice(10, 0, 0), slice(11, 4, 100)});
  const Result<ProfileReport> report = built_both(package, counters({5, 6}), kClockHz);
  ASSERT_TRUE(report.has_value()) << report.error();
  ASSERT_EQ(report->tiles.size(), 1u);
  EXPECT_EQ(report->tiles[0].physical_tile, 1u);
  EXPECT_EQ(cycles_of(report->tiles[0]), (Cycles{{5, 6}}));
}

// The lookup of "profile.cycles" and the extents of earlier outputs fail before tile 3's plan is
// reached; inputs and weights of that name do not count, and only an exact name matches.
TEST(ProfileReportConstruction, LookupFailuresAreReturnedUnchanged) {
  // Every case also has a plan without a slice, which is never reached.
  const struct {
    const char* label;
    std::vector<Binding> outputs;
    const char* reason;
  } cases[] = {
      {"no outputs", {}, "application has no profile.cycles output binding"},
      {"names that differ",
       {output("Profile.cycles", {}), output("profile.cycles ", {}), output("profile", {})},
       "application has no profile.cycles output binding"},
      {"earlier output whose extent overflows",
       {output_of_extent("prefix", 4), output("broken", {slice(0, kMax64 - 3, 4)}),
        output("profile.cycles", {})},
       "binding broken file range overflows"},
      {"earlier extents beyond 64 bits",
       {output_of_extent("a", k2Pow63), output_of_extent("b", k2Pow63),
        output("profile.cycles", {})},
       "output binding size overflow"},
  };
  // In "broken", (2^64 - 1 - 3) + 4 overflows its own range; in the last case 2^63 + 2^63
  // overflows the running sum of extents.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Application package = tests::sample();
    package.outputs = c.outputs;
    package.inputs = {output("profile.cycles", {slice(3, 0, 4)})};
    package.weights = package.inputs;
    package.profile_tiles = {plan(3, 0)};
    expect_invalid(built_both(package, counters({1}), kClockHz), c.reason);
  }
}

// A freshly created package fails validation, yet construction reads its output; the view
// comparison may not run here.
TEST(ProfileReportConstruction, PackageNeedNotBeValid) {
  Application package = Application::create(zor_target::Target::Zor21);
  package.outputs = {output("profile.cycles", {slice(0, 0, 8)})};
  package.profile_tiles = {plan(0, 1)};
  ASSERT_FALSE(package.validate().has_value());

  const Result<ProfileReport> report = built_both(package, counters({3, 4}), kClockHz);
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_EQ(
      *report,
      (ProfileReport{
          .clock_hz = kClockHz,
          .tiles = {{.physical_tile = 0,
                     .samples = {{.step = planned_step(0), .start_cycle = 3, .end_cycle = 4}}}}}));
}

// A vector sink and a stream sink receive the same bytes as building the report from the view and
// writing it.
TEST(ProfileReportConstruction, StraightToASinkGivesTheBytesOfTheProfiledSample) {
  const Application package = tests::profiled_sample();
  Bytes stored;
  ASSERT_TRUE(package.write(stored).has_value());
  const Result<PackageView> view = PackageView::open(stored);
  ASSERT_TRUE(view.has_value()) << view.error();
  const Bytes output = tests::profiled_run_output();
  const Result<ProfileReport> report = view->profile_report(output, tests::kProfiledClockHz);
  ASSERT_TRUE(report.has_value()) << report.error();
  Bytes expected;
  ASSERT_TRUE(report->write(expected).has_value());
  Bytes straight;
  ASSERT_TRUE(view->write_profile_report(output, tests::kProfiledClockHz, straight).has_value());
  EXPECT_EQ(straight, expected);
  std::ostringstream stream;
  ASSERT_TRUE(view->write_profile_report(output, tests::kProfiledClockHz, stream).has_value());
  EXPECT_EQ(stream.str(), std::string(expected.begin(), expected.end()));
}

// Plans of generated steps (long and short names, metadata, activities, empty plans), slices in
// any order after an output of another name, and counters of any value.
TEST(ProfileReportConstruction, StraightToASinkGivesTheBytesOfGeneratedRuns) {
  // One seed drives the generator and another the shuffle and counter values, so every round
  // repeats.
  tests::ReportGenerator generator(41);
  std::mt19937 random(41);
  for (int round = 0; round < 100; ++round) {
    SCOPED_TRACE(round);
    const ProfileReport shape = generator.report();
    std::vector<TileProfilePlan> plans;
    std::vector<RegionSlice> slices;
    std::uint64_t offset = 0;
    for (std::uint32_t t = 0; t < shape.tiles.size(); ++t) {
      TileProfilePlan& plan = plans.emplace_back(TileProfilePlan{.physical_tile = t, .steps = {}});
      for (const CycleSample& sample : shape.tiles[t].samples) {
        plan.steps.push_back(sample.step);
      }
      // Each slice holds one counter per step and one more, and lies straight after the previous
      // one, so `offset` ends as the total byte count.
      const std::uint64_t size = 4 * (plan.steps.size() + 1);
      slices.push_back(slice(t, offset, size));
      offset += size;
    }
    // Construction finds a tile's slice by tile number, so the order of slices must not change the
    // report.
    std::shuffle(slices.begin(), slices.end(), random);
    Application package = profiled(plans, slices, {output_of_extent("prefix", 12)});
    for (std::uint32_t t = 1; t < shape.tiles.size(); ++t) {  // a valid plan names a tile
      TileImage& tile = package.tiles.emplace_back(package.tiles.front());
      tile.physical_tile = t;
    }
    // The 12 fill bytes match the "prefix" output's extent, which is the base where the counters
    // begin.
    Bytes buffer(12, kFill);
    for (std::uint64_t i = 0; i < offset / 4; ++i) {
      append_u32_le(buffer, static_cast<std::uint32_t>(random()));
    }
    // Every plan names an existing tile, so the package has a view and a false here means the
    // comparison never ran.
    EXPECT_TRUE(expect_same_bytes(package, buffer, shape.clock_hz));
  }
}

}  // namespace
}  // namespace zor_package
