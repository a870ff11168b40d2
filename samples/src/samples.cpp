/*
 * Builds two fixed packages: sample() gives a single-tile Zor21 application with one segment, and
 * profiled_sample() grows a fresh copy of it to four tiles, adding a plan of six steps per tile
 * and the run output bytes those steps would leave. Tile t's counter starts at kFirstCounter + 8·t
 * and advances by each step's cycles plus 10·t·index, so every tile wraps past 2^32 partway
 * through. Each counter value is stored as four little-endian bytes, and a "profile.cycles"
 * binding slices that output per tile.
 */
#include "zor_samples/samples.hpp"

#include <array>
#include <cstdint>
#include <utility>

namespace zor_package::samples {

Application sample() {
  Application application = Application::create(zor_target::Target::Zor21);
  application.tiles.push_back(TileImage{
      .physical_tile = 0,
      .entry_point = 0x4c000,
      .command_address = 0x4c100,
      .diagnostic_address = 0x4c200,
      .segments = {Segment{.address = 0x4c000, .memory_size = 8, .data = {1, 2, 3, 4}, .flags = 5}},
  });
  return application;
}

namespace {

// Tiles 0 to 3 are profiled; tile 0 is the sample's own tile, and the loop below copies it for the
// rest.
constexpr std::uint32_t kProfiledTiles = 4;
constexpr std::uint32_t kSliceAddress = 0x4c100;  // where each tile keeps its counter values

struct PlannedStep {
  StepKind kind;
  const char* operation;
  const char* kernel;
  std::uint32_t cycles;  // duration on tile 0; later tiles take a little longer
};

constexpr std::array<PlannedStep, 6> kSteps{{
    {StepKind::Exchange, "operation.0", "multicast", 120},
    {StepKind::Compute, "operation.1", "gemm_f32_accumulate", 900},
    {StepKind::Synchronization, "operation.1", "sync", 40},
    {StepKind::Compute, "operation.2", "relu_f32", 300},
    {StepKind::Exchange, "operation.3", "gather", 150},
    {StepKind::Idle, "operation.3", "idle", 60},
}};

// Counters start just below 2^32 so that every tile's counter wraps during the run.
constexpr std::uint32_t kFirstCounter = 0xfffffc00;

// Builds step `index` of kSteps, which must be below 6. Phase is index / 2, so steps 0 and 1 share
// phase 0, steps 2 and 3 phase 1, and steps 4 and 5 phase 2. Only steps 0, 1 and 4 get metadata or
// exchange activities; the others keep their defaults.
ProfileStep planned_step(std::uint32_t index) {
  const PlannedStep& planned = kSteps[index];
  ProfileStep step{.local_index = index,
                   .phase = index / 2,
                   .epoch = 0,
                   .operation = planned.operation,
                   .kind = planned.kind,
                   .kernel = planned.kernel};
  if (index == 0) {
    step.metadata = {{"reason", "LayoutRearrangement"}};
    step.exchange_activities = {
        {.fanout = 2,
         .paired = true,
         .kind = ExchangeActivityKind::Send,
         .start_cycle = 4,
         .end_cycle = 70},
        {.fanout = 2,
         .paired = true,
         .kind = ExchangeActivityKind::Receive,
         .start_cycle = 20,
         .end_cycle = 110},
    };
    step.exchange_event_cycles = 13;
  } else if (index == 1) {
    step.metadata = {{"innerBlock", "8"}};
  } else if (index == 4) {
    step.exchange_activities = {
        {.fanout = 1,
         .paired = true,
         .kind = ExchangeActivityKind::Receive,
         .start_cycle = 0,
         .end_cycle = 90},
        {.fanout = 1,
         .paired = false,
         .kind = ExchangeActivityKind::PartnerBusy,
         .start_cycle = 90,
         .end_cycle = 140},
    };
    step.exchange_event_cycles = 7;
  }
  return step;
}

}  // namespace

ProfiledSample profiled_sample() {
  // sample() returns a new package by value, so the tiles added here stay local to this result.
  ProfiledSample profiled{sample(), {}};
  Application& package = profiled.package;
  // A copy, not a reference: the push_back below may reallocate the tile vector, which would leave
  // a reference to front() dangling.
  const TileImage first = package.tiles.front();
  for (std::uint32_t tile = 1; tile < kProfiledTiles; ++tile) {
    TileImage copy = first;
    copy.physical_tile = tile;
    // Tile t's segment gains 0x40·t bytes of memory and one data byte of value t, so no two tiles
    // are identical; tile 3 has memory size 8 + 0xc0.
    copy.segments.front().memory_size += 0x40 * tile;
    copy.segments.front().data.push_back(static_cast<std::uint8_t>(tile));
    package.tiles.push_back(copy);
  }
  package.entry_points.push_back({.name = "main", .command = 1, .external_syncs = 0});
  package.debug_symbols.push_back({.name = "main", .address = first.entry_point});

  // One starting counter plus one counter after each step: (6 + 1) · 4 = 28 bytes per tile.
  constexpr std::uint64_t kSliceBytes = (kSteps.size() + 1) * 4;
  Binding cycles{.name = "profile.cycles", .dtype = "u32"};
  for (std::uint32_t tile = 0; tile < kProfiledTiles; ++tile) {
    TileProfilePlan plan{.physical_tile = tile};
    // For example, tile 2 starts at 0xfffffc10.
    std::uint32_t counter = kFirstCounter + 8 * tile;
    auto record = [&](std::uint32_t value) {
      // Least significant byte first.
      for (int shift = 0; shift < 32; shift += 8) {
        profiled.run_output.push_back(static_cast<std::uint8_t>(value >> shift));
      }
    };
    record(counter);
    for (std::uint32_t index = 0; index < kSteps.size(); ++index) {
      plan.steps.push_back(planned_step(index));
      // Tile 0 starts 1024 below 2^32; after 120 and 900 cycles it is 4 below, so the 40-cycle
      // sync step wraps it to 36. Tile 1's second step takes 900 + 10 = 910 cycles.
      counter += kSteps[index].cycles + 10 * tile * index;  // wraps past 2^32
      record(counter);
    }
    package.profile_tiles.push_back(std::move(plan));
    cycles.slices.push_back({.tile = tile,
                             .tile_address = kSliceAddress,
                             .file_offset = tile * kSliceBytes,
                             .size = kSliceBytes});
  }
  // The shape counts u32 values, not bytes: 4 tiles · 7 values = 28, out of 112 bytes. Tiles are
  // recorded in order, which is why each slice's file offset is tile · 28.
  cycles.shape = {static_cast<std::uint32_t>(profiled.run_output.size() / 4)};
  package.outputs.push_back(std::move(cycles));
  return profiled;
}

}  // namespace zor_package::samples
