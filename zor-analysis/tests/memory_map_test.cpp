// Memory maps of small packages worked out by hand (segments with and without zero fill, a slice
// inside a segment and one outside, two slices of one binding on one tile, debug regions on a tile,
// partly outside the window and of no tile, an empty tile, a tile filled to the last byte), the
// layout of one tile, the comparison of two builds, and maps of generated packages checked byte
// by byte and between the model and the view.
#include "zor_package/memory_map.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "result_text.hpp"
#include "zor_package/view.hpp"

namespace zor_package {
namespace {

constexpr std::uint32_t kStart = 0x4c000;
constexpr std::uint32_t kEnd = 0xe8000;
constexpr std::uint32_t kWindow = kEnd - kStart;  // 638,976 bytes

Segment segment(std::uint32_t address, std::uint32_t memory_size, std::uint32_t data_size) {
  return {.address = address, .memory_size = memory_size, .data = Bytes(data_size, 0xab)};
}

Binding binding(std::string name, std::vector<RegionSlice> slices) {
  return {.name = std::move(name), .dtype = "u8", .shape = {}, .slices = std::move(slices)};
}

RegionSlice slice(std::uint32_t tile, std::uint32_t address, std::uint64_t size) {
  return {.tile = tile, .tile_address = address, .file_offset = 0, .size = size};
}

// Tile 0: segment S1 0x4c000..0x4c100 with 0x40 bytes of data (0xc0 zero-filled), S2
// 0x50000..0x50080 all data; input x has a slice inside S1 (0x4c080, 0x40) and one outside any
// segment (0x60000, 0x20); weight w straddles the end of S2 (0x50040..0x500c0: 0x40 in, 0x40 out);
// region "stack" 0x70000..0x70100. Union: 0x100 + 0xc0 + 0x20 + 0x100 = 736 bytes in 4 ranges,
// so 4 gaps, the largest 0x70100..0xe8000.
// Tile 1: no segments; region "boot" 0x4bff0..0x4c010, of which 16 bytes lie in the window.
// Tile 2: one segment filling the window, no data; output y's slice in its last 16 bytes.
// Tile 3: nothing. A region "host" of no tile.
Application hand_package() {
  Application package = Application::create(zor_target::Target::Zor21);
  package.tiles = {{.physical_tile = 0,
                    .segments = {segment(0x50000, 0x80, 0x80), segment(kStart, 0x100, 0x40)}},
                   {.physical_tile = 1},
                   {.physical_tile = 2, .segments = {segment(kStart, kWindow, 0)}},
                   {.physical_tile = 3}};
  package.inputs = {binding("x", {slice(0, 0x4c080, 0x40), slice(0, 0x60000, 0x20)})};
  package.outputs = {binding("y", {slice(2, kEnd - 0x10, 0x10)})};
  package.weights = {binding("w", {slice(0, 0x50040, 0x80)})};
  package.debug_regions = {
      {.physical_tile = 0, .address = 0x70000, .size = 0x100, .name = "stack"},
      {.physical_tile = DebugRegion::kNoTile, .address = 0x1000, .size = 0x10, .name = "host"},
      {.physical_tile = 1, .address = 0x4bff0, .size = 0x20, .name = "boot"}};
  return package;
}

SliceBytes bytes(std::uint64_t slices, std::uint64_t all, std::uint64_t inside) {
  return {.slices = slices, .bytes = all, .inside = inside, .outside = all - inside};
}

// A field added to SliceBytes stops the structured binding from compiling; one left out of its
// description, named twice or out of order shows in its text.
TEST(MemoryMap, TheSliceBytesDescriptionNamesEveryFieldOnceInOrder) {
  [[maybe_unused]] const auto& [slices, bytes, inside, outside] = SliceBytes{};
  static_assert(kFieldCount<SliceBytes> == 4);
  EXPECT_EQ(testing::PrintToString(SliceBytes{1, 2, 3, 4}),
            "SliceBytes { slices: 1, bytes: 2, inside: 3, outside: 4 }");
}

TEST(MemoryMap, TheSegmentAndByteChangeDescriptionsNameEveryFieldOnceInOrder) {
  [[maybe_unused]] const auto& [address, memory_size, initialised, zero_filled] = SegmentMemory{};
  [[maybe_unused]] const auto& [base, next, change, status] = ByteChange{};
  static_assert(kFieldCount<SegmentMemory> == 4);
  static_assert(kFieldCount<ByteChange> == 4);
  EXPECT_EQ(testing::PrintToString(SegmentMemory{1, 2, 3, 4}),
            "SegmentMemory { address: 1, memory_size: 2, initialised: 3, zero_filled: 4 }");
  EXPECT_EQ(testing::PrintToString(ByteChange{1, 2, 1, MemoryChangeStatus::Grew}),
            "ByteChange { base: 1, next: 2, change: 1, status: grew }");
}

TEST(MemoryMap, TilesOfTheHandComputedPackage) {
  auto map = memory_map(hand_package());
  ASSERT_TRUE(map) << render(map);
  EXPECT_EQ(map->window, (zor_target::AddressRange{kStart, kEnd}));
  ASSERT_EQ(map->tiles.size(), 4U);

  const TileMemory& tile0 = map->tiles[0];
  EXPECT_EQ(tile0.segments,
            (std::vector<SegmentMemory>{{kStart, 0x100, 0x40, 0xc0}, {0x50000, 0x80, 0x80, 0}}));
  EXPECT_EQ(tile0.initialised, 0xc0U);
  EXPECT_EQ(tile0.zero_filled, 0xc0U);
  EXPECT_EQ(tile0.bindings, (std::vector<TileBinding>{{0, 2, 0x60, 0x40}, {2, 1, 0x80, 0x40}}));
  EXPECT_EQ(tile0.by_kind[0], bytes(2, 0x60, 0x40));
  EXPECT_EQ(tile0.by_kind[1], SliceBytes{});
  EXPECT_EQ(tile0.by_kind[2], bytes(1, 0x80, 0x40));
  EXPECT_EQ(tile0.regions, (std::vector<RegionMemory>{{"stack", 0, 0x70000, 0x100, 0x100}}));
  EXPECT_EQ(tile0.region_bytes, 0x100U);
  EXPECT_EQ(tile0.used, 736U);
  EXPECT_EQ(tile0.free, kWindow - 736);
  EXPECT_EQ(tile0.gaps, 4U);
  EXPECT_EQ(tile0.largest_gap, kEnd - 0x70100);

  const TileMemory& tile1 = map->tiles[1];
  EXPECT_EQ(tile1.regions, (std::vector<RegionMemory>{{"boot", 1, 0x4bff0, 0x20, 0x10}}));
  EXPECT_EQ(tile1.used, 16U);
  EXPECT_EQ(tile1.gaps, 1U);
  EXPECT_EQ(tile1.largest_gap, kWindow - 16);

  const TileMemory& full = map->tiles[2];
  EXPECT_EQ(full.zero_filled, kWindow);
  EXPECT_EQ(full.by_kind[1], bytes(1, 0x10, 0x10));
  EXPECT_EQ((std::array{full.used, full.free, full.gaps, full.largest_gap}),
            (std::array{kWindow, 0U, 0U, 0U}));

  const TileMemory& empty = map->tiles[3];
  EXPECT_EQ(
      empty,
      (TileMemory{
          .physical_tile = 3, .used = 0, .free = kWindow, .largest_gap = kWindow, .gaps = 1}));
}

TEST(MemoryMap, PackageWideFiguresOfTheHandComputedPackage) {
  auto map = memory_map(hand_package());
  ASSERT_TRUE(map) << render(map);
  EXPECT_EQ(map->by_use, (std::vector<std::uint32_t>{2, 0, 1, 3}));
  EXPECT_EQ(map->histogram, (UseHistogram{3, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
  EXPECT_EQ(map->by_kind,
            (std::array{bytes(2, 0x60, 0x40), bytes(1, 0x10, 0x10), bytes(1, 0x80, 0x40)}));
  EXPECT_EQ(map->initialised, 0xc0U);
  EXPECT_EQ(map->zero_filled, 0xc0U + kWindow);
  EXPECT_EQ(map->region_bytes, 0x120U);
  EXPECT_EQ(map->used, 736U + 16 + kWindow);
  EXPECT_EQ(map->free, 4ULL * kWindow - map->used);
  EXPECT_EQ(map->bindings,
            (std::vector<BindingMemory>{{"x", BindingKind::Input, bytes(2, 0x60, 0x40), 1},
                                        {"y", BindingKind::Output, bytes(1, 0x10, 0x10), 1},
                                        {"w", BindingKind::Weight, bytes(1, 0x80, 0x40), 1}}));
  EXPECT_EQ(map->bindings_by_bytes, (std::vector<std::uint32_t>{2, 0, 1}));
  EXPECT_EQ(map->untiled_regions,
            (std::vector<RegionMemory>{{"host", DebugRegion::kNoTile, 0x1000, 0x10, 0}}));
}

// Two tiles of equal use, the higher numbered first in the package, each with its largest gap
// before its last one. Tile 9: a segment 0x5c000..0xe0000 and region "stack" 0xe4000..kEnd,
// gaps 0x10000 (first) and 0x4000 (last). Tile 4: a segment kStart..0x4d000 and weight w
// 0x60000..0xe7000 outside it, gaps 0x13000 (first) and 0x1000 (last). Both use 0x88000 bytes.
TEST(MemoryMap, LargestGapAnywhereAndEqualUseByTileNumber) {
  Application package = Application::create(zor_target::Target::Zor21);
  package.tiles = {{.physical_tile = 9, .segments = {segment(0x5c000, 0x84000, 0)}},
                   {.physical_tile = 4, .segments = {segment(kStart, 0x1000, 0)}}};
  package.weights = {binding("w", {slice(4, 0x60000, 0x87000)})};
  package.debug_regions = {
      {.physical_tile = 9, .address = 0xe4000, .size = 0x4000, .name = "stack"}};
  auto map = memory_map(package);
  ASSERT_TRUE(map) << render(map);
  ASSERT_EQ(map->tiles.size(), 2U);
  EXPECT_EQ((std::array{map->tiles[0].used, map->tiles[0].gaps, map->tiles[0].largest_gap}),
            (std::array{0x88000U, 2U, 0x10000U}));
  EXPECT_EQ((std::array{map->tiles[1].used, map->tiles[1].gaps, map->tiles[1].largest_gap}),
            (std::array{0x88000U, 2U, 0x13000U}));
  EXPECT_EQ(map->by_use, (std::vector<std::uint32_t>{1, 0})) << "tile 4 before tile 9";
}

TEST(MemoryMap, AnInvalidModelFailsWithValidationsError) {
  Application package = hand_package();
  package.weights[0].slices[0].tile = 9;
  auto map = memory_map(package);
  ASSERT_FALSE(map);
  EXPECT_TRUE(map.error().is_invalid("binding w references invalid tile memory")) << map.error();
  EXPECT_FALSE(tile_layout(package, 0));
}

TEST(MemoryMap, LayoutOfOneTileInAddressOrder) {
  auto layout = tile_layout(hand_package(), 0);
  ASSERT_TRUE(layout) << render(layout);
  using U = MemoryUse;
  EXPECT_EQ(*layout, (std::vector<LayoutEntry>{
                         {kStart, 0x4c100, U::Segment, "", 0x40},
                         {0x4c080, 0x4c0c0, U::Input, "x", 0},
                         {0x4c100, 0x50000, U::Free, "", 0},
                         {0x50000, 0x50080, U::Segment, "", 0x80},
                         {0x50040, 0x500c0, U::Weight, "w", 0},
                         {0x500c0, 0x60000, U::Free, "", 0},
                         {0x60000, 0x60020, U::Input, "x", 0},
                         {0x60020, 0x70000, U::Free, "", 0},
                         {0x70000, 0x70100, U::Region, "stack", 0},
                         {0x70100, kEnd, U::Free, "", 0},
                     }));
  auto boot = tile_layout(hand_package(), 1);
  ASSERT_TRUE(boot);
  EXPECT_EQ(*boot, (std::vector<LayoutEntry>{{0x4bff0, 0x4c010, U::Region, "boot", 0},
                                             {0x4c010, kEnd, U::Free, "", 0}}));
  auto unknown = tile_layout(hand_package(), 7);
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().is_invalid("unknown tile 7"));
}

// --- Comparison ----------------------------------------------------------------------------------

// Base: tiles 0 to 2. "held" (input, tile 0, 16 bytes); "grew" (weight, tile 0, 16 -> 48);
// "shrank" (weight, tile 1, 64 -> 32); "moved" (output, 16 bytes, tile 1 -> tile 2); "vanished"
// (input, tile 2, 32); next only: "appeared" (weight, tile 0, 24) and tile 3, empty. Regions:
// "stack" on tile 0, 256 -> 512; "heap" on tile 1, 64 both sides.
// Use of tile 0: 16 + 16 + 256 = 288 -> 16 + 48 + 24 + 512 = 600 (+312); tile 1: 64 + 16 + 64 =
// 144 -> 32 + 64 = 96 (-48); tile 2: 32 -> 16 (-16).
struct Builds {
  Application base = Application::create(zor_target::Target::Zor21);
  Application next = Application::create(zor_target::Target::Zor21);

  Builds() {
    base.tiles = {{.physical_tile = 0}, {.physical_tile = 1}, {.physical_tile = 2}};
    next.tiles = {
        {.physical_tile = 0}, {.physical_tile = 1}, {.physical_tile = 2}, {.physical_tile = 3}};
    base.inputs = {binding("held", {slice(0, 0x4c000, 16)}),
                   binding("vanished", {slice(2, 0x4f000, 32)})};
    next.inputs = {binding("held", {slice(0, 0x4c000, 16)})};
    base.outputs = {binding("moved", {slice(1, 0x4e000, 16)})};
    next.outputs = {binding("moved", {slice(2, 0x4e000, 16)})};
    base.weights = {binding("grew", {slice(0, 0x4d000, 16)}),
                    binding("shrank", {slice(1, 0x4c000, 64)})};
    next.weights = {binding("grew", {slice(0, 0x4d000, 48)}),
                    binding("shrank", {slice(1, 0x4c000, 32)}),
                    binding("appeared", {slice(0, 0x50000, 24)})};
    base.debug_regions = {{.physical_tile = 0, .address = 0x60000, .size = 256, .name = "stack"},
                          {.physical_tile = 1, .address = 0x60000, .size = 64, .name = "heap"}};
    next.debug_regions = {{.physical_tile = 0, .address = 0x60000, .size = 512, .name = "stack"},
                          {.physical_tile = 1, .address = 0x60000, .size = 64, .name = "heap"}};
  }

  [[nodiscard]] MemoryComparison compare() const {
    auto before = memory_map(base);
    auto after = memory_map(next);
    EXPECT_TRUE(before && after);
    auto comparison = compare_memory(*before, *after);
    EXPECT_TRUE(comparison);
    return *comparison;
  }
};

using S = MemoryChangeStatus;

TEST(MemoryComparison, TilesFullestAndTotal) {
  MemoryComparison comparison = Builds().compare();
  EXPECT_EQ(comparison.base_window, kWindow);
  EXPECT_EQ(comparison.base_fullest, (FullestTile{0, 288, kWindow - 288}));
  EXPECT_EQ(comparison.next_fullest, (FullestTile{0, 600, kWindow - 600}));
  EXPECT_EQ(comparison.used, (ByteChange{464, 712, 248, S::Grew}));
  EXPECT_EQ(comparison.tiles, (std::vector<TileMemoryChange>{
                                  {0, {288, 600, 312, S::Grew}, kWindow - 288, kWindow - 600},
                                  {1, {144, 96, -48, S::Shrank}, kWindow - 144, kWindow - 96},
                                  {2, {32, 16, -16, S::Shrank}, kWindow - 32, kWindow - 16},
                                  {3, {0, 0, 0, S::Appeared}, 0, kWindow},
                              }));
}

TEST(MemoryComparison, BindingsGrewShrankMovedAppearedVanishedHeld) {
  MemoryComparison comparison = Builds().compare();
  EXPECT_EQ(comparison.bindings,
            (std::vector<BindingMemoryChange>{
                {"grew", BindingKind::Weight, {16, 48, 32, S::Grew}, 1, 1, true},
                {"shrank", BindingKind::Weight, {64, 32, -32, S::Shrank}, 1, 1, true},
                {"vanished", BindingKind::Input, {32, 0, -32, S::Vanished}, 1, 0, false},
                {"appeared", BindingKind::Weight, {0, 24, 24, S::Appeared}, 0, 1, false},
                {"moved", BindingKind::Output, {16, 16, 0, S::Moved}, 1, 1, true},
                {"held", BindingKind::Input, {16, 16, 0, S::Held}, 1, 1, false},
            }));
  EXPECT_EQ(comparison.regions, (std::vector<RegionMemoryChange>{
                                    {"stack", 0, {256, 512, 256, S::Grew}},
                                    {"heap", 1, {64, 64, 0, S::Held}},
                                }));
}

TEST(MemoryComparison, AMapComparedWithItselfHoldsEverywhere) {
  auto map = memory_map(hand_package());
  ASSERT_TRUE(map);
  auto comparison = compare_memory(*map, *map);
  ASSERT_TRUE(comparison);
  for (const TileMemoryChange& tile : comparison->tiles) {
    EXPECT_EQ(tile.used.status, S::Held) << tile;
  }
  for (const BindingMemoryChange& binding : comparison->bindings) {
    EXPECT_EQ(binding.bytes.status, S::Held) << binding;
  }
  EXPECT_EQ(comparison->regions.size(), 3U);
}

// --- Generated packages --------------------------------------------------------------------------

// `prefix` then `number`. (Not "b" + std::to_string(n): GCC 12 at -O3 reports a false overlap
// in that concatenation.)
std::string numbered(std::string prefix, std::size_t number) {
  prefix += std::to_string(number);
  return prefix;
}

// A package of `tiles` tiles with random segments (in ascending addresses, with gaps), slices
// anywhere in the window (overlapping segments, each other or nothing) and regions, some partly
// outside the window and some of no tile.
Application generated(std::uint32_t seed, std::uint32_t tiles) {
  std::mt19937 random(seed);
  auto between = [&](std::uint32_t low, std::uint32_t high) {
    return std::uniform_int_distribution<std::uint32_t>(low, high)(random);
  };
  Application package = Application::create(zor_target::Target::Zor21);
  for (std::uint32_t t = 0; t < tiles; ++t) {
    TileImage tile{.physical_tile = t * 3 + between(0, 2)};
    std::uint32_t address = kStart;
    for (std::uint32_t s = between(0, 6); s > 0 && address < kEnd - 0x2000; --s) {
      address += between(0, 0x1000);
      const std::uint32_t size = between(0, std::min<std::uint32_t>(0x8000, kEnd - address));
      tile.segments.push_back(segment(address, size, between(0, size)));
      address += size;
    }
    package.tiles.push_back(std::move(tile));
  }
  auto random_slice = [&] {
    const std::uint32_t size = between(1, 0x3000);
    return slice(package.tiles[between(0, tiles - 1)].physical_tile, between(kStart, kEnd - size),
                 size);
  };
  for (auto* list : {&package.inputs, &package.outputs, &package.weights}) {
    for (std::uint32_t b = between(0, 5); b > 0; --b) {
      const std::size_t made_before =
          package.inputs.size() + package.outputs.size() + package.weights.size();
      Binding made = binding(numbered("b", made_before), {});
      for (std::uint32_t s = between(0, 12); s > 0; --s) {
        made.slices.push_back(random_slice());
      }
      list->push_back(std::move(made));
    }
  }
  for (std::uint32_t r = between(0, 8); r > 0; --r) {
    const bool untiled = between(0, 4) == 0;
    package.debug_regions.push_back(
        {.physical_tile =
             untiled ? DebugRegion::kNoTile : package.tiles[between(0, tiles - 1)].physical_tile,
         .address = between(kStart - 0x100, kEnd),
         .size = between(1, 0x2000),
         .name = numbered("r", r)});
  }
  return package;
}

// The used bytes of every tile of `package`, counted byte by byte.
std::vector<std::uint32_t> used_bytes_by_brute_force(const Application& package) {
  std::vector<std::uint32_t> used;
  for (const TileImage& tile : package.tiles) {
    std::vector<bool> taken(kWindow, false);
    auto take = [&](std::uint64_t start, std::uint64_t size) {
      for (std::uint64_t a = start; a < start + size; ++a) {
        if (a >= kStart && a < kEnd) {
          taken[a - kStart] = true;
        }
      }
    };
    for (const Segment& s : tile.segments) {
      take(s.address, s.memory_size);
    }
    for (const auto* list : {&package.inputs, &package.outputs, &package.weights}) {
      for (const Binding& b : *list) {
        for (const RegionSlice& s : b.slices) {
          if (s.tile == tile.physical_tile) {
            take(s.tile_address, s.size);
          }
        }
      }
    }
    for (const DebugRegion& r : package.debug_regions) {
      if (r.physical_tile == tile.physical_tile) {
        take(r.address, r.size);
      }
    }
    used.push_back(static_cast<std::uint32_t>(std::count(taken.begin(), taken.end(), true)));
  }
  return used;
}

TEST(MemoryMap, GeneratedPackagesAgreeWithBruteForceAndTheView) {
  for (std::uint32_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const Application package = generated(seed, 1 + seed % 5);
    ASSERT_TRUE(package.validate()) << package.validate().error();
    auto map = memory_map(package);
    ASSERT_TRUE(map) << render(map);
    std::vector<std::uint32_t> used;
    for (const TileMemory& tile : map->tiles) {
      used.push_back(tile.used);
      EXPECT_EQ(tile.used + tile.free, kWindow);
      for (const TileBinding& b : tile.bindings) {
        EXPECT_LE(b.inside, b.bytes);
      }
    }
    EXPECT_EQ(used, used_bytes_by_brute_force(package));

    Bytes bytes;
    ASSERT_TRUE(package.write(bytes));
    auto view = PackageView::open(bytes);
    ASSERT_TRUE(view) << view.error();
    auto from_view = memory_map(*view);
    ASSERT_TRUE(from_view) << render(from_view);
    EXPECT_EQ(*from_view, *map);
    for (const TileImage& tile : package.tiles) {
      EXPECT_EQ(render(tile_layout(*view, tile.physical_tile)),
                render(tile_layout(package, tile.physical_tile)));
    }
  }
}

// The writer puts segment data after every record, so the pages of the data can be made
// unreadable: a map or a layout that read a byte of it would end the test with SIGSEGV.
TEST(MemoryMap, AViewsMapReadsNoSegmentData) {
  const Application package = generated(7, 4);
  Bytes bytes;
  ASSERT_TRUE(package.write(bytes));
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t length = (bytes.size() + page - 1) / page * page;
  void* mapped = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  auto* memory = static_cast<std::uint8_t*>(mapped);
  std::memcpy(memory, bytes.data(), bytes.size());
  auto view = PackageView::open(std::span<const std::uint8_t>(memory, bytes.size()));
  ASSERT_TRUE(view) << view.error();
  const std::uint8_t* first_data = memory + bytes.size();
  for (const TileView& tile : view->tiles()) {
    for (const SegmentView& segment : tile.segments) {
      if (!segment.data.empty()) {
        first_data = std::min(first_data, segment.data.data());
      }
    }
  }
  const std::size_t locked =
      (static_cast<std::size_t>(first_data - memory) + page - 1) / page * page;
  ASSERT_LT(locked, length) << "the package has too little segment data to lock a page of it";
  ASSERT_EQ(mprotect(memory + locked, length - locked, PROT_NONE), 0);
  auto map = memory_map(*view);
  auto layout = tile_layout(*view, view->tiles()[0].physical_tile);
  ASSERT_EQ(mprotect(memory + locked, length - locked, PROT_READ), 0);
  ASSERT_TRUE(map && layout);
  EXPECT_EQ(*map, *memory_map(package));
  munmap(mapped, length);
}

}  // namespace
}  // namespace zor_package
