/*
 * Generates the benchmark workloads: a package at one of three scales, a run output with planted
 * cycle counters, and the profile report and encodings derived from them. full_package draws every
 * size, address and name from one SplitMix64 stream seeded per scale, so the order of its steps
 * fixes every value, and moving one step changes all later ones. generate validates and writes the
 * package, fills a run output from a separate stream, builds the report from it and sums the image
 * lengths; any library error ends the process through fail. cached_workload keeps one Workload per
 * scale, while generate_report and slower_report build reports without a package.
 */
#include "workload.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "splitmix64.hpp"
#include "zor_samples/samples.hpp"

namespace zor_bench {
namespace {

using zor_package::Application;
using zor_package::Binding;
using zor_package::Bytes;
using zor_package::CycleSample;
using zor_package::DebugRegion;
using zor_package::DebugSymbol;
using zor_package::DeviceConfigWrite;
using zor_package::EntryPoint;
using zor_package::ExchangeActivityKind;
using zor_package::HostCall;
using zor_package::HostExchange;
using zor_package::HostPage;
using zor_package::HostSlice;
using zor_package::PackageError;
using zor_package::ProfileExchangeActivity;
using zor_package::ProfileStep;
using zor_package::RegionSlice;
using zor_package::Segment;
using zor_package::StepKind;
using zor_package::TileImage;
using zor_package::TileProfilePlan;

// The tile memory window spans 0x9c000 = 638,976 bytes. Segments, binding slices, debug symbols
// and stack regions are all placed inside it.
constexpr std::uint32_t kMemoryStart = 0x4c000;
constexpr std::uint32_t kMemoryEnd = 0xe8000;
constexpr std::uint32_t kMemorySize = kMemoryEnd - kMemoryStart;
// Each planned tile records kProfileSteps + 1 counters, one before each step and one after the
// last, so its cycles slice is 65 * 4 = 260 bytes.
constexpr std::uint32_t kProfileSteps = 64;
constexpr std::uint32_t kCounterBytes = 4;
constexpr std::string_view kCyclesOutput = "profile.cycles";
// The run output has a stream of its own, so that it does not shift when the package changes.
constexpr std::uint64_t kRunOutputSeed = kSeed + 0x100;

// What grows with the scale; everything else is the same per tile at every scale.
struct Dimensions {
  std::uint32_t tiles = 0;
  std::uint32_t host_pages = 0;
  std::uint32_t host_calls = 0;
};

// The table is indexed by scale. full_package never reads the scale-0 row, because
// generate_package builds scale 0 from the sample package.
constexpr std::array<Dimensions, kMaxScale + 1> kDimensions = {
    {{1, 0, 0}, {92, 4, 16}, {1472, 64, 256}}};

constexpr std::uint32_t kInputs = 24;
constexpr std::uint32_t kOutputs = 16;  // the last is "profile.cycles"
constexpr std::uint32_t kWeights = 160;

struct Dtype {
  std::string_view name;
  std::uint32_t bytes = 0;  // size of one element
};

// Every slice size drawn below is a multiple of 16, which each of these element sizes divides, so
// a slice always holds whole elements.
constexpr std::array<Dtype, 4> kDtypes = {{{"f16", 2}, {"f32", 4}, {"i32", 4}, {"u8", 1}}};

constexpr std::array<std::string_view, 8> kOperations = {
    "matmul", "softmax", "layernorm", "gelu", "add", "transpose", "reduce", "copy"};

constexpr std::array<std::string_view, 8> kWeightParts = {
    "query", "key", "value", "projection", "norm.scale", "norm.bias", "ffn.up", "ffn.down"};

[[noreturn]] void fail(std::string_view what, const PackageError& error) {
  std::fprintf(stderr, "benchmark workload: %.*s: %s\n", static_cast<int>(what.size()), what.data(),
               error.message().c_str());
  std::abort();
}

[[noreturn]] void fail(std::string_view what) {
  std::fprintf(stderr, "benchmark workload: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

// `total` split at random into `count` parts, each a multiple of `unit` (as `total` must be).
std::vector<std::uint32_t> split(SplitMix64& random, std::uint32_t total, std::uint32_t count,
                                 std::uint32_t unit) {
  // Each part gets a share of total / unit units in proportion to a random weight. Flooring keeps
  // the first count - 1 parts within the total, and the last part takes the remainder, so the
  // parts sum to total. For total 160, count 3, unit 16 and weights 1, 1, 2: the 10 units give 32,
  // 32, then 160 - 64 = 96. count must be at least 1 for parts.back().
  std::vector<std::uint64_t> weights(count);
  std::uint64_t weight_sum = 0;
  for (std::uint64_t& weight : weights) {
    weight = random.between(1, 1000);
    weight_sum += weight;
  }
  const std::uint64_t units = total / unit;
  std::vector<std::uint32_t> parts(count);
  std::uint32_t given = 0;
  for (std::uint32_t i = 0; i + 1 < count; ++i) {
    parts[i] = static_cast<std::uint32_t>(units * weights[i] / weight_sum) * unit;
    given += parts[i];
  }
  parts.back() = total - given;
  return parts;
}

// `size` bytes (a multiple of 8) of the stream, little-endian whatever the machine.
Bytes random_bytes(SplitMix64& random, std::uint32_t size) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < bytes.size(); i += 8) {
    const std::uint64_t value = random.next();
    for (std::size_t b = 0; b < 8; ++b) {
      bytes[i + b] = static_cast<std::uint8_t>(value >> (8 * b));
    }
  }
  return bytes;
}

// A part of `whole` between `low_percent` and `high_percent` of it, rounded down to `unit`.
std::uint32_t percent_of(SplitMix64& random, std::uint32_t whole, std::uint32_t low_percent,
                         std::uint32_t high_percent, std::uint32_t unit) {
  // The product is formed in 64 bits. For whole 638,976 and a draw of 60 it is 383,385, which
  // rounds down to a multiple of 16 as 383,376.
  const std::uint64_t part = std::uint64_t{whole} * random.between(low_percent, high_percent) / 100;
  return static_cast<std::uint32_t>(part / unit * unit);
}

TileImage generate_tile(SplitMix64& random, std::uint32_t physical_tile) {
  const std::uint32_t count = random.between(3, 8);
  // The used bytes split into count segment sizes and the rest into count + 1 gaps, all multiples
  // of 16. Laying out gap, segment, gap and so on keeps the segments 16-aligned and ascending, and
  // ends them at or below kMemoryEnd; the last gap is left over above them.
  const std::uint32_t used = percent_of(random, kMemorySize, 60, 95, 16);
  const std::vector<std::uint32_t> sizes = split(random, used, count, 16);
  const std::vector<std::uint32_t> gaps = split(random, kMemorySize - used, count + 1, 16);

  TileImage tile{.physical_tile = physical_tile};
  tile.segments.reserve(count);
  std::uint32_t address = kMemoryStart;
  for (std::uint32_t i = 0; i < count; ++i) {
    address += gaps[i];
    // Data covers 40 to 100 percent of the segment, rounded down to a multiple of 8 as
    // random_bytes needs.
    const std::uint32_t data_size = percent_of(random, sizes[i], 40, 100, 8);
    tile.segments.push_back(Segment{.address = address,
                                    .memory_size = sizes[i],
                                    .data = random_bytes(random, data_size),
                                    .flags = random.between(0, 7)});
    address += sizes[i];
  }
  // The command address lies 0x40 past the start of the first segment, and the diagnostic address
  // is the start of the last segment.
  tile.entry_point = tile.segments.front().address;
  tile.command_address = tile.segments.front().address + 0x40;
  tile.diagnostic_address = tile.segments.back().address;
  return tile;
}

std::uint32_t slice_address(SplitMix64& random, std::uint32_t size) {
  // The address is a multiple of 16 from kMemoryStart up to kMemoryEnd - size, so the slice ends
  // within the window. It is drawn without regard to the segments.
  return kMemoryStart + random.between(0, (kMemorySize - size) / 16) * 16;
}

// A binding of `slice_size` bytes on every tile, its slices back to back in tile order.
Binding binding_on_every_tile(SplitMix64& random, std::string name, const Dtype& dtype,
                              std::uint32_t tiles, std::uint32_t slice_size) {
  // The shape is tiles by elements per slice, so a 64-byte f32 slice on 92 tiles gives {92, 16}.
  // File offsets of tile * slice_size lay the slices out contiguously in tile order.
  Binding binding{.name = std::move(name),
                  .dtype = std::string(dtype.name),
                  .shape = {tiles, slice_size / dtype.bytes}};
  binding.slices.reserve(tiles);
  for (std::uint32_t tile = 0; tile < tiles; ++tile) {
    binding.slices.push_back(RegionSlice{.tile = tile,
                                         .tile_address = slice_address(random, slice_size),
                                         .file_offset = std::uint64_t{tile} * slice_size,
                                         .size = slice_size});
  }
  return binding;
}

// A binding of a random element type whose slices hold 16 to 16 * max_units bytes.
Binding random_binding(SplitMix64& random, std::string name, std::uint32_t tiles,
                       std::uint32_t max_units) {
  const Dtype& dtype = kDtypes[random.between(0, kDtypes.size() - 1)];
  const std::uint32_t slice_size = random.between(1, max_units) * 16;
  return binding_on_every_tile(random, std::move(name), dtype, tiles, slice_size);
}

ProfileStep generate_step(SplitMix64& random, std::uint32_t index) {
  const std::string_view operation = kOperations[random.between(0, kOperations.size() - 1)];
  // Steps group in fours per phase, sixteens per epoch and eights per layer: index 37 is phase 9,
  // epoch 2, operation "layer4/<op>". The kind is a 0-to-3 draw cast to StepKind. The same
  // operation also names the kernel, with a suffix of 0 to 15.
  ProfileStep step{
      .local_index = index,
      .phase = index / 4,
      .epoch = index / 16,
      .operation = "layer" + std::to_string(index / 8) + "/" + std::string(operation),
      .kind = static_cast<StepKind>(random.between(0, 3)),
      .kernel = "kernel." + std::string(operation) + "." + std::to_string(random.between(0, 15)),
  };
  if (step.kind == StepKind::Exchange) {
    step.metadata = {{"reason", "LayoutRearrangement"}};
    // An exchange gets 1 to 3 activities laid end to end from a random start, each beginning where
    // the previous one ended; the activity kind is a 0-to-2 draw cast to ExchangeActivityKind.
    const std::uint32_t activities = random.between(1, 3);
    std::uint32_t cycle = random.between(0, 1000);
    for (std::uint32_t i = 0; i < activities; ++i) {
      const std::uint32_t length = random.between(1, 500);
      step.exchange_activities.push_back(
          ProfileExchangeActivity{.fanout = static_cast<std::uint16_t>(random.between(1, 16)),
                                  .paired = random.between(0, 1) == 1,
                                  .kind = static_cast<ExchangeActivityKind>(random.between(0, 2)),
                                  .start_cycle = cycle,
                                  .end_cycle = cycle + length});
      cycle += length;
    }
    step.exchange_event_cycles = random.between(1, 2000);
  } else if (step.kind == StepKind::Compute) {
    // Steps of the other two kinds get no metadata, no activities and a default
    // exchange_event_cycles.
    step.metadata = {{"vertices", std::to_string(random.between(1, 4096))}};
  }
  return step;
}

std::vector<HostSlice> host_slices(SplitMix64& random, const std::vector<HostPage>& pages,
                                   std::uint32_t count) {
  std::vector<HostSlice> slices;
  slices.reserve(count);
  std::uint64_t file_offset = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    // pages must not be empty, since the index draw runs up to pages.size() - 1.
    const HostPage& page = pages[random.between(0, static_cast<std::uint32_t>(pages.size() - 1))];
    // Sizes run from 64 to 4096 in steps of 64. The page offset is a multiple of 64 no further
    // than page.size - size, so the slice stays within its page; a page of at least 16 * 4096
    // bytes fits the largest slice.
    const std::uint32_t size = random.between(1, 64) * 64;
    const auto last_offset = static_cast<std::uint32_t>((page.size - size) / 64);
    slices.push_back(HostSlice{.page = page.index,
                               .page_offset = std::uint64_t{random.between(0, last_offset)} * 64,
                               .file_offset = file_offset,
                               .size = size});
    // A call's input slices, and separately its output slices, are laid end to end from file
    // offset 0.
    file_offset += size;
  }
  return slices;
}

// Batch ends over `count` slices: every boundary between two slices is a batch end or not.
std::vector<std::uint32_t> batch_ends(SplitMix64& random, std::uint32_t count) {
  std::vector<std::uint32_t> ends;
  // Each interior boundary is a coin flip, and count always closes the last batch: for 3 slices
  // the result is {3}, {1, 3}, {2, 3} or {1, 2, 3}.
  for (std::uint32_t end = 1; end < count; ++end) {
    if (random.between(0, 1) == 1) {
      ends.push_back(end);
    }
  }
  ends.push_back(count);
  return ends;
}

HostExchange generate_host_exchange(SplitMix64& random, const Dimensions& dimensions) {
  HostExchange exchange{.startup_mark = 1, .command_page = 0, .command_offset = 0};
  // Pages are drawn before the calls because host_slices picks among them. Each page is 16 to 256
  // blocks of 4096 bytes, and pages attach in index order.
  for (std::uint32_t index = 0; index < dimensions.host_pages; ++index) {
    exchange.pages.push_back(
        HostPage{.index = index, .size = std::uint64_t{random.between(16, 256)} * 4096});
    exchange.attach_order.push_back(index);
  }
  for (std::uint32_t c = 0; c < dimensions.host_calls; ++c) {
    // Call c uses command c + 1. Its inputs, input batch ends, outputs and output batch ends are
    // drawn in that order.
    HostCall call{.name = "stream." + std::to_string(c),
                  .command = c + 1,
                  .phases = random.between(1, 4),
                  .invocations = random.between(1, 8)};
    call.inputs = host_slices(random, exchange.pages, random.between(1, 4));
    call.input_batch_ends = batch_ends(random, static_cast<std::uint32_t>(call.inputs.size()));
    call.outputs = host_slices(random, exchange.pages, random.between(1, 4));
    call.output_batch_ends = batch_ends(random, static_cast<std::uint32_t>(call.outputs.size()));
    exchange.calls.push_back(std::move(call));
  }
  return exchange;
}

// The sample package with the smallest profiling setup: one step on tile 0.
Application sample_with_profiling() {
  // The added output is one 8-byte u32 slice at 0x4c100 on tile 0. It holds the two counters of
  // the single planned step: one before it and one after.
  Application package = zor_package::samples::sample();
  package.outputs.push_back(Binding{
      .name = std::string(kCyclesOutput),
      .dtype = "u32",
      .shape = {1, 2},
      .slices = {RegionSlice{.tile = 0, .tile_address = 0x4c100, .file_offset = 0, .size = 8}}});
  package.profile_tiles.push_back(TileProfilePlan{
      .physical_tile = 0,
      .steps = {ProfileStep{.operation = "main", .kind = StepKind::Compute, .kernel = "main"}}});
  return package;
}

Application full_package(int scale) {
  // generate_package checks the scale before this runs. Each scale seeds its own stream, so no two
  // scales share any draws.
  const Dimensions& dimensions = kDimensions[static_cast<std::size_t>(scale)];
  SplitMix64 random(kSeed + static_cast<std::uint64_t>(scale));
  Application package = Application::create(zor_target::Target::Zor21);

  package.tiles.reserve(dimensions.tiles);
  for (std::uint32_t tile = 0; tile < dimensions.tiles; ++tile) {
    package.tiles.push_back(generate_tile(random, tile));
  }

  // Inputs and outputs take slices of 16 to 512 bytes, weights slices of up to 4096 bytes. The
  // cycles output comes last among the outputs.
  for (std::uint32_t i = 0; i < kInputs; ++i) {
    package.inputs.push_back(
        random_binding(random, "input." + std::to_string(i), dimensions.tiles, 32));
  }
  for (std::uint32_t i = 0; i + 1 < kOutputs; ++i) {
    package.outputs.push_back(
        random_binding(random, "output." + std::to_string(i), dimensions.tiles, 32));
  }
  package.outputs.push_back(binding_on_every_tile(random, std::string(kCyclesOutput),
                                                  Dtype{"u32", kCounterBytes}, dimensions.tiles,
                                                  (kProfileSteps + 1) * kCounterBytes));
  for (std::uint32_t i = 0; i < kWeights; ++i) {
    // Weights cycle through the eight parts per layer: weight 10 is "encoder.layer1.key", and the
    // 160 weights make 20 layers.
    const std::string name = "encoder.layer" + std::to_string(i / kWeightParts.size()) + "." +
                             std::string(kWeightParts[i % kWeightParts.size()]);
    package.weights.push_back(random_binding(random, name, dimensions.tiles, 256));
  }

  package.host_exchange = generate_host_exchange(random, dimensions);

  package.entry_points = {EntryPoint{.name = "main", .command = 1},
                          EntryPoint{.name = "init", .command = 2},
                          EntryPoint{.name = "step", .command = 3, .external_syncs = 2},
                          EntryPoint{.name = "shutdown", .command = 4}};
  // The 32 writes go to offsets 0x1000 to 0x107c, four bytes apart, each value taken from the low
  // 32 bits of one draw.
  for (std::uint32_t i = 0; i < 32; ++i) {
    package.device_config_writes.push_back(DeviceConfigWrite{
        .offset = 0x1000 + 4 * i, .value = static_cast<std::uint32_t>(random.next())});
  }

  package.profile_tiles.reserve(dimensions.tiles);
  // Every tile plans the same 64 indices, but kinds, operations and kernels are drawn per tile, so
  // the plans differ between tiles.
  for (std::uint32_t tile = 0; tile < dimensions.tiles; ++tile) {
    TileProfilePlan plan{.physical_tile = tile};
    plan.steps.reserve(kProfileSteps);
    for (std::uint32_t index = 0; index < kProfileSteps; ++index) {
      plan.steps.push_back(generate_step(random, index));
    }
    package.profile_tiles.push_back(std::move(plan));
  }

  // Symbol addresses are 4-byte aligned within the window. The first debug region spans the whole
  // window on no tile; each tile then gets a stack region over its top 0x1000 bytes.
  for (std::uint32_t i = 0; i < 64; ++i) {
    package.debug_symbols.push_back(
        DebugSymbol{.name = "vertex." + std::to_string(i),
                    .address = kMemoryStart + random.between(0, kMemorySize / 4 - 1) * 4});
  }
  package.debug_regions.push_back(DebugRegion{.physical_tile = DebugRegion::kNoTile,
                                              .address = kMemoryStart,
                                              .size = kMemorySize,
                                              .name = "tile memory"});
  for (std::uint32_t tile = 0; tile < dimensions.tiles; ++tile) {
    package.debug_regions.push_back(DebugRegion{
        .physical_tile = tile, .address = kMemoryEnd - 0x1000, .size = 0x1000, .name = "stack"});
  }
  return package;
}

// The length of a tile's image: from its lowest segment address to its highest segment end.
std::size_t image_length(const TileImage& tile) {
  // Starting low at the window's end and high at its start lets the first segment set both bounds.
  // The length then counts the gaps between segments but nothing below the first or above the
  // last.
  std::uint32_t low = kMemoryEnd;
  std::uint32_t high = kMemoryStart;
  for (const Segment& segment : tile.segments) {
    low = std::min(low, segment.address);
    high = std::max(high, segment.address + segment.memory_size);
  }
  return high - low;
}

void store_u32_le(std::uint8_t* at, std::uint32_t value) {
  for (std::size_t b = 0; b < 4; ++b) {
    at[b] = static_cast<std::uint8_t>(value >> (8 * b));
  }
}

}  // namespace

Application generate_package(int scale) {
  if (scale < 0 || scale > kMaxScale) {
    fail("scale " + std::to_string(scale) + " does not exist");
  }
  return scale == 0 ? sample_with_profiling() : full_package(scale);
}

void rebuild_package(Application& package) {
  // On tiles divisible by 8, the first weight's slice grows by a quarter, rounded up to 16 bytes
  // and capped to end at kMemoryEnd: 64 bytes become (64 + 16 + 15) / 16 * 16 = 80.
  for (RegionSlice& slice : package.weights.front().slices) {
    if (slice.tile % 8 == 0) {
      const std::uint64_t grown = (slice.size + slice.size / 4 + 15) / 16 * 16;
      slice.size = std::min<std::uint64_t>(grown, kMemoryEnd - slice.tile_address);
    }
  }
  for (DebugRegion& region : package.debug_regions) {
    if (region.physical_tile != DebugRegion::kNoTile && region.physical_tile % 8 == 0) {
      // The address is set from the old size before the size doubles, which keeps the stack flush
      // against kMemoryEnd: a 0x1000 region becomes 0x2000 bytes at kMemoryEnd - 0x2000.
      region.address = kMemoryEnd - 2 * region.size;
      region.size *= 2;
    }
  }
  std::vector<RegionSlice>& moved = package.inputs.front().slices;
  // At scales 1 and 2, tile 0 now holds two slices of the first input. validate must still accept
  // the package, or the process aborts.
  moved.back().tile = moved.front().tile;
  if (auto valid = package.validate(); !valid) {
    fail("the rebuilt package is invalid", valid.error());
  }
}

Bytes generate_run_output(const Application& package, std::uint64_t seed) {
  SplitMix64 random(seed);
  auto cycles = package.output_binding(kCyclesOutput);
  if (!cycles) {
    fail("no cycle profile output", cycles.error());
  }
  std::uint64_t size = 0;
  for (const Binding& output : package.outputs) {
    auto extent = output.byte_len();
    if (!extent) {
      fail("an output has no extent", extent.error());
    }
    size += *extent;
  }
  // The buffer starts all zero; only the cycle counters are written into it below.
  Bytes run_output(size);

  std::unordered_map<std::uint32_t, const RegionSlice*> slices;
  // Slices are looked up by tile, and when a tile has two slices the later one wins. A planned
  // tile without a slice makes at() throw std::out_of_range.
  for (const RegionSlice& slice : cycles->binding->slices) {
    slices.insert_or_assign(slice.tile, &slice);
  }
  for (const TileProfilePlan& plan : package.profile_tiles) {
    const RegionSlice& slice = *slices.at(plan.physical_tile);
    // Each tile's counters go at the cycles binding's base plus the tile's slice offset within the
    // buffer.
    std::uint8_t* at = run_output.data() + cycles->base + slice.file_offset;
    std::uint32_t counter = random.between(0, 0x7fffffff);
    // The loop writes steps.size() + 1 counters, so a start of 100 with draws 5 and 7 writes 100,
    // 105, 112. The counter is 32-bit, so any rise past 2^32 wraps.
    for (std::size_t value = 0; value <= plan.steps.size(); ++value) {
      store_u32_le(at + kCounterBytes * value, counter);
      counter += random.between(1, 10'000);
    }
  }
  return run_output;
}

Workload generate(int scale) {
  Workload workload{.scale = scale, .package = generate_package(scale)};
  if (auto valid = workload.package.validate(); !valid) {
    fail("the generated package is invalid", valid.error());
  }
  // The package is written only after it validates. The report is then built from the run output,
  // which needs the package's cycles binding and profile plans.
  if (auto written = workload.package.write(workload.package_bytes); !written) {
    fail("writing the package", written.error());
  }
  workload.run_output =
      generate_run_output(workload.package, kRunOutputSeed + static_cast<std::uint64_t>(scale));
  auto report = workload.package.profile_report(workload.run_output, kClockHz);
  if (!report) {
    fail("building the profile report", report.error());
  }
  workload.report = std::move(*report);
  if (auto written = workload.report.write(workload.report_bytes); !written) {
    fail("writing the profile report", written.error());
  }
  for (const TileImage& tile : workload.package.tiles) {
    // image_bytes sums image_length over every tile, gaps between segments included.
    workload.image_bytes += image_length(tile);
  }
  return workload;
}

zor_package::ProfileReport generate_report(std::uint32_t tiles, std::uint32_t steps,
                                           std::uint64_t seed) {
  SplitMix64 random(seed);
  zor_package::ProfileReport report{.clock_hz = kClockHz};
  report.tiles.reserve(tiles);
  for (std::uint32_t tile = 0; tile < tiles; ++tile) {
    zor_package::TileProfile profile{.physical_tile = tile};
    profile.samples.reserve(steps);
    std::uint32_t counter = random.between(0, 0x7fffffff);
    for (std::uint32_t index = 0; index < steps; ++index) {
      // Steps come from the same generator as the full package's plan. Each sample ends at the
      // counter value where the next one starts.
      ProfileStep step = generate_step(random, index);
      const std::uint32_t start = counter;
      counter += random.between(1, 10'000);
      profile.samples.push_back(zor_package::CycleSample{
          .step = std::move(step), .start_cycle = start, .end_cycle = counter});
    }
    report.tiles.push_back(std::move(profile));
  }
  return report;
}

zor_package::ProfileReport slower_report(const zor_package::ProfileReport& report) {
  zor_package::ProfileReport slower = report;
  if (slower.tiles.empty() || slower.tiles.front().samples.empty()) {
    return slower;
  }
  const std::string kernel = slower.tiles.front().samples.front().step.kernel;
  // Only tiles 0, 8, 16 and so on change; every other tile stays as in report.
  for (std::size_t tile = 0; tile < slower.tiles.size(); tile += 8) {
    // Counter values are taken modulo 2^32, so moving them later wraps as a counter would.
    std::uint32_t delay = 0;
    // delay holds the cycles added so far on the tile. Each sample's start shifts by the delay
    // before it; a sample of the kernel then adds a quarter of its own length, at least 1, before
    // its end shifts. A sample 100..200 at delay 0 becomes 100..225 with delay 25, and a following
    // 200..260 becomes 225..285.
    for (CycleSample& sample : slower.tiles[tile].samples) {
      sample.start_cycle += delay;
      if (sample.step.kernel == kernel) {
        delay += std::max<std::uint32_t>(1, (sample.end_cycle + delay - sample.start_cycle) / 4);
      }
      sample.end_cycle += delay;
    }
  }
  return slower;
}

const Workload& cached_workload(int scale) {
  // Each Workload is held by a unique_ptr in this function-local static, so the reference returned
  // stays valid after later calls for other scales.
  static std::array<std::unique_ptr<Workload>, kMaxScale + 1> cache;
  if (scale < 0 || scale > kMaxScale) {
    fail("scale " + std::to_string(scale) + " does not exist");
  }
  std::unique_ptr<Workload>& slot = cache[static_cast<std::size_t>(scale)];
  if (!slot) {
    slot = std::make_unique<Workload>(generate(scale));
  }
  return *slot;
}

}  // namespace zor_bench
