// Summaries and comparisons of small reports whose figures are worked out by hand: a counter that
// wraps, a kernel that appears and one that vanishes, a tile on one side only, and clocks that
// differ or are unknown.
#include "zor_package/analysis.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "generated_reports.hpp"
#include "report_samples.hpp"
#include "result_text.hpp"
#include "zor_package/report_view.hpp"

namespace zor_package {
namespace {

using tests::cycle_sample;

// Writes the report in its byte form and checks that writing succeeded. The bytes are returned
// either way, so a failed write shows up as one failed expectation and then as a view that does
// not open.
Bytes written(const ProfileReport& report) {
  Bytes bytes;
  const Result<void> result = report.write(bytes);
  EXPECT_TRUE(result.has_value()) << result.error();
  return bytes;
}

// The report and a view of it as written, so that every analysis runs over both.
struct BothForms {
  // Members are initialised in declaration order, so `bytes` is filled before `view` is opened
  // over it. Moving `view` above `bytes` would open the view over an empty buffer.
  explicit BothForms(const ProfileReport& report)
      : model(report), bytes(written(report)), view(ReportView::open(bytes)) {
    EXPECT_TRUE(view.has_value()) << view.error();
  }

  // A reference, so the report passed in must outlive this object. In `summarised` and `compared`,
  // that is the caller's argument, which lives for the whole call.
  const ProfileReport& model;
  Bytes bytes;
  // Kept as a Result rather than unwrapped, so a report whose bytes do not open still lets the
  // model checks run while the view checks are skipped.
  Result<ReportView> view;
};

// The summary of the model, which the summary of the view must equal.
ReportSummary summarised(const ProfileReport& report) {
  // Summaries are compared through `render`, so one line of text shows every field that differs
  // between the model and the view.
  const BothForms both(report);
  const Result<ReportSummary> from_model = summarise_report(report);
  EXPECT_TRUE(from_model.has_value()) << from_model.error();
  if (both.view) {
    const Result<ReportSummary> from_view = summarise_report(*both.view);
    EXPECT_EQ(render(from_view), render(from_model));
  }
  // On failure, a default summary is returned so the caller's figure checks fail instead of
  // touching an empty Result.
  return from_model.value_or(ReportSummary{});
}

// The comparison of the models, which every pairing with views must equal.
ReportComparison compared(const ProfileReport& base, const ProfileReport& next) {
  const BothForms base_forms(base);
  const BothForms next_forms(next);
  const Result<ReportComparison> models = compare_reports(base, next);
  EXPECT_TRUE(models.has_value()) << models.error();
  if (base_forms.view && next_forms.view) {
    const std::string expected = render(models);
    EXPECT_EQ(render(compare_reports(*base_forms.view, *next_forms.view)), expected);
    EXPECT_EQ(render(compare_reports(base, *next_forms.view)), expected);
    EXPECT_EQ(render(compare_reports(*base_forms.view, next)), expected);
  }
  return models.value_or(ReportComparison{});
}

// Tile 1: k1 (Compute, 100 cycles), k2 (Exchange, 50). Tile 2: k1 (Compute, 0xffffff00 to 0x100:
// the counter wraps, 512 cycles), k3 (Idle, 100). Tile 4: nothing. 762 cycles in all.
ProfileReport base_report() {
  // Tile 2 holds the wrapped sample: 0xffffff00 to 0x100 is 0x100 cycles up to the wrap plus 0x100
  // after it, which is 512. The next sample, 0x100 to 0x164, is 100 cycles. Tile 2 therefore
  // totals 612, tile 1 totals 150, and tile 4 totals 0.
  ProfileReport report{.clock_hz = 1000};
  // Tile 2 is pushed before tile 1, yet the summary's `tiles[1]` is tile 2. The summary therefore
  // lists tiles by physical number, not in the order they were pushed.
  report.tiles.push_back({.physical_tile = 2,
                          .samples = {cycle_sample(StepKind::Compute, "k1", "a", 0xffffff00, 0x100),
                                      cycle_sample(StepKind::Idle, "k3", "b", 0x100, 0x164)}});
  report.tiles.push_back({.physical_tile = 1,
                          .samples = {cycle_sample(StepKind::Compute, "k1", "a", 0, 100),
                                      cycle_sample(StepKind::Exchange, "k2", "b", 100, 150)}});
  // An empty tile still gets a summary entry and a total of 0. It counts toward the load-imbalance
  // median.
  report.tiles.push_back({.physical_tile = 4});
  return report;
}

// Tile 1: k1 (130), k4 (Synchronization, 10): k2 vanished, k4 appeared. Tile 2 vanished, tile 3
// appeared with k1 (200). Tile 4: nothing, as before. 340 cycles in all.
ProfileReport next_report() {
  ProfileReport report{.clock_hz = 1000};
  report.tiles.push_back(
      {.physical_tile = 1,
       .samples = {cycle_sample(StepKind::Compute, "k1", "a", 0, 130),
                   cycle_sample(StepKind::Synchronization, "k4", "c", 130, 140)}});
  report.tiles.push_back(
      {.physical_tile = 3, .samples = {cycle_sample(StepKind::Compute, "k1", "a", 7, 207)}});
  report.tiles.push_back({.physical_tile = 4});
  return report;
}

TEST(Summary, FiguresOfTheHandComputedReport) {
  ReportSummary summary = summarised(base_report());
  EXPECT_EQ(summary.clock_hz, 1000U);
  EXPECT_EQ(summary.samples, 4U);
  EXPECT_EQ(summary.total, 762U);

  ASSERT_EQ(summary.tiles.size(), 3U);
  const TileSummary& tile2 = summary.tiles[1];
  EXPECT_EQ(tile2.physical_tile, 2U);
  EXPECT_EQ(tile2.total, 612U);
  // Mean and median are both (100 + 512) / 2 = 306. The tile's `share` is measured against the
  // report total of 762, while the by-kind share below is measured against the tile's own 612.
  EXPECT_EQ(tile2.all, (DurationStats{.count = 2,
                                      .total = 612,
                                      .mean = 306,
                                      .median = 306,
                                      .min = 100,
                                      .max = 512,
                                      .share = 612.0 / 762}));
  EXPECT_EQ(tile2.by_kind[static_cast<std::size_t>(StepKind::Compute)],
            (DurationStats{.count = 1,
                           .total = 512,
                           .mean = 512,
                           .median = 512,
                           .min = 512,
                           .max = 512,
                           .share = 512.0 / 612}));
  EXPECT_EQ(summary.tiles[2].total, 0U);
  EXPECT_EQ(summary.by_kind[static_cast<std::size_t>(StepKind::Exchange)].total, 50U);

  ASSERT_EQ(summary.kernels.size(), 3U);
  // Kernels are ordered by total: k1 has 512 + 100 = 612, k3 has 100, and k2 has 50.
  EXPECT_EQ(summary.kernels[0], (NamedStats{"k1",
                                            {.count = 2,
                                             .total = 612,
                                             .mean = 306,
                                             .median = 306,
                                             .min = 100,
                                             .max = 512,
                                             .share = 612.0 / 762}}));
  EXPECT_EQ(summary.kernels[1].name, "k3");
  EXPECT_EQ(summary.kernels[2].name, "k2");
  // Operation "b" gathers k3 (100) and k2 (50). It comes second behind "a" (612), and its median
  // is (50 + 100) / 2 = 75.
  ASSERT_EQ(summary.operations.size(), 2U);
  EXPECT_EQ(summary.operations[1].name, "b");
  EXPECT_EQ(summary.operations[1].stats.median, 75);
}

TEST(Summary, LoadImbalanceNamesTheSlowestTileAndWhereItsCyclesGo) {
  LoadImbalance imbalance = summarised(base_report()).imbalance;
  // The run length is the slowest tile's total. The tile list is ordered by total, largest first.
  EXPECT_EQ(imbalance.run_length, 612U);
  EXPECT_EQ(imbalance.slowest_tile, 2U);
  EXPECT_EQ(imbalance.median_total, 150);  // of 0, 150 and 612
  EXPECT_DOUBLE_EQ(imbalance.slowest_to_median, 612.0 / 150);
  EXPECT_EQ(imbalance.slowest, (std::vector<TileTotal>{{.physical_tile = 2, .total = 612},
                                                       {.physical_tile = 1, .total = 150},
                                                       {.physical_tile = 4, .total = 0}}));
  EXPECT_EQ(imbalance.slowest_by_kind[static_cast<std::size_t>(StepKind::Compute)].total, 512U);
  EXPECT_EQ(imbalance.slowest_by_kind[static_cast<std::size_t>(StepKind::Idle)].total, 100U);
  EXPECT_DOUBLE_EQ(imbalance.slowest_by_kind[static_cast<std::size_t>(StepKind::Idle)].share,
                   100.0 / 612);

  // The median of an even count is the mean of the middle two; equal totals go by tile number.
  ProfileReport even{
      .tiles = {
          {.physical_tile = 9, .samples = {cycle_sample(StepKind::Compute, "k", "a", 0, 30)}},
          {.physical_tile = 5, .samples = {cycle_sample(StepKind::Compute, "k", "a", 0, 30)}}}};
  // Both tiles total 30, and tile 5 is named slowest over tile 9, so the lower number wins a tie.
  // The ratio is 30 / 30 = 1.
  LoadImbalance tied = summarised(even).imbalance;
  EXPECT_EQ(tied.slowest_tile, 5U);
  EXPECT_EQ(tied.median_total, 30);
  EXPECT_EQ(tied.slowest_to_median, 1);

  // Middle totals that differ, given out of order: the mean of 20 and 40, not either of them.
  ProfileReport four{
      .tiles = {
          {.physical_tile = 1, .samples = {cycle_sample(StepKind::Compute, "k", "a", 0, 40)}},
          {.physical_tile = 2, .samples = {cycle_sample(StepKind::Compute, "k", "a", 0, 100)}},
          {.physical_tile = 3, .samples = {cycle_sample(StepKind::Compute, "k", "a", 0, 10)}},
          {.physical_tile = 4, .samples = {cycle_sample(StepKind::Compute, "k", "a", 0, 20)}}}};
  // The totals 40, 100, 10 and 20 sort to 10, 20, 40, 100. The median is (20 + 40) / 2 = 30, and
  // the slowest tile 2 gives 100 / 30.
  LoadImbalance spread = summarised(four).imbalance;
  EXPECT_EQ(spread.slowest_tile, 2U);
  EXPECT_EQ(spread.median_total, 30);
  EXPECT_DOUBLE_EQ(spread.slowest_to_median, 100.0 / 30);

  // A report with no tiles gives the default imbalance, with no ratio taken over a zero median.
  EXPECT_EQ(summarised(ProfileReport{}).imbalance, LoadImbalance{});
}

Change change(std::uint64_t base_count, std::uint64_t base_cycles, std::uint64_t next_count,
              std::uint64_t next_cycles, double percent, ChangeStatus status) {
  // At 1000 Hz a cycle lasts 1000 microseconds.
  auto us = [](std::uint64_t cycles) { return static_cast<double>(cycles) * 1000; };
  // The change in cycles is taken as a signed difference, so a shrink is negative. For example,
  // the report totals 762 to 340 give -422 cycles and -422000 microseconds.
  return {.base = {base_count, base_cycles, us(base_cycles)},
          .next = {next_count, next_cycles, us(next_cycles)},
          .cycles = static_cast<std::int64_t>(next_cycles) - static_cast<std::int64_t>(base_cycles),
          .microseconds = us(next_cycles) - us(base_cycles),
          .percent = percent,
          .status = status};
}

TEST(Median, TheMiddleValueOrTheMeanOfTheTwoMiddleOnes) {
  // 2^40 does not fit in 32 bits. The case built on it is checked only through the 64-bit span,
  // and it tests that the middle pair 3 and kLarge is averaged in floating point.
  constexpr std::uint64_t kLarge = std::uint64_t{1} << 40;
  const struct {
    std::vector<std::uint64_t> values;
    double median;
  } cases[] = {
      {{}, 0},           {{7}, 7},
      {{9, 1, 5}, 5},    {{4, 1, 3, 2}, 2.5},
      {{8, 8, 1, 8}, 8}, {{kLarge + 2, 1, 3, kLarge}, (3.0 + static_cast<double>(kLarge)) / 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.values));
    // `median_of` is given a span of non-const elements, so the const case values are copied
    // before each call.
    std::vector<std::uint64_t> wide = c.values;
    EXPECT_EQ(median_of(std::span(wide)), c.median);
    // This skips only the kLarge case, whose values would be cut by the cast to 32 bits. Every
    // other case runs through both widths.
    if (std::ranges::all_of(c.values, [](std::uint64_t v) { return v < kLarge; })) {
      std::vector<std::uint32_t> narrow;
      for (std::uint64_t v : c.values) {
        narrow.push_back(static_cast<std::uint32_t>(v));
      }
      EXPECT_EQ(median_of(std::span(narrow)), c.median);
    }
  }
}

// Many values are counted rather than partitioned: the two middle values may share their top 16
// bits or not, lie at the ends of the range, or repeat.
TEST(Median, OfManyValuesIsThatOfTheSortedValues) {
  // A fixed seed keeps the generated values, and so any failure, the same on every run.
  std::mt19937 random(7);
  const struct {
    const char* name;
    std::size_t count;
    std::uint32_t (*value)(std::mt19937&);
  } cases[] = {
      {"spread over the whole range, odd", 100'001,
       [](std::mt19937& r) -> std::uint32_t { return static_cast<std::uint32_t>(r()); }},
      {"spread over the whole range, even", 100'000,
       [](std::mt19937& r) -> std::uint32_t { return static_cast<std::uint32_t>(r()); }},
      {"within one bucket of the top bits, even", 70'000,
       [](std::mt19937& r) -> std::uint32_t { return 0x12340000U | (r() & 0xffff); }},
      {"two values, even", 65'536,
       [](std::mt19937& r) -> std::uint32_t { return (r() & 1) != 0 ? 0U : ~0U; }},
      {"few values, odd", 65'537,
       [](std::mt19937& r) -> std::uint32_t {
         // Five distinct values repeated many times, so the middle positions fall inside long runs
         // of equal values.
         return static_cast<std::uint32_t>(r() % 5) * 0x10001U;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint32_t> values(c.count);
    std::ranges::generate(values, [&] { return c.value(random); });
    std::vector<std::uint32_t> sorted = values;
    std::ranges::sort(sorted);
    const std::size_t middle = sorted.size() / 2;
    // The two middle values are widened to double before adding. Two values near ~0U would
    // overflow a 32-bit sum.
    const double expected =
        sorted.size() % 2 == 1
            ? sorted[middle]
            : (static_cast<double>(sorted[middle - 1]) + static_cast<double>(sorted[middle])) / 2;
    EXPECT_EQ(median_of(std::span(values)), expected);
  }
}

TEST(Comparison, KernelsAndTilesOfEitherSideBySizeOfChange) {
  // Both reports run at 1000 Hz, so changes are judged by cycles and times are still given. The
  // total is 762 to 340 (-422, about -55.4%). The run length is 612 to 200, from the slowest tile
  // 2 to the slowest tile 3, and its count is that tile's samples: 2 to 1.
  ReportComparison comparison = compared(base_report(), next_report());
  EXPECT_EQ(comparison.basis, ChangeBasis::Cycles);
  EXPECT_TRUE(comparison.times);
  EXPECT_EQ(comparison.total, change(4, 762, 3, 340, -42200.0 / 762, ChangeStatus::Shrank));
  EXPECT_EQ(comparison.base_slowest_tile, 2U);
  EXPECT_EQ(comparison.next_slowest_tile, 3U);
  EXPECT_EQ(comparison.run_length, change(2, 612, 1, 200, -41200.0 / 612, ChangeStatus::Shrank));

  // The order follows the size of the cycle change: tile 2 lost 612, tile 3 gained 200, tile 1
  // lost 10 (150 to 140, -6.67%), and tile 4 did not change. A side with no samples gives -100% or
  // +100%.
  EXPECT_EQ(comparison.tiles, (std::vector<TileChange>{
                                  {2, change(2, 612, 0, 0, -100, ChangeStatus::Vanished)},
                                  {3, change(0, 0, 1, 200, 100, ChangeStatus::Appeared)},
                                  {1, change(2, 150, 2, 140, -1000.0 / 150, ChangeStatus::Shrank)},
                                  {4, change(0, 0, 0, 0, 0, ChangeStatus::Held)},
                              }));
  // k1 goes from 612 to 130 + 200 = 330, a change of -282, ahead of k3 (-100), k2 (-50) and k4
  // (+10).
  EXPECT_EQ(comparison.kernels,
            (std::vector<NamedChange>{
                {"k1", change(2, 612, 2, 330, -28200.0 / 612, ChangeStatus::Shrank)},
                {"k3", change(1, 100, 0, 0, -100, ChangeStatus::Vanished)},
                {"k2", change(1, 50, 0, 0, -100, ChangeStatus::Vanished)},
                {"k4", change(0, 0, 1, 10, 100, ChangeStatus::Appeared)},
            }));
  EXPECT_EQ(comparison.operations.front(),
            (NamedChange{"a", change(2, 612, 2, 330, -28200.0 / 612, ChangeStatus::Shrank)}));

  // Swapping the sides turns vanished into appeared and shrank into grew. The run length goes from
  // 200 to 612, which is +412 / 200 = 206%.
  ReportComparison reverse = compared(next_report(), base_report());
  EXPECT_EQ(reverse.kernels[3],
            (NamedChange{"k4", change(1, 10, 0, 0, -100, ChangeStatus::Vanished)}));
  EXPECT_EQ(reverse.run_length.status, ChangeStatus::Grew);
  EXPECT_DOUBLE_EQ(reverse.run_length.percent, 100.0 * 412 / 200);
}

// A field added to DurationStats stops the structured binding from compiling; one left out of its
// description, named twice or out of order shows in its text.
TEST(Summary, TheStatisticsDescriptionNamesEveryFieldOnceInOrder) {
  // The binding must name exactly seven fields, so adding a field breaks the build before the
  // printed text is compared.
  [[maybe_unused]] const auto& [count, total, mean, median, min, max, share] = DurationStats{};
  static_assert(kFieldCount<DurationStats> == 7);
  EXPECT_EQ(testing::PrintToString(DurationStats{1, 2, 3.5, 4.5, 5, 6, 0.25}),
            "DurationStats { count: 1, total: 2, mean: 3.5, median: 4.5, min: 5, max: 6, "
            "share: 0.25 }");
}

// The same for a change and its sides. Flattened, a change's description gives the columns of the
// tool's JSON and CSV (its keys, the timed ones last and only with times) and Python's (its names).
TEST(Comparison, TheChangeDescriptionsNameEveryFieldOnceInOrder) {
  [[maybe_unused]] const auto& [count, cycles, microseconds] = ChangeSide{};
  [[maybe_unused]] const auto& [base, next, change_cycles, change_us, percent, status] = Change{};
  static_assert(kFieldCount<ChangeSide> == 3);
  static_assert(kFieldCount<Change> == 6);
  EXPECT_EQ(testing::PrintToString(Change{{1, 2, 3.5}, {4, 5, 6.5}, 3, 3, 150, ChangeStatus::Grew}),
            "Change { base: ChangeSide { count: 1, cycles: 2, microseconds: 3.5 }, next: "
            "ChangeSide { count: 4, cycles: 5, microseconds: 6.5 }, cycles: 3, microseconds: 3, "
            "percent: 150, status: grew }");

  std::vector<std::string> leaves;
  // Each leaf of the flattened change is recorded as its name, then "=key" when the column key
  // differs, then "timed" for columns written only when times are known.
  for_each_leaf<Change>([&](const auto& leaf) {
    leaves.push_back(leaf.name + (leaf.name == leaf.key ? "" : "=" + leaf.key) +
                     (leaf.timed ? " timed" : ""));
  });
  EXPECT_EQ(leaves,
            (std::vector<std::string>{
                "base_count", "base_cycles", "base_microseconds=base_us timed",
                "next_count=new_count", "next_cycles=new_cycles", "next_microseconds=new_us timed",
                "cycles=change_cycles", "microseconds=change_us timed", "percent", "status"}));
}

TEST(Comparison, AListingKeepsItemsOfOneSideAndChangesFromTheThresholdUpToTop) {
  ReportComparison comparison = compared(base_report(), next_report());
  auto numbers = [](const std::vector<const TileChange*>& tiles) {
    std::vector<std::uint32_t> out;
    for (const TileChange* tile : tiles) {
      out.push_back(tile->physical_tile);
    }
    return out;
  };
  // Tile 1 shrank by 6.7%, tile 4 held; tiles 2 and 3 are of one run only.
  EXPECT_EQ(numbers(listed_changes(comparison.tiles, 0, 0)),
            (std::vector<std::uint32_t>{2, 3, 1, 4}));
  // Tile 1's change of 6.67% passes a threshold of 6.6 but not one of 6.7.
  EXPECT_EQ(numbers(listed_changes(comparison.tiles, 6.6, 0)),
            (std::vector<std::uint32_t>{2, 3, 1}));
  EXPECT_EQ(numbers(listed_changes(comparison.tiles, 6.7, 0)), (std::vector<std::uint32_t>{2, 3}));
  EXPECT_EQ(numbers(listed_changes(comparison.tiles, 1000, 1)), (std::vector<std::uint32_t>{2}));

  // Presence on each side decides appeared or vanished before the comparison result is looked at.
  // Only items on both sides can grow, shrink or hold.
  EXPECT_EQ(change_status(false, true, 0 <=> 0), ChangeStatus::Appeared);
  EXPECT_EQ(change_status(true, false, 0 <=> 0), ChangeStatus::Vanished);
  EXPECT_EQ(change_status(true, true, 2 <=> 1), ChangeStatus::Grew);
  EXPECT_EQ(change_status(true, true, 1 <=> 2), ChangeStatus::Shrank);
  EXPECT_EQ(change_status(true, true, 1 <=> 1), ChangeStatus::Held);
  // A base of zero gives 0% when the next value is also zero, and +100% otherwise, so no division
  // by zero takes place.
  EXPECT_DOUBLE_EQ(percent_change(0, 0), 0);
  EXPECT_DOUBLE_EQ(percent_change(0, 5), 100);
  EXPECT_DOUBLE_EQ(percent_change(5, 0), -100);
  EXPECT_DOUBLE_EQ(percent_change(200, 250), 25);
}

TEST(Comparison, ClocksThatDifferCompareTimesAndAnUnknownClockCyclesOnly) {
  // kA: 100 cycles at 1 kHz (100 ms), then 150 at 2 kHz (75 ms): more cycles, less time.
  // kB: 100 cycles at 1 kHz, then 200 at 2 kHz: the same 100 ms.
  ProfileReport base{
      .clock_hz = 1000,
      .tiles = {{.physical_tile = 0,
                 .samples = {cycle_sample(StepKind::Compute, "kB", "a", 0, 100),
                             cycle_sample(StepKind::Compute, "kA", "a", 100, 200)}}}};
  ProfileReport next{
      .clock_hz = 2000,
      .tiles = {{.physical_tile = 0,
                 .samples = {cycle_sample(StepKind::Compute, "kB", "a", 0, 200),
                             cycle_sample(StepKind::Compute, "kA", "a", 200, 350)}}}};
  // The clocks differ, so changes are judged by time. kA goes from 100 cycles at 1 kHz (100000 µs)
  // to 150 at 2 kHz (75000 µs). Its cycles rise by 50, yet it is marked Shrank at -25%. kB stays
  // at 100000 µs and is held at 0%, so it is listed after kA.
  ReportComparison timed = compared(base, next);
  EXPECT_EQ(timed.basis, ChangeBasis::Time);
  EXPECT_TRUE(timed.times);
  ASSERT_EQ(timed.kernels.size(), 2U);
  EXPECT_EQ(timed.kernels[0], (NamedChange{"kA",
                                           {.base = {1, 100, 100'000},
                                            .next = {1, 150, 75'000},
                                            .cycles = 50,
                                            .microseconds = -25'000,
                                            .percent = -25,
                                            .status = ChangeStatus::Shrank}}));
  EXPECT_EQ(timed.kernels[1].name, "kB");
  EXPECT_EQ(timed.kernels[1].change.status, ChangeStatus::Held);
  EXPECT_EQ(timed.kernels[1].change.percent, 0);
  // The run length is the one tile's 200 cycles at 1 kHz (200 ms) against 350 at 2 kHz (175 ms).
  EXPECT_EQ(timed.run_length.status, ChangeStatus::Shrank);  // 200 ms, then 175 ms

  // With either clock unknown (0 Hz), the basis falls back to cycles and every microsecond figure
  // is 0. kB's change of +100 cycles (100%) now outranks kA's +50 (50%), which reverses the timed
  // order.
  for (auto [base_hz, next_hz] : {std::pair{0, 2000}, std::pair{1000, 0}, std::pair{0, 0}}) {
    SCOPED_TRACE(std::to_string(base_hz) + " Hz against " + std::to_string(next_hz) + " Hz");
    base.clock_hz = static_cast<std::uint64_t>(base_hz);
    next.clock_hz = static_cast<std::uint64_t>(next_hz);
    ReportComparison cycles = compared(base, next);
    EXPECT_EQ(cycles.basis, ChangeBasis::Cycles);
    EXPECT_FALSE(cycles.times);
    EXPECT_EQ(cycles.kernels[0], (NamedChange{"kB",
                                              {.base = {1, 100, 0},
                                               .next = {1, 200, 0},
                                               .cycles = 100,
                                               .percent = 100,
                                               .status = ChangeStatus::Grew}}));
    EXPECT_EQ(cycles.kernels[1].change.percent, 50);
  }
}

// Over reports of every shape, the view's summary and comparisons equal the model's, whatever
// the pairing: wrapped counters, empty and repeated tiles, unknown and differing clocks.
TEST(Analysis, ViewAndModelAgreeOnGeneratedReports) {
  // A fixed seed over 200 rounds. `summarised` and `compared` make the view-against-model checks
  // themselves, so their results are not used here.
  tests::ReportGenerator generator(19);
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    const ProfileReport base = generator.report();
    const ProfileReport next = generator.report();
    summarised(base);
    compared(base, next);
  }
}

// Every front end spells the kinds and statuses by these tables: each name renders as the model
// renders it and reads back as its own number, and nothing else reads.
template <class Enum, std::size_t N, class FromName>
void expect_names_round_trip(const std::array<std::string_view, N>& names, FromName from_name) {
  // Index i is cast to the enum, so each table must list its names in the enum's numeric order,
  // starting at zero.
  for (std::size_t i = 0; i < N; ++i) {
    const auto value = static_cast<Enum>(i);
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(name_of(value), names[i]);
    EXPECT_EQ(from_name(names[i]), value);
    std::ostringstream rendered;
    rendered << value;
    EXPECT_EQ(rendered.str(), names[i]);
  }
  // The value one past the table has no name, and an empty string reads as nothing.
  EXPECT_EQ(name_of(static_cast<Enum>(N)), "");
  EXPECT_FALSE(from_name("").has_value());
  std::string lower(names[0]);
  // Shifting the first character of the first name by the ASCII case offset gives a spelling that
  // differs only in that character. That spelling must not read back, so reading matches exact
  // characters.
  lower[0] = static_cast<char>(lower[0] + ('a' - 'A'));
  EXPECT_FALSE(from_name(lower).has_value());
}

TEST(FormatFacts, NamesOfKindsAndStatusesRoundTrip) {
  // Both checks run at compile time. The table must have one name for each kind, and
  // `step_kind_from_name` must be usable in a constant expression.
  static_assert(kStepKindNames.size() == kStepKindCount);
  static_assert(step_kind_from_name("Idle") == StepKind::Idle);
  expect_names_round_trip<StepKind>(kStepKindNames, step_kind_from_name);
  expect_names_round_trip<ExchangeActivityKind>(kExchangeActivityKindNames,
                                                exchange_activity_kind_from_name);
  expect_names_round_trip<ChangeStatus>(kChangeStatusNames, change_status_from_name);
}

}  // namespace
}  // namespace zor_package
