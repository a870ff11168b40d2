// A package with a value in every field of every record, lists of several elements, texts beyond
// ASCII and the largest numbers each field holds wherever validation allows them: what the model,
// writer and tool tests take as the package that reaches every record and field.
#pragma once

#include <cstdint>

#include "zor_package/model.hpp"
#include "zor_selfcheck/tests.hpp"

namespace zor_package::tests {

// Builds on sample(): tiles, segments, inputs, outputs and weights are appended to, while the host
// exchange, entry points, config writes, profile and debug records are replaced outright.
inline Application rich_package() {
  // All-ones values, the largest a 32-bit and a 64-bit unsigned field can hold.
  constexpr std::uint32_t kU32 = 0xffffffff;
  constexpr std::uint64_t kU64 = 0xffffffffffffffff;
  // The code below calls front() on its tiles, so sample() must provide at least one tile.
  Application package = tests::sample();
  package.compiler_version = "zc 2.1.0-ünïcode ✓";
  package.tiles.front().segments.push_back(
      {.address = 0x4c100, .memory_size = 0x100, .data = {0x00, 0xff, 0x80, 0x7f, 0x0a}});
  package.tiles.front().segments.push_back({.address = 0xe8000, .memory_size = 0, .flags = kU32});
  package.tiles.push_back(
      {.physical_tile = kU32,
       .entry_point = kU32,
       .command_address = kU32,
       .diagnostic_address = kU32,
       .segments = {
           {.address = 0x4c000, .memory_size = 0x9c000, .data = Bytes(1000, 0xa5), .flags = 1}}});
  package.tiles.push_back({.physical_tile = 7});  // a tile without segments
  package.inputs.push_back(
      {.name = "input \"quoted\"",
       .dtype = "f32",
       .shape = {2, 3, kU32},
       .slices = {{.tile = 0, .tile_address = 0x4c000, .file_offset = 0, .size = 8},
                  {.tile = kU32, .tile_address = 0xe7ff0, .file_offset = kU64 - 16, .size = 16}}});
  package.outputs.push_back({.name = "logits",
                             .dtype = "bf16",
                             .shape = {},
                             .slices = {{.tile = 0, .tile_address = 0x4c010, .size = 0}}});
  package.weights.push_back(
      {.name = "w",
       .dtype = "u8",
       .shape = {1},
       .slices = {{.tile = 0, .tile_address = 0x4c100, .file_offset = 7, .size = 1}}});
  package.host_exchange = {
      .startup_mark = kU32,
      .command_page = 1,
      .command_offset = 0x1ffc,
      .pages = {{.index = 0, .size = kU64}, {.index = 1, .size = 0x2000}},
      .attach_order = {1, 0, 1},
      .calls =
          {{.name = "batched",
            .command = kU32,
            .phases = 4,
            .inputs = {{.page = 1, .page_offset = 0, .file_offset = 0, .size = 0x10},
                       {.page = 0, .page_offset = kU64 - 0x10, .file_offset = 0x10, .size = 0x10}},
            .outputs = {{.page = 1, .page_offset = 0, .file_offset = 0, .size = 0x20}},
            .invocations = kU32,
            .input_batch_ends = {1, 2},
            .output_batch_ends = {1}},
           {.name = "once", .command = 0, .phases = 0, .invocations = 1}},
  };
  package.entry_points = {{.name = "main", .command = 1, .external_syncs = kU32},
                          {.name = "init", .command = 0, .external_syncs = 0}};
  package.device_config_writes = {{.offset = 0x4018, .value = 0xc000000d},
                                  {.offset = 0xfffffffc, .value = kU32}};
  // The exchange step puts the largest value in its phase and event cycles. Its metadata includes
  // an entry whose name and value are both empty. Its two activities differ in every field, and
  // the second ends at cycle 1, before its start at cycle 9.
  ProfileStep step{.local_index = 0,
                   .phase = kU32,
                   .epoch = 3,
                   .operation = "operation.4",
                   .kind = StepKind::Exchange,
                   .kernel = "multicast",
                   .metadata = {{"reason", "LayoutRearrangement"}, {"", ""}},
                   .exchange_activities = {{.fanout = 0xffff,
                                            .paired = true,
                                            .kind = ExchangeActivityKind::Send,
                                            .start_cycle = 2,
                                            .end_cycle = kU32},
                                           {.fanout = 0,
                                            .paired = false,
                                            .kind = ExchangeActivityKind::PartnerBusy,
                                            .start_cycle = 9,
                                            .end_cycle = 1}},
                   .exchange_event_cycles = kU32};
  // Idle and synchronization steps set only their index and kind and leave every other field at
  // its default. On tile 0, the three steps take local indexes 0, 1 and 2 in order.
  ProfileStep idle{.local_index = 1, .kind = StepKind::Idle};
  ProfileStep sync{.local_index = 2, .kind = StepKind::Synchronization};
  // The compute step sits on the second profile tile, where its local index starts again at 0.
  ProfileStep compute{.local_index = 0, .kind = StepKind::Compute, .kernel = "gemm"};
  package.profile_tiles = {{.physical_tile = 0, .steps = {step, idle, sync}},
                           {.physical_tile = kU32, .steps = {compute}}};
  package.debug_symbols = {{.name = "kernel", .address = 0x4c000},
                           {.name = "end", .address = kU32}};
  package.debug_regions = {
      {.physical_tile = DebugRegion::kNoTile, .address = 0x4c000, .size = 8, .name = "linked"},
      {.physical_tile = 7, .address = 0, .size = kU32, .name = "everything"}};
  // The package is returned by value, so each call builds a fresh one.
  return package;
}

}  // namespace zor_package::tests
