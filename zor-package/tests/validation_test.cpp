// Application::validate and validate_host_batch_ends: every rule with its reason text, the
// boundaries of every range check, and which rule wins when several are broken.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zor_package/model.hpp"
#include "zor_selfcheck/tests.hpp"

namespace zor_package {
namespace {

// The largest 64-bit value. File and page offsets are placed at or just below it, so that offset
// plus size reaches or passes 2^64.
constexpr std::uint64_t kMax64 = 0xffffffffffffffff;

// Both the error kind and the whole reason text must match. A failed ASSERT leaves only this
// helper, so expect_cases goes on to the next case, and error() is never read from a success.
void expect_invalid(const Result<void>& result, std::string_view reason) {
  ASSERT_FALSE(result.has_value()) << "expected the error: " << reason;
  EXPECT_EQ(result.error().kind(), ErrorKind::Invalid);
  EXPECT_EQ(result.error().reason(), reason);
}

// One change to the sample package and the reason it must be refused with (kValid: none).
using Mutation = void (*)(Application&);
// A null pointer marks a case that must pass. It is compared by pointer, so it never clashes with
// a real reason text.
constexpr const char* kValid = nullptr;

// Mutation is a plain function pointer, so the case lambdas capture nothing. That lets each lambda
// convert to the pointer inside a constexpr table.
struct Case {
  const char* what;
  Mutation mutate;
  const char* reason;
};

// Each case starts from a fresh sample package, so one case's changes never carry into the next.
// SCOPED_TRACE labels any failure with the case's description.
void expect_cases(std::span<const Case> cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Application application = tests::sample();
    c.mutate(application);
    const Result<void> result = application.validate();
    if (c.reason == kValid) {
      EXPECT_TRUE(result.has_value()) << result.error();
    } else {
      expect_invalid(result, c.reason);
    }
  }
}

// The data is data_size bytes of 0xaa. By default there is no data, so memory_size alone sets how
// far the segment reaches.
Segment segment(std::uint32_t address, std::uint32_t memory_size, std::size_t data_size = 0) {
  return Segment{.address = address, .memory_size = memory_size, .data = Bytes(data_size, 0xaa)};
}

// The sample tile's one segment: 0x4c000..0x4c008 holding four data bytes.
Segment& sample_segment(Application& application) { return application.tiles[0].segments[0]; }

// Appends to tile 0, which already holds the sample segment 0x4c000..0x4c008, so an added segment
// is checked against it.
void add_segment(Application& application, Segment added) {
  application.tiles[0].segments.push_back(std::move(added));
}

// By default the tile has no segments. Validation accepts such a tile, as the "tiles with distinct
// numbers" case shows.
void add_tile(Application& application, std::uint32_t physical_tile,
              std::vector<Segment> segments = {}) {
  application.tiles.push_back(
      TileImage{.physical_tile = physical_tile, .segments = std::move(segments)});
}

// One step is made per listed local index, in the order given. Every step has the same operation,
// so the plan cases differ only in their index sequences.
TileProfilePlan plan(std::uint32_t physical_tile, std::vector<std::uint32_t> local_indices) {
  TileProfilePlan result;
  result.physical_tile = physical_tile;
  for (std::uint32_t index : local_indices) {
    ProfileStep& step = result.steps.emplace_back();
    step.local_index = index;
    step.operation = "op";
  }
  return result;
}

// The default name is not empty because an empty region name is refused. Cases that want that
// refusal pass "" themselves.
DebugRegion region(std::uint32_t physical_tile, std::uint32_t address, std::uint32_t size,
                   std::string name = "region") {
  return DebugRegion{
      .physical_tile = physical_tile, .address = address, .size = size, .name = std::move(name)};
}

// The size is 64-bit so cases can pass 2^32 and reach the "slice is too large" check. Tile
// defaults to 0, the sample's only tile.
RegionSlice slice(std::uint32_t tile_address, std::uint64_t size, std::uint64_t file_offset = 0,
                  std::uint32_t tile = 0) {
  return RegionSlice{
      .tile = tile, .tile_address = tile_address, .file_offset = file_offset, .size = size};
}

// dtype and shape are fixed. IgnoresFieldsOutsideItsRules shows that neither is checked, so only
// the name and the slices matter.
Binding binding(std::string name, std::vector<RegionSlice> slices) {
  return Binding{
      .name = std::move(name), .dtype = "u8", .shape = {16}, .slices = std::move(slices)};
}

// Only the name and the invocation count are set. A count of 0 is refused with the call's name in
// the reason.
HostCall host_call(std::string name, std::uint32_t invocations) {
  HostCall call;
  call.name = std::move(name);
  call.invocations = invocations;
  return call;
}

// One page of 0x1000 bytes holding the command word at its very end, and one call "run" whose
// one input slice of 4 bytes also ends at the page end, in one batch.
void add_host_call(Application& application) {
  HostExchange& exchange = application.host_exchange;
  exchange.pages = {HostPage{.index = 0, .size = 0x1000}};
  exchange.attach_order = {0};
  exchange.command_page = 0;
  // 0xffc + 4 = 0x1000, so the command word ends exactly at the page end. Cases move this offset
  // by a byte to cross that edge.
  exchange.command_offset = 0xffc;
  HostCall& run = exchange.calls.emplace_back(host_call("run", 1));
  // The input ends at 0xffc + 4 = 0x1000, the page size, and the batch end {1} covers that one
  // slice. This is the tightest layout that still passes.
  run.inputs = {HostSlice{.page = 0, .page_offset = 0xffc, .file_offset = 0, .size = 4}};
  run.input_batch_ends = {1};
}

// Valid only after add_host_call, which creates the call this refers to.
HostCall& run_call(Application& application) { return application.host_exchange.calls[0]; }

HostSlice& run_input(Application& application) { return run_call(application).inputs[0]; }

TEST(ValidationTest, IgnoresFieldsOutsideItsRules) {
  constexpr Case kCases[] = {
      {"sample package", [](Application&) {}, kValid},
      {"arbitrary values in unchecked fields",
       [](Application& a) {
         // Adding a host call makes the host checks run too. The fields changed below are then set
         // to empty, zero or the largest value, and none of them is looked at by validate.
         add_host_call(a);
         a.compiler_version.clear();
         a.entry_points = {EntryPoint{.name = "", .command = 0xffffffff, .external_syncs = 7}};
         a.tiles[0].entry_point = 0;
         a.tiles[0].command_address = 0xffffffff;
         a.tiles[0].diagnostic_address = 1;
         sample_segment(a).flags = 0xffffffff;
         a.device_config_writes = {DeviceConfigWrite{.offset = 8, .value = 0xffffffff}};
         // A shape with a zero dimension and one of 0xffffffff, and no slices at all, still
         // passes, because shapes are never compared against slices.
         a.inputs = {Binding{.name = "x", .dtype = "", .shape = {0, 0xffffffff}, .slices = {}}};
         a.host_exchange.startup_mark = 0xffffffff;
         run_call(a).command = 0xffffffff;
         run_call(a).phases = 0xffffffff;
       },
       kValid},
  };
  expect_cases(kCases);
}

TEST(ValidationTest, TilesAndDeviceConfigurationWrites) {
  constexpr Case kCases[] = {
      {"no tiles", [](Application& a) { a.tiles.clear(); }, "application has no tiles"},
      {"distinct aligned configuration writes",
       [](Application& a) {
         // 0xfffffffc is the highest 4-byte-aligned 32-bit offset. Only offsets are checked: each
         // must be a multiple of 4 and must differ from every other.
         a.device_config_writes = {{.offset = 0, .value = 1},
                                   {.offset = 4, .value = 1},
                                   {.offset = 0xfffffffc, .value = 1}};
       },
       kValid},
      {"two writes to offset 4",
       [](Application& a) {
         // The values differ, but the repeated offset alone is enough to refuse.
         a.device_config_writes = {{.offset = 4, .value = 1}, {.offset = 4, .value = 2}};
       },
       "unaligned or duplicate device configuration write"},
      {"repeated offset after another",
       [](Application& a) {
         // The repeat is not next to the first write, so the check compares against all earlier
         // offsets, not just the previous one.
         a.device_config_writes = {{.offset = 4}, {.offset = 8}, {.offset = 4}};
       },
       "unaligned or duplicate device configuration write"},
      {"single write to offset 2",
       [](Application& a) { a.device_config_writes = {{.offset = 2, .value = 1}}; },
       "unaligned or duplicate device configuration write"},
      {"unaligned write after an aligned one",
       [](Application& a) {
         // 0xffffffff is the highest offset and is not a multiple of 4.
         a.device_config_writes = {{.offset = 0}, {.offset = 0xffffffff}};
       },
       "unaligned or duplicate device configuration write"},
      {"tiles with distinct numbers, one without segments",
       [](Application& a) {
         // Tile 1 has no segments and still passes, although tile_image refuses to build an image
         // for such a tile.
         add_tile(a, 1);
         add_tile(a, 12, {segment(0x4c000, 8)});
       },
       kValid},
      {"tile number repeated later",
       [](Application& a) {
         add_tile(a, 12);
         add_tile(a, 12);
       },
       "duplicate physical tile 12"},
      {"first tile repeated last",
       [](Application& a) {
         // The last tile repeats the first, so the duplicate test reaches back to the start of the
         // list. The reason names the repeated number.
         add_tile(a, 1);
         add_tile(a, 0);
       },
       "duplicate physical tile 0"},
  };
  expect_cases(kCases);
}

TEST(ValidationTest, SegmentsLieInsideTileMemory) {
  // The window is 0x4c000..0xe8000, and end = address + memory_size. So 0xe7ff8 + 8 = 0xe8000
  // passes, and 0xe7ff9 + 8 = 0xe8001 fails. A size-0 segment may sit at 0xe8000 but not at
  // 0xe8001. 0xfffffff8 + 8 = 2^32 gives the overflow reason, while 0xfffffff7 + 8 = 0xffffffff
  // fits in 32 bits and gets the window message. At 0xffffffff, overflow is reported ahead of the
  // data that outgrows memory size 1.
  constexpr Case kCases[] = {
      {"data filling the memory size", [](Application& a) { sample_segment(a).data.resize(8); },
       kValid},
      {"segment ending exactly at 0xe8000",
       [](Application& a) { sample_segment(a) = segment(0xe7ff8, 8, 4); }, kValid},
      {"memory size 0 at 0x4c000", [](Application& a) { sample_segment(a) = segment(0x4c000, 0); },
       kValid},
      {"memory size 0 at 0xe8000", [](Application& a) { sample_segment(a) = segment(0xe8000, 0); },
       kValid},
      {"segment starting one below the window",
       [](Application& a) { sample_segment(a) = segment(0x4bfff, 8, 4); },
       "invalid segment on tile 0: address=0x4bfff end=0x4c007 memory_size=8 data_size=4"},
      {"segment ending one past the window",
       [](Application& a) { sample_segment(a) = segment(0xe7ff9, 8, 4); },
       "invalid segment on tile 0: address=0xe7ff9 end=0xe8001 memory_size=8 data_size=4"},
      {"memory size 0 one past the window",
       [](Application& a) { sample_segment(a) = segment(0xe8001, 0); },
       "invalid segment on tile 0: address=0xe8001 end=0xe8001 memory_size=0 data_size=0"},
      {"data longer than the memory size",
       [](Application& a) { sample_segment(a).memory_size = 3; },
       "invalid segment on tile 0: address=0x4c000 end=0x4c003 memory_size=3 data_size=4"},
      {"memory size 0 with one data byte",
       [](Application& a) { sample_segment(a) = segment(0x4c000, 0, 1); },
       "invalid segment on tile 0: address=0x4c000 end=0x4c000 memory_size=0 data_size=1"},
      {"sizes in decimal, addresses in hexadecimal",
       [](Application& a) { add_tile(a, 12, {segment(0x4bff0, 32, 20)}); },
       "invalid segment on tile 12: address=0x4bff0 end=0x4c010 memory_size=32 data_size=20"},
      {"invalid second segment", [](Application& a) { add_segment(a, segment(0xe8000, 4)); },
       "invalid segment on tile 0: address=0xe8000 end=0xe8004 memory_size=4 data_size=0"},
      {"end exactly 2^32", [](Application& a) { sample_segment(a) = segment(0xfffffff8, 8); },
       "segment address overflow"},
      {"end one below 2^32", [](Application& a) { sample_segment(a) = segment(0xfffffff7, 8); },
       "invalid segment on tile 0: address=0xfffffff7 end=0xffffffff memory_size=8 data_size=0"},
      {"address overflow with data longer than the memory size",
       [](Application& a) { sample_segment(a) = segment(0xffffffff, 1, 5); },
       "segment address overflow"},
  };
  expect_cases(kCases);
}

TEST(ValidationTest, SegmentsOfOneTileDoNotOverlap) {
  // A segment starting exactly where another ends does not overlap it. A size-0 segment inside
  // another is accepted, and so is the same range on a different tile.
  constexpr Case kCases[] = {
      {"touching segments", [](Application& a) { add_segment(a, segment(0x4c008, 4)); }, kValid},
      {"touching segments listed in descending order",
       [](Application& a) {
         auto& segments = a.tiles[0].segments;
         // The list becomes 0x4c010..0x4c018, 0x4c008..0x4c010, 0x4c000..0x4c008. These touch in
         // descending order, so the check sorts by address rather than comparing list neighbours.
         segments.insert(segments.begin(), {segment(0x4c010, 8), segment(0x4c008, 8)});
       },
       kValid},
      {"memory size 0 inside another segment",
       [](Application& a) { add_segment(a, segment(0x4c004, 0)); }, kValid},
      {"same segment on another tile", [](Application& a) { add_tile(a, 1, {sample_segment(a)}); },
       kValid},
      {"copy of the sample segment", [](Application& a) { add_segment(a, sample_segment(a)); },
       "overlapping segments on tile 0: 0x4c000..0x4c008 and 0x4c000..0x4c008"},
      {"overlap by one byte", [](Application& a) { add_segment(a, segment(0x4c007, 4)); },
       "overlapping segments on tile 0: 0x4c000..0x4c008 and 0x4c007..0x4c00b"},
      {"equal starts ordered by end",
       [](Application& a) {
         auto& segments = a.tiles[0].segments;
         // 0x4c000..0x4c010 is listed first, yet the message names 0x4c000..0x4c008 first: with
         // equal starts, the smaller end sorts first.
         segments.insert(segments.begin(), segment(0x4c000, 16));
       },
       "overlapping segments on tile 0: 0x4c000..0x4c008 and 0x4c000..0x4c010"},
      {"segment inside a larger one",
       [](Application& a) {
         auto& segments = a.tiles[0].segments;
         // 0x4c180..0x4c188 lies wholly inside 0x4c100..0x4c200. It is reported against the larger
         // segment, whose start comes first.
         segments.insert(segments.begin(), segment(0x4c100, 0x100));
         segments.push_back(segment(0x4c180, 8));
       },
       "overlapping segments on tile 0: 0x4c100..0x4c200 and 0x4c180..0x4c188"},
      {"first overlapping pair in address order, not list order",
       [](Application& a) {
         add_segment(a, segment(0x4c200, 16));
         add_segment(a, segment(0x4c208, 4));
         // In list order, 0x4c200..0x4c210 and 0x4c208..0x4c20c overlap before this segment is
         // added. The reported pair is the one lowest in address, the sample with
         // 0x4c004..0x4c00c.
         add_segment(a, segment(0x4c004, 8));
       },
       "overlapping segments on tile 0: 0x4c000..0x4c008 and 0x4c004..0x4c00c"},
      {"overlap on a later tile",
       [](Application& a) {
         add_tile(a, 12, {segment(0x4c000, 8), segment(0x4c000, 8)});
       },
       "overlapping segments on tile 12: 0x4c000..0x4c008 and 0x4c000..0x4c008"},
  };
  expect_cases(kCases);
}

TEST(ValidationTest, ProfilePlans) {
  // A plan must name an existing tile, at most once. Its step indices must run 0, 1, 2 and so on
  // without gaps, repeats or swaps. Plans may come in any tile order, and every refusal shares one
  // reason text.
  constexpr Case kCases[] = {
      {"plan with steps in order",
       [](Application& a) {
         a.profile_tiles = {plan(0, {0, 1, 2})};
       },
       kValid},
      {"plan without steps", [](Application& a) { a.profile_tiles = {plan(0, {})}; }, kValid},
      {"plans for two tiles, the later one first",
       [](Application& a) {
         add_tile(a, 1);
         a.profile_tiles = {plan(1, {0}), plan(0, {0})};
       },
       kValid},
      {"plan for a missing tile", [](Application& a) { a.profile_tiles = {plan(1, {0})}; },
       "invalid tile profile plan"},
      {"two plans for one tile",
       [](Application& a) {
         a.profile_tiles = {plan(0, {0}), plan(0, {0})};
       },
       "invalid tile profile plan"},
      {"first step not at index 0", [](Application& a) { a.profile_tiles = {plan(0, {1})}; },
       "invalid tile profile plan"},
      {"index skipped",
       [](Application& a) {
         a.profile_tiles = {plan(0, {0, 2})};
       },
       "invalid tile profile plan"},
      {"indices swapped",
       [](Application& a) {
         a.profile_tiles = {plan(0, {1, 0})};
       },
       "invalid tile profile plan"},
      {"index repeated",
       [](Application& a) {
         a.profile_tiles = {plan(0, {0, 1, 1})};
       },
       "invalid tile profile plan"},
  };
  expect_cases(kCases);
}

TEST(ValidationTest, DebugMap) {
  constexpr Case kCases[] = {
      {"named symbols and valid regions",
       [](Application& a) {
         add_tile(a, 1);
         // A symbol at 0xffffffff passes, because symbol addresses are not checked, only that
         // names are not empty.
         a.debug_symbols = {DebugSymbol{.name = "main", .address = 0xffffffff}};
         // Regions are not held to the segment window: address 0 on tile 1 passes. A kNoTile
         // region needs no matching tile, and 0xfffffffe + 1 = 0xffffffff still fits in 32 bits.
         a.debug_regions = {region(0, 0x4c000, 4), region(1, 0, 1),
                            region(DebugRegion::kNoTile, 0xfffffffe, 1)};
       },
       kValid},
      {"symbol with an empty name before valid regions",
       [](Application& a) {
         a.debug_symbols = {DebugSymbol{.name = "main"}, DebugSymbol{.name = ""}};
         a.debug_regions = {region(0, 0, 4)};
       },
       "invalid package debug map"},
      {"symbol with an empty name and no regions",
       [](Application& a) { a.debug_symbols = {DebugSymbol{.name = ""}}; },
       "invalid package debug map"},
      {"region with an empty name", [](Application& a) { a.debug_regions = {region(0, 0, 4, "")}; },
       "invalid package debug map"},
      {"region of size 0",
       [](Application& a) {
         a.debug_regions = {region(0, 0, 4), region(0, 0, 0)};
       },
       "invalid package debug map"},
      {"region of no tile with size 0",
       [](Application& a) { a.debug_regions = {region(DebugRegion::kNoTile, 0, 0)}; },
       "invalid package debug map"},
      {"region ending at 2^32",
       [](Application& a) { a.debug_regions = {region(0, 0xffffffff, 1)}; },
       "invalid package debug map"},
      {"region of size 0xffffffff at 1",
       [](Application& a) { a.debug_regions = {region(0, 1, 0xffffffff)}; },
       "invalid package debug map"},
      {"region on a missing tile", [](Application& a) { a.debug_regions = {region(1, 0, 4)}; },
       "invalid package debug map"},
  };
  expect_cases(kCases);
}

TEST(ValidationTest, Bindings) {
  // A slice ends at tile_address + size, and it must lie in the 0x4c000..0xe8000 window of a tile
  // that exists. Its file range must stay below 2^64: kMax64 - 4 + 4 = kMax64 passes, and kMax64 -
  // 3 + 4 = 2^64 fails. A size of 2^32 is "too large". 0 + 0xffffffff fits in 32 bits but lies
  // outside the window, while 1 + 0xffffffff = 2^32 overflows.
  constexpr Case kCases[] = {
      {"distinct names in all three lists, with and without slices",
       [](Application& a) {
         // Names must differ across inputs, outputs and weights together, not only within one
         // list.
         a.inputs = {binding("a", {slice(0x4c000, 4)})};
         a.outputs = {binding("b", {})};
         a.weights = {binding("c", {slice(0x4c000, 8)})};
       },
       kValid},
      {"slices at both ends of the window",
       [](Application& a) {
         // The second slice ends at 0xe7ffc + 4 = 0xe8000, exactly the window end.
         a.inputs = {binding("x", {slice(0x4c000, 4), slice(0xe7ffc, 4)})};
       },
       kValid},
      {"slice of size 0 at 0xe8000",
       [](Application& a) { a.inputs = {binding("x", {slice(0xe8000, 0)})}; }, kValid},
      {"slices sharing tile address and file offset",
       [](Application& a) {
         // Repeated and identical slices pass, so slices are never checked against one another for
         // overlap.
         a.inputs = {
             binding("x", {slice(0x4c000, 4, 12), slice(0x4c000, 4), slice(0x4c000, 4, 12)})};
         a.outputs = {binding("y", {slice(0x4c000, 4, 12)})};
       },
       kValid},
      {"file range ending at 2^64 - 1",
       [](Application& a) { a.inputs = {binding("x", {slice(0x4c000, 4, kMax64 - 4)})}; }, kValid},
      {"slice on a later tile",
       [](Application& a) {
         add_tile(a, 1);
         a.inputs = {binding("x", {slice(0x4c000, 4, 0, 1)})};
       },
       kValid},
      {"input with an empty name", [](Application& a) { a.inputs = {binding("", {})}; },
       "empty or duplicate binding "},
      {"weight with an empty name", [](Application& a) { a.weights = {binding("", {})}; },
       "empty or duplicate binding "},
      {"two inputs with one name",
       [](Application& a) {
         // With an empty name the reason ends in a bare space, because the name is appended as it
         // stands.
         a.inputs = {binding("x", {}), binding("x", {})};
       },
       "empty or duplicate binding x"},
      {"input and output with one name",
       [](Application& a) {
         a.inputs = {binding("x", {})};
         a.outputs = {binding("x", {})};
       },
       "empty or duplicate binding x"},
      {"input and weight with one name",
       [](Application& a) {
         a.inputs = {binding("x", {})};
         a.weights = {binding("x", {})};
       },
       "empty or duplicate binding x"},
      {"output and weight with one name",
       [](Application& a) {
         a.outputs = {binding("x", {})};
         a.weights = {binding("x", {})};
       },
       "empty or duplicate binding x"},
      {"file range overflowing from the last offset",
       [](Application& a) { a.outputs = {binding("values", {slice(0x4c000, 4, kMax64)})}; },
       "binding values file range overflows"},
      {"file range ending at 2^64",
       [](Application& a) { a.outputs = {binding("values", {slice(0x4c000, 4, kMax64 - 3)})}; },
       "binding values file range overflows"},
      {"slice size 2^32 at 0x4c000",
       [](Application& a) { a.inputs = {binding("x", {slice(0x4c000, 0x100000000)})}; },
       "binding x slice is too large"},
      {"slice size 0xffffffff at 0",
       [](Application& a) { a.inputs = {binding("x", {slice(0, 0xffffffff)})}; },
       "binding x references invalid tile memory"},
      {"slice size 0xffffffff at 1",
       [](Application& a) { a.inputs = {binding("x", {slice(1, 0xffffffff)})}; },
       "binding address overflow"},
      {"slice ending at 2^32",
       [](Application& a) { a.inputs = {binding("x", {slice(0xffffffff, 1)})}; },
       "binding address overflow"},
      {"slice ending at 2^32 - 1",
       [](Application& a) { a.inputs = {binding("x", {slice(0xfffffffe, 1)})}; },
       "binding x references invalid tile memory"},
      {"slice starting one below the window",
       [](Application& a) { a.inputs = {binding("x", {slice(0x4bfff, 1)})}; },
       "binding x references invalid tile memory"},
      {"slice ending one past the window",
       [](Application& a) { a.inputs = {binding("x", {slice(0xe7ffd, 4)})}; },
       "binding x references invalid tile memory"},
      {"slice of size 0 one past the window",
       [](Application& a) { a.weights = {binding("w", {slice(0xe8001, 0)})}; },
       "binding w references invalid tile memory"},
      {"second slice on a missing tile",
       [](Application& a) {
         // The first slice is valid. The second one's tile 1 does not exist, which is reported as
         // invalid tile memory.
         a.outputs = {binding("y", {slice(0x4c000, 4), slice(0x4c000, 4, 0, 1)})};
       },
       "binding y references invalid tile memory"},
  };
  expect_cases(kCases);
}

TEST(ValidationTest, HostPageTableAndStartupProtocol) {
  constexpr Case kCases[] = {
      {"attach order repeating one page and leaving out another",
       [](Application& a) {
         // The attach order may repeat a page and leave others out. It only has to name pages that
         // exist.
         a.host_exchange.pages = {{.index = 0, .size = 0x1000}, {.index = 7, .size = 0x10}};
         a.host_exchange.attach_order = {7, 7};
       },
       kValid},
      {"pages without attach order",
       [](Application& a) { a.host_exchange.pages = {{.index = 3, .size = 8}}; }, kValid},
      {"page index repeated with another size",
       [](Application& a) {
         // A page index must be unique whatever the sizes are, and an exact copy of a page is
         // refused as well.
         a.host_exchange.pages = {{.index = 0, .size = 0x1000}, {.index = 0, .size = 0x10}};
       },
       "invalid host page table"},
      {"page repeated exactly",
       [](Application& a) {
         a.host_exchange.pages = {
             {.index = 3, .size = 8}, {.index = 4, .size = 8}, {.index = 3, .size = 8}};
       },
       "invalid host page table"},
      {"attach order naming a missing page",
       [](Application& a) {
         a.host_exchange.pages = {{.index = 0, .size = 0x1000}};
         a.host_exchange.attach_order = {0, 1};
       },
       "invalid host page table"},
      {"no calls: command page and offset unchecked",
       [](Application& a) {
         // Without host calls, the command page and offset are not checked, so a missing page and
         // the largest offset both pass.
         a.host_exchange.command_page = 7;
         a.host_exchange.command_offset = kMax64;
       },
       kValid},
      {"command word ending at the page end", add_host_call, kValid},
      {"command word one past the page end",
       [](Application& a) {
         add_host_call(a);
         // 0xffd + 4 = 0x1001, one byte past the 0x1000-byte page.
         a.host_exchange.command_offset = 0xffd;
       },
       "invalid host startup protocol"},
      {"command offset 2^64 - 3 wrapping into the page",
       [](Application& a) {
         add_host_call(a);
         // kMax64 - 2 + 4 wraps to 1, which would look like a position inside the page. The check
         // must refuse it instead.
         a.host_exchange.command_offset = kMax64 - 2;
       },
       "invalid host startup protocol"},
      {"command offset 2^64 - 1",
       [](Application& a) {
         add_host_call(a);
         a.host_exchange.command_offset = kMax64;
       },
       "invalid host startup protocol"},
      {"command word ending at 2^64 - 1 in the largest page",
       [](Application& a) {
         add_host_call(a);
         // In a page of size kMax64, the word ends at kMax64 - 4 + 4 = kMax64, which equals the
         // page size and passes. One byte further up it would end at 2^64.
         a.host_exchange.pages[0].size = kMax64;
         a.host_exchange.command_offset = kMax64 - 4;
       },
       kValid},
      {"command word ending at 2^64 in the largest page",
       [](Application& a) {
         add_host_call(a);
         a.host_exchange.pages[0].size = kMax64;
         a.host_exchange.command_offset = kMax64 - 3;
       },
       "invalid host startup protocol"},
      {"page smaller than the command word",
       [](Application& a) {
         add_host_call(a);
         // A 3-byte page cannot hold the 4-byte command word even at offset 0.
         a.host_exchange.pages[0].size = 3;
         a.host_exchange.command_offset = 0;
       },
       "invalid host startup protocol"},
      {"command page missing",
       [](Application& a) {
         add_host_call(a);
         a.host_exchange.command_page = 1;
       },
       "invalid host startup protocol"},
  };
  expect_cases(kCases);
}

TEST(ValidationTest, HostCalls) {
  constexpr Case kCases[] = {
      {"two input batches and one output batch",
       [](Application& a) {
         add_host_call(a);
         HostCall& call = run_call(a);
         // The same slice is listed twice, split into batches ending at 1 and 2. The single output
         // covers the whole page, 0..0x1000, in one batch.
         call.inputs.push_back(call.inputs[0]);
         call.input_batch_ends = {1, 2};
         call.outputs = {HostSlice{.page = 0, .page_offset = 0, .file_offset = 0, .size = 0x1000}};
         call.output_batch_ends = {1};
         call.invocations = 3;
       },
       kValid},
      {"no invocations",
       [](Application& a) {
         add_host_call(a);
         run_call(a).invocations = 0;
       },
       "host call run has no invocations"},
      {"input slices without batch ends",
       [](Application& a) {
         add_host_call(a);
         // One input slice with no batch ends gives a coverage of 0 of 1 slices.
         run_call(a).input_batch_ends.clear();
       },
       "host call run input batches cover 0 of 1 slices"},
      {"output batch end without output slices",
       [](Application& a) {
         add_host_call(a);
         // There are no output slices, so an output batch end of 1 is past the slice count.
         run_call(a).output_batch_ends = {1};
       },
       "host call run has invalid output batch boundary 1"},
      {"input slice on a missing page",
       [](Application& a) {
         add_host_call(a);
         run_input(a).page = 1;
       },
       "host call run references missing page"},
      {"output slice on a missing page",
       [](Application& a) {
         add_host_call(a);
         run_call(a).outputs = {HostSlice{.page = 5, .size = 4}};
         run_call(a).output_batch_ends = {1};
       },
       "host call run references missing page"},
      {"slice one past the page end",
       [](Application& a) {
         add_host_call(a);
         // 0xffd + 4 = 0x1001 runs past the 0x1000-byte page.
         run_input(a).page_offset = 0xffd;
       },
       "host call run has an invalid slice range"},
      {"page offset 2^64 - 3 wrapping into the page",
       [](Application& a) {
         add_host_call(a);
         // The offset plus size 4 wraps to 1, and this is still refused.
         run_input(a).page_offset = kMax64 - 2;
       },
       "host call run has an invalid slice range"},
      {"page offset 2^64 - 1",
       [](Application& a) {
         add_host_call(a);
         run_input(a).page_offset = kMax64;
       },
       "host call run has an invalid slice range"},
      {"slice ending at 2^64 - 1 in the largest page",
       [](Application& a) {
         add_host_call(a);
         // The slice ends at kMax64 - 4 + 4 = kMax64, equal to the page size, so it just fits.
         a.host_exchange.pages[0].size = kMax64;
         run_input(a).page_offset = kMax64 - 4;
       },
       kValid},
      {"slice ending at 2^64 in the largest page",
       [](Application& a) {
         add_host_call(a);
         a.host_exchange.pages[0].size = kMax64;
         run_input(a).page_offset = kMax64 - 3;
       },
       "host call run has an invalid slice range"},
      {"slice of size 0 at the page end",
       [](Application& a) {
         add_host_call(a);
         // A zero-size slice at offset 0x1000 ends at the page end and passes.
         run_input(a).page_offset = 0x1000;
         run_input(a).size = 0;
       },
       kValid},
      {"file range ending at 2^64 - 1",
       [](Application& a) {
         add_host_call(a);
         // The file range ends at kMax64 - 4 + 4 = kMax64 and passes. kMax64 - 2 in the next case
         // would wrap past 2^64.
         run_input(a).file_offset = kMax64 - 4;
       },
       kValid},
      {"file offset 2^64 - 3",
       [](Application& a) {
         add_host_call(a);
         run_input(a).file_offset = kMax64 - 2;
       },
       "host call run has an invalid slice range"},
      {"output slice past the page end",
       [](Application& a) {
         add_host_call(a);
         // Output slices get the same range check: 0x1000 + 1 passes the page end.
         run_call(a).outputs = {HostSlice{.page = 0, .page_offset = 0x1000, .size = 1}};
         run_call(a).output_batch_ends = {1};
       },
       "host call run has an invalid slice range"},
      {"second call without invocations",
       [](Application& a) {
         add_host_call(a);
         // The second call is checked as well, and its own name appears in the reason.
         a.host_exchange.calls.push_back(host_call("other", 0));
       },
       "host call other has no invocations"},
  };
  expect_cases(kCases);
}

TEST(ValidationTest, FirstBrokenRuleWins) {
  // Checks run in this order: the tile list being empty, configuration writes, then each tile in
  // list order. For each tile that means its duplicate number, then its segments' ranges, then
  // their overlap. After that come profile plans, the debug map, and bindings as inputs, outputs,
  // weights. Then the host page table, the startup protocol, and each call in list order: its
  // invocations, input batch ends, output batch ends, then input and output slices.
  constexpr Case kCases[] = {
      {"no tiles over a duplicate configuration write",
       [](Application& a) {
         a.tiles.clear();
         a.device_config_writes = {{.offset = 4}, {.offset = 4}};
       },
       "application has no tiles"},
      {"duplicate configuration write over a duplicate tile",
       [](Application& a) {
         a.device_config_writes = {{.offset = 4, .value = 1}, {.offset = 4, .value = 2}};
         add_tile(a, 0);
       },
       "unaligned or duplicate device configuration write"},
      {"duplicate tile over its invalid segment",
       [](Application& a) { add_tile(a, 0, {segment(0x4bfff, 1)}); }, "duplicate physical tile 0"},
      {"invalid segment over an earlier overlap on the same tile",
       [](Application& a) {
         add_segment(a, sample_segment(a));
         // The overlapping copy comes before the bad segment in the list. Yet the range error is
         // reported, because every segment's range is checked before overlaps.
         add_segment(a, segment(0x4bfff, 1));
       },
       "invalid segment on tile 0: address=0x4bfff end=0x4c000 memory_size=1 data_size=0"},
      {"overlap on tile 0 over an invalid segment on tile 1",
       [](Application& a) {
         add_segment(a, sample_segment(a));
         // Tile 0's overlap is found before tile 1 is reached, so tiles are checked one after
         // another.
         add_tile(a, 1, {segment(0x4bfff, 1)});
       },
       "overlapping segments on tile 0: 0x4c000..0x4c008 and 0x4c000..0x4c008"},
      {"overlap on tile 0 over a later duplicate of tile 0",
       [](Application& a) {
         add_segment(a, sample_segment(a));
         // The overlap on the first tile is reported before the second tile's duplicate number is
         // seen.
         add_tile(a, 0);
       },
       "overlapping segments on tile 0: 0x4c000..0x4c008 and 0x4c000..0x4c008"},
      {"invalid segment over a profile plan for a missing tile",
       [](Application& a) {
         sample_segment(a).memory_size = 3;
         a.profile_tiles = {plan(1, {0})};
       },
       "invalid segment on tile 0: address=0x4c000 end=0x4c003 memory_size=3 data_size=4"},
      {"profile plan over the debug map",
       [](Application& a) {
         a.profile_tiles = {plan(1, {0})};
         a.debug_symbols = {DebugSymbol{.name = ""}};
       },
       "invalid tile profile plan"},
      {"debug map over a binding",
       [](Application& a) {
         a.debug_regions = {region(0, 0, 0)};
         a.inputs = {binding("", {})};
       },
       "invalid package debug map"},
      {"input over output over weight",
       [](Application& a) {
         a.weights = {binding("c", {slice(0, 4)})};
         a.outputs = {binding("b", {slice(0, 4)})};
         a.inputs = {binding("a", {slice(0, 4)})};
       },
       "binding a references invalid tile memory"},
      {"output over weight",
       [](Application& a) {
         a.weights = {binding("c", {slice(0, 4)})};
         a.outputs = {binding("b", {slice(0, 4)})};
       },
       "binding b references invalid tile memory"},
      {"duplicate name over the binding's file range",
       [](Application& a) {
         a.inputs = {binding("x", {})};
         // The input named x has no slices and passes, so the weight's duplicate name is reported
         // rather than its overflowing file range.
         a.weights = {binding("x", {slice(0x4c000, 4, kMax64)})};
       },
       "empty or duplicate binding x"},
      {"file range of a later slice over an earlier slice's tile memory",
       [](Application& a) {
         // The first slice lies outside the window, but the second one's file overflow is
         // reported. So file ranges of all slices are checked before tile memory.
         a.inputs = {binding("x", {slice(0, 4), slice(0x4c000, 4, kMax64)})};
       },
       "binding x file range overflows"},
      {"binding over the host page table",
       [](Application& a) {
         a.inputs = {binding("x", {slice(0, 4)})};
         // The binding fails first, so the duplicate page index is never reached.
         a.host_exchange.pages = {{.index = 0}, {.index = 0}};
       },
       "binding x references invalid tile memory"},
      {"host page table over the startup protocol",
       [](Application& a) {
         add_host_call(a);
         a.host_exchange.pages.push_back(a.host_exchange.pages[0]);
         a.host_exchange.command_page = 1;
       },
       "invalid host page table"},
      {"startup protocol over host calls",
       [](Application& a) {
         add_host_call(a);
         a.host_exchange.command_offset = 0xffd;
         run_call(a).invocations = 0;
       },
       "invalid host startup protocol"},
      {"invocations over batch ends",
       [](Application& a) {
         add_host_call(a);
         run_call(a).invocations = 0;
         run_call(a).input_batch_ends.clear();
       },
       "host call run has no invocations"},
      {"input batch ends over output batch ends",
       [](Application& a) {
         add_host_call(a);
         run_call(a).input_batch_ends.clear();
         run_call(a).output_batch_ends = {1};
       },
       "host call run input batches cover 0 of 1 slices"},
      {"output batch ends over slices",
       [](Application& a) {
         add_host_call(a);
         run_call(a).output_batch_ends = {1};
         run_input(a).page = 1;
       },
       "host call run has invalid output batch boundary 1"},
      {"input slice over output slice",
       [](Application& a) {
         add_host_call(a);
         run_input(a).page_offset = 0xffd;
         run_call(a).outputs = {HostSlice{.page = 5, .size = 4}};
         run_call(a).output_batch_ends = {1};
       },
       "host call run has an invalid slice range"},
      {"slice of the first call over the second call",
       [](Application& a) {
         add_host_call(a);
         run_input(a).page = 1;
         a.host_exchange.calls.push_back(host_call("other", 0));
       },
       "host call run references missing page"},
  };
  expect_cases(kCases);
}

TEST(ValidationTest, HostBatchEnds) {
  // direction is the word placed in the reason text. slice_count is the number of slices the ends
  // must cover.
  struct BatchCase {
    std::vector<std::uint32_t> ends;
    std::size_t slice_count;
    std::string_view direction;
    const char* reason;  // kValid: accepted
  };
  // Ends must each be at least 1, rise strictly, stay within slice_count, and end at slice_count.
  // A boundary that breaks a rule is named: the second 1 in {1, 1}, the 1 in {2, 1}, the 13 over
  // 12 slices. When every boundary is fine but the last falls short, the coverage is reported, for
  // example 2 of 12. No ends over no slices passes.
  const BatchCase kCases[] = {
      {{}, 0, "input", kValid},
      {{1}, 1, "input", kValid},
      {{3}, 3, "output", kValid},
      {{1, 2, 3}, 3, "output", kValid},
      {{}, 1, "input", "host call explicit-batches input batches cover 0 of 1 slices"},
      {{}, 1, "output", "host call explicit-batches output batches cover 0 of 1 slices"},
      {{1, 2}, 12, "output", "host call explicit-batches output batches cover 2 of 12 slices"},
      {{1, 1}, 2, "input", "host call explicit-batches has invalid input batch boundary 1"},
      {{2}, 1, "input", "host call explicit-batches has invalid input batch boundary 2"},
      {{1}, 0, "output", "host call explicit-batches has invalid output batch boundary 1"},
      {{0}, 0, "input", "host call explicit-batches has invalid input batch boundary 0"},
      {{0, 1}, 1, "input", "host call explicit-batches has invalid input batch boundary 0"},
      {{2, 1}, 3, "input", "host call explicit-batches has invalid input batch boundary 1"},
      {{1, 13}, 12, "output", "host call explicit-batches has invalid output batch boundary 13"},
  };
  // The call's name appears in every reason. One invocation keeps the call itself valid.
  const HostCall call = host_call("explicit-batches", 1);
  for (const BatchCase& c : kCases) {
    // Batch cases have no name of their own, so the trace is built from the direction, the ends
    // and the slice count.
    SCOPED_TRACE(testing::Message() << c.direction << " ends " << testing::PrintToString(c.ends)
                                    << " over " << c.slice_count << " slices");
    const Result<void> result = validate_host_batch_ends(call, c.direction, c.ends, c.slice_count);
    if (c.reason == kValid) {
      EXPECT_TRUE(result.has_value()) << result.error();
    } else {
      expect_invalid(result, c.reason);
    }
  }
}

}  // namespace
}  // namespace zor_package
