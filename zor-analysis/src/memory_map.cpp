// The memory map of a package, built by one implementation over the model and the view, and the
// layout of one tile in address order.
#include "zor_package/memory_map.hpp"

#include <algorithm>
#include <limits>
#include <ostream>
#include <span>
#include <string_view>
#include <utility>

#include "boundary.hpp"
#include "parallel.hpp"
#include "reason.hpp"
#include "render.hpp"

namespace zor_package {
namespace {

// Marks a tile number with no position: it fills the unused slots of the direct table and is what
// find returns for an absent number. It also marks regions that were not placed on any tile.
constexpr std::uint32_t kNoIndex = std::numeric_limits<std::uint32_t>::max();

// The lists of a package that the map reads, from a model or a view alike: the fields that a
// TileImage and a TileView share are all it uses of a tile, and of a segment only the length of
// its data, never the bytes.
template <class Tile>
struct PackageLists {
  // The address range that all coverage, free space and gaps are measured against. It is taken
  // from the target's tile memory.
  zor_target::AddressRange window;
  std::span<const Tile> tiles;
  // The order is inputs, outputs, weights, as lists_of fills it. Binding numbers in the map count
  // through the kinds in this same order.
  std::array<std::span<const Binding>, kBindingKinds> bindings;  // indexed by BindingKind
  std::span<const DebugRegion> regions;
};

// The spans refer into the package, so the package must outlive the lists and anything built over
// them.
PackageLists<TileImage> lists_of(const Application& package) {
  return {package.target.tile_memory(),
          package.tiles,
          {package.inputs, package.outputs, package.weights},
          package.debug_regions};
}

PackageLists<TileView> lists_of(const PackageView& package) {
  return {package.target().tile_memory(),
          package.tiles(),
          {package.inputs(), package.outputs(), package.weights()},
          package.debug_regions()};
}

// Finds a tile's position in the package from its number: by a table when the numbers are dense,
// as a compiler numbers tiles, and by binary search otherwise.
class TileIndex {
 public:
  // Example: 100 tiles numbered 0 to 99 give highest 99, which is below 4*100+1024 = 1424, so a
  // 100-entry table is used. Ten tiles numbered up to 1,000,000 fall back to sorted pairs. The
  // 64-bit arithmetic keeps 4*size from overflowing. With no tiles, highest stays 0 and the table
  // is one kNoIndex slot.
  template <class Tile>
  explicit TileIndex(std::span<const Tile> tiles) {
    std::uint32_t highest = 0;
    for (const Tile& tile : tiles) {
      highest = std::max(highest, tile.physical_tile);
    }
    if (std::uint64_t{highest} < 4 * std::uint64_t{tiles.size()} + 1024) {
      direct_.assign(std::size_t{highest} + 1, kNoIndex);
      for (std::size_t i = 0; i < tiles.size(); ++i) {
        // If two tiles share a number, the later position overwrites the earlier one here. In the
        // sorted form, lower_bound returns the lower position.
        direct_[tiles[i].physical_tile] = static_cast<std::uint32_t>(i);
      }
      return;
    }
    sorted_.reserve(tiles.size());
    for (std::size_t i = 0; i < tiles.size(); ++i) {
      sorted_.emplace_back(tiles[i].physical_tile, static_cast<std::uint32_t>(i));
    }
    std::ranges::sort(sorted_);
  }

  // The position of tile `physical_tile`, or kNoIndex.
  [[nodiscard]] std::uint32_t find(std::uint32_t physical_tile) const {
    // sorted_ is filled only when the table was rejected, so an empty sorted_ means the direct
    // table is in use.
    if (!sorted_.empty()) {
      // {physical_tile, 0} is the smallest pair with that number, so lower_bound lands on its
      // first entry, if there is one.
      auto found = std::ranges::lower_bound(sorted_, std::pair{physical_tile, 0U});
      return found != sorted_.end() && found->first == physical_tile ? found->second : kNoIndex;
    }
    return physical_tile < direct_.size() ? direct_[physical_tile] : kNoIndex;
  }

 private:
  std::vector<std::uint32_t> direct_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> sorted_;
};

// A range [start, end) of tile addresses as one integer, so that sorting orders by start, then by
// end.
using Interval = std::uint64_t;

// Example: [0x100, 0x180) becomes 0x00000100'00000180. Comparing these integers therefore compares
// starts first and ends second.
Interval interval(std::uint32_t start, std::uint32_t end) {
  return (std::uint64_t{start} << 32) | end;
}
std::uint32_t start_of(Interval range) { return static_cast<std::uint32_t>(range >> 32); }
std::uint32_t end_of(Interval range) { return static_cast<std::uint32_t>(range); }

// The part of [start, end) inside `window`, as an empty range when there is none.
std::pair<std::uint32_t, std::uint32_t> clipped(std::uint32_t start, std::uint32_t end,
                                                zor_target::AddressRange window) {
  // Example: with window [0x1000, 0x2000), the range [0x800, 0x1800) clips to [0x1000, 0x1800).
  // The range [0x2400, 0x2800) gives from 0x2400 and to 0x2000, so the empty pair (0x2400, 0x2400)
  // is returned and to - from is 0.
  const std::uint32_t from = std::max(start, window.start);
  const std::uint32_t to = std::min(end, window.end);
  return from < to ? std::pair{from, to} : std::pair{from, from};
}

// How the union of some ranges covers the window.
struct Coverage {
  // Bytes of the window covered at least once by the union. Overlaps are counted once.
  std::uint32_t used = 0;
  std::uint32_t largest_gap = 0;
  std::uint32_t gaps = 0;
};

// Sorts `ranges`, which all lie within `window`, and sweeps over them once.
Coverage cover(std::vector<Interval>& ranges, zor_target::AddressRange window) {
  // Example: window [0, 100) with ranges [10,30), [20,40), [60,70). First a gap of 10, and 20
  // bytes are used. Then 10 more bytes (30 to 40). Then a gap of 20 and 10 more bytes, and a final
  // gap of 30. The result is used 40, gaps 3, largest_gap 30.
  std::ranges::sort(ranges);
  Coverage coverage;
  std::uint32_t covered_to = window.start;
  auto gap = [&](std::uint32_t length) {
    ++coverage.gaps;
    coverage.largest_gap = std::max(coverage.largest_gap, length);
  };
  for (Interval range : ranges) {
    if (start_of(range) > covered_to) {
      gap(start_of(range) - covered_to);
    }
    if (end_of(range) > covered_to) {
      // Only the part past covered_to is added, so bytes shared with earlier ranges are not
      // counted twice. A range wholly inside the covered part adds nothing.
      coverage.used += end_of(range) - std::max(start_of(range), covered_to);
      covered_to = end_of(range);
    }
  }
  if (window.end > covered_to) {
    gap(window.end - covered_to);
  }
  return coverage;
}

// The bytes of [start, end) that lie inside the ranges `segments`, which are sorted and do not
// overlap.
std::uint64_t bytes_inside(std::span<const Interval> segments, std::uint32_t start,
                           std::uint32_t end) {
  // Sorted, non-overlapping segments have increasing ends, so this finds the first segment ending
  // after start. The loop then stops at the first segment starting at or after end.
  auto first = std::ranges::partition_point(
      segments, [&](Interval segment) { return end_of(segment) <= start; });
  std::uint64_t inside = 0;
  for (auto it = first; it != segments.end() && start_of(*it) < end; ++it) {
    // Example: segments [0,64) and [128,256) with slice [32,160) give 64-32 = 32 plus 160-128 =
    // 32, so 64 bytes inside. Every term is positive, because each visited segment overlaps
    // [start, end).
    inside += std::min(end, end_of(*it)) - std::max(start, start_of(*it));
  }
  return inside;
}

// outside is derived as size - inside. inside comes from bytes_inside over the same slice, so it
// never exceeds size there.
void add_slice(SliceBytes& total, std::uint64_t size, std::uint64_t inside) {
  ++total.slices;
  total.bytes += size;
  total.inside += inside;
  total.outside += size - inside;
}

void add(SliceBytes& total, const SliceBytes& part) {
  total.slices += part.slices;
  total.bytes += part.bytes;
  total.inside += part.inside;
  total.outside += part.outside;
}

// in_window is the clipped length. Example: a region at 0x1F00 of size 0x200, in a window ending
// at 0x2000, gets in_window 0x100.
RegionMemory region_memory(const DebugRegion& region, zor_target::AddressRange window) {
  // Validation keeps address + size within 32 bits.
  auto [from, to] = clipped(region.address, region.address + region.size, window);
  return {region.name, region.physical_tile, region.address, region.size, to - from};
}

// A slice placed on its tile; validation keeps a slice's size and end within 32 bits.
struct Placed {
  // Counts bindings across kinds in the order list_bindings appends them, so it indexes
  // map_.bindings directly.
  std::uint32_t binding = 0;  // index into MemoryMap::bindings
  std::uint32_t address = 0;
  std::uint32_t size = 0;
};

// Builds one map, then moves it out, so each builder is used for a single build. lists_ is held by
// reference, so the lists must outlive it.
template <class Tile>
class MapBuilder {
 public:
  explicit MapBuilder(const PackageLists<Tile>& lists)
      : lists_(lists), index_(lists.tiles), window_(lists.window) {}

  // The order matters. map_.bindings must be listed before measuring, because add_slices reads
  // each binding's kind from it. Slices and regions must be placed before tiles are measured.
  // Ranking needs the binding totals that add_to_totals sums.
  Result<MemoryMap> build() {
    map_.window = window_;
    if (auto listed = list_bindings(); !listed) {
      return std::unexpected(std::move(listed.error()));
    }
    place_slices();
    place_regions();
    // Each tile is measured on its own, in parallel; the totals are added in tile order.
    map_.tiles.resize(lists_.tiles.size());
    // measure_tile is const, keeps its ranges in a local Scratch and writes only tile i. The
    // builder state it reads is finished by this point.
    parallel::for_each(map_.tiles.size(), [&](std::size_t i) { map_.tiles[i] = measure_tile(i); });
    for (const TileMemory& tile : map_.tiles) {
      add_to_totals(tile);
    }
    rank();
    return std::move(map_);
  }

 private:
  // Appends one entry per binding in kind order. A binding's position in this list is the number
  // that for_each_slice gives it.
  Result<void> list_bindings() {
    for (std::size_t kind = 0; kind < kBindingKinds; ++kind) {
      for (const Binding& binding : lists_.bindings[kind]) {
        // A tile's count of a binding's slices is 32 bits wide.
        if (binding.slices.size() > std::numeric_limits<std::uint32_t>::max()) {
          return std::unexpected(
              reason::invalid("binding ", binding.name, " has too many slices to map"));
        }
        map_.bindings.push_back({.name = binding.name, .kind = static_cast<BindingKind>(kind)});
      }
    }
    return {};
  }

  // Every slice under its tile, in binding order, by one counting pass: tile i's slices are
  // slices_[slice_starts_[i]] up to slices_[slice_starts_[i + 1]].
  void place_slices() {
    // A counting sort by tile. Example: 3 tiles holding 2, 0 and 1 slices give counts [0,2,0,1],
    // which become [0,2,2,3] after the prefix sums. Tile 0 then owns slots 0 and 1, tile 1 owns
    // none, and tile 2 owns slot 2.
    slice_starts_.assign(lists_.tiles.size() + 1, 0);
    for_each_slice([&](std::uint32_t tile, const Placed&) { ++slice_starts_[tile + 1]; });
    for (std::size_t i = 1; i < slice_starts_.size(); ++i) {
      slice_starts_[i] += slice_starts_[i - 1];
    }
    slices_.resize(slice_starts_.back());
    // Holds one write cursor per tile, starting at that tile's first slot.
    std::vector<std::size_t> next(slice_starts_.begin(), slice_starts_.end() - 1);
    // The second pass visits slices in the same order as the first. Each tile's slices therefore
    // stay grouped by rising binding number, which add_slices relies on to merge a binding's
    // slices.
    for_each_slice(
        [&](std::uint32_t tile, const Placed& placed) { slices_[next[tile]++] = placed; });
  }

  template <class Visit>
  void for_each_slice(Visit visit) const {
    std::uint32_t binding = 0;
    for (std::size_t kind = 0; kind < kBindingKinds; ++kind) {
      for (const Binding& source : lists_.bindings[kind]) {
        for (const RegionSlice& slice : source.slices) {
          // A validated package places every slice on one of its tiles.
          const std::uint32_t tile = index_.find(slice.tile);
          if (tile != kNoIndex) {
            visit(tile,
                  Placed{binding, slice.tile_address, static_cast<std::uint32_t>(slice.size)});
          }
        }
        // The counter advances for every binding, even one whose slices were all skipped, so
        // numbers stay aligned with map_.bindings.
        ++binding;
      }
    }
  }

  // The same counting sort as place_slices, with one difference. Regions without a tile go to
  // untiled_regions, and regions whose tile is not found are dropped. regions_ points into
  // lists_.regions, in list order within each tile.
  void place_regions() {
    region_starts_.assign(lists_.tiles.size() + 1, 0);
    std::vector<std::uint32_t> tile_of(lists_.regions.size(), kNoIndex);
    for (std::size_t r = 0; r < lists_.regions.size(); ++r) {
      const DebugRegion& region = lists_.regions[r];
      if (region.physical_tile == DebugRegion::kNoTile) {
        map_.untiled_regions.push_back(region_memory(region, window_));
        continue;
      }
      tile_of[r] = index_.find(region.physical_tile);
      if (tile_of[r] != kNoIndex) {
        ++region_starts_[tile_of[r] + 1];
      }
    }
    for (std::size_t i = 1; i < region_starts_.size(); ++i) {
      region_starts_[i] += region_starts_[i - 1];
    }
    regions_.resize(region_starts_.back());
    std::vector<std::size_t> next(region_starts_.begin(), region_starts_.end() - 1);
    for (std::size_t r = 0; r < lists_.regions.size(); ++r) {
      if (tile_of[r] != kNoIndex) {
        regions_[next[tile_of[r]]++] = &lists_.regions[r];
      }
    }
  }

  // The ranges of one tile, for its coverage: kept apart for each tile measured at once.
  struct Scratch {
    std::vector<Interval> ranges;
    std::vector<Interval> segment_ranges;  // the non-empty segments, sorted
  };

  // segment_ranges is copied before add_slices runs, while scratch.ranges still holds only
  // segments. bytes_inside must see segments alone. Coverage then takes the union of segments,
  // slices not wholly inside segments, and the in-window parts of regions.
  [[nodiscard]] TileMemory measure_tile(std::size_t index) const {
    const Tile& source = lists_.tiles[index];
    TileMemory tile{.physical_tile = source.physical_tile};
    Scratch scratch;
    add_segments(source, tile, scratch);
    scratch.segment_ranges.assign(scratch.ranges.begin(), scratch.ranges.end());
    std::ranges::sort(scratch.segment_ranges);
    add_slices(index, tile, scratch);
    add_regions(index, tile, scratch);
    const Coverage coverage = cover(scratch.ranges, window_);
    tile.used = coverage.used;
    // Example: a window of 0x10000 bytes with 0x4000 used leaves 0xC000 free. Bytes outside the
    // window never count.
    tile.free = window_.size() - coverage.used;
    tile.largest_gap = coverage.largest_gap;
    tile.gaps = coverage.gaps;
    return tile;
  }

  // Within a tile, each binding has at most one TileBinding, because slices arrive grouped by
  // binding. binding.tiles therefore counts the distinct tiles holding its slices.
  void add_to_totals(const TileMemory& tile) {
    map_.initialised += tile.initialised;
    map_.zero_filled += tile.zero_filled;
    map_.region_bytes += tile.region_bytes;
    map_.used += tile.used;
    map_.free += tile.free;
    for (const TileBinding& on_tile : tile.bindings) {
      BindingMemory& binding = map_.bindings[on_tile.binding];
      ++binding.tiles;
      add(binding.bytes, on_tile.totals());
    }
    for (std::size_t kind = 0; kind < kBindingKinds; ++kind) {
      add(map_.by_kind[kind], tile.by_kind[kind]);
    }
  }

  // Example: memory_size 0x100 with 0x40 bytes of data gives 0x40 initialised and 0xC0
  // zero-filled. A zero-size segment is listed but adds no range. scratch.ranges stays in source
  // order until it is sorted later.
  static void add_segments(const Tile& source, TileMemory& tile, Scratch& scratch) {
    tile.segments.reserve(source.segments.size());
    for (const auto& segment : source.segments) {
      // Validation keeps the data within the memory size and the end within the window.
      const auto initialised = static_cast<std::uint32_t>(
          std::min<std::size_t>(segment.data.size(), segment.memory_size));
      tile.segments.push_back(
          {segment.address, segment.memory_size, initialised, segment.memory_size - initialised});
      tile.initialised += initialised;
      tile.zero_filled += segment.memory_size - initialised;
      if (segment.memory_size != 0) {
        scratch.ranges.push_back(interval(segment.address, segment.address + segment.memory_size));
      }
    }
    // The tile's segment list is ordered by address, then by size, independent of source order.
    std::ranges::sort(tile.segments, {}, [](const SegmentMemory& s) {
      return std::pair{s.address, s.memory_size};
    });
  }

  void add_slices(std::size_t index, TileMemory& tile, Scratch& scratch) const {
    // Nearly every binding has a slice on every tile: as many entries as slices, at most.
    tile.bindings.reserve(slice_starts_[index + 1] - slice_starts_[index]);
    for (std::size_t s = slice_starts_[index]; s < slice_starts_[index + 1]; ++s) {
      const Placed& placed = slices_[s];
      const std::uint32_t end = placed.address + placed.size;
      const std::uint64_t inside = bytes_inside(scratch.segment_ranges, placed.address, end);
      // A new entry starts only when the binding changes, so consecutive slices of one binding add
      // up into a single TileBinding.
      if (tile.bindings.empty() || tile.bindings.back().binding != placed.binding) {
        tile.bindings.push_back({.binding = placed.binding});
      }
      TileBinding& on_tile = tile.bindings.back();
      ++on_tile.slices;
      on_tile.bytes += placed.size;
      on_tile.inside += inside;
      const BindingKind kind = map_.bindings[placed.binding].kind;
      add_slice(tile.by_kind[static_cast<std::size_t>(kind)], placed.size, inside);
      // A slice wholly inside segments adds nothing to their union, and most slices are: leaving
      // them out keeps the ranges to sort few.
      if (inside != placed.size) {
        scratch.ranges.push_back(interval(placed.address, end));
      }
    }
  }

  // The pushed range is exactly the clipped one: it starts at the later of the region's address
  // and the window start, and runs for in_window bytes.
  void add_regions(std::size_t index, TileMemory& tile, Scratch& scratch) const {
    tile.regions.reserve(region_starts_[index + 1] - region_starts_[index]);
    for (std::size_t r = region_starts_[index]; r < region_starts_[index + 1]; ++r) {
      RegionMemory& region = tile.regions.emplace_back(region_memory(*regions_[r], window_));
      // region_bytes counts a region's full size, including any part outside the window, whereas
      // coverage uses only in_window.
      tile.region_bytes += region.size;
      if (region.in_window != 0) {
        const std::uint32_t start = std::max(region.address, window_.start);
        scratch.ranges.push_back(interval(start, start + region.in_window));
      }
    }
  }

  // The bucket is used*10/window size, so 0x8000 used of 0x10000 lands in bucket 5. A full tile
  // gives 10, which the min clamps to the last bucket. A zero-size window puts every tile in
  // bucket 0.
  void rank() {
    const std::vector<TileMemory>& tiles = map_.tiles;
    map_.by_use.resize(tiles.size());
    for (std::size_t i = 0; i < tiles.size(); ++i) {
      map_.by_use[i] = static_cast<std::uint32_t>(i);
      const std::uint64_t tenth =
          window_.size() == 0 ? 0 : std::uint64_t{tiles[i].used} * 10 / window_.size();
      ++map_.histogram[std::min<std::uint64_t>(tenth, map_.histogram.size() - 1)];
    }
    // Tiles are ordered by most used bytes, then by lower tile number, then by position. The order
    // is total, so the result does not depend on how the sort treats equal elements.
    std::ranges::sort(map_.by_use, [&](std::uint32_t a, std::uint32_t b) {
      if (tiles[a].used != tiles[b].used) {
        return tiles[a].used > tiles[b].used;
      }
      return tiles[a].physical_tile != tiles[b].physical_tile
                 ? tiles[a].physical_tile < tiles[b].physical_tile
                 : a < b;
    });
    const std::vector<BindingMemory>& bindings = map_.bindings;
    map_.bindings_by_bytes.resize(bindings.size());
    for (std::size_t i = 0; i < bindings.size(); ++i) {
      map_.bindings_by_bytes[i] = static_cast<std::uint32_t>(i);
    }
    // Bindings are ordered by most total bytes, then by name, then by position. This is also a
    // total order.
    std::ranges::sort(map_.bindings_by_bytes, [&](std::uint32_t a, std::uint32_t b) {
      if (bindings[a].bytes.bytes != bindings[b].bytes.bytes) {
        return bindings[a].bytes.bytes > bindings[b].bytes.bytes;
      }
      return bindings[a].name != bindings[b].name ? bindings[a].name < bindings[b].name : a < b;
    });
  }

  // A reference, not a copy: the builder must not outlive the lists it was made from.
  const PackageLists<Tile>& lists_;
  TileIndex index_;
  zor_target::AddressRange window_;
  MemoryMap map_;
  // Holds tiles.size() + 1 entries once place_slices has run. Entry i is the first slot of tile i
  // in slices_.
  std::vector<std::size_t> slice_starts_;
  std::vector<Placed> slices_;
  // Works like slice_starts_, but for regions_.
  std::vector<std::size_t> region_starts_;
  std::vector<const DebugRegion*> regions_;
};

template <class Tile>
Result<MemoryMap> map_of(const PackageLists<Tile>& lists) {
  // The builder is a temporary inside the lambda, so its reference to lists lasts only for this
  // call.
  return guarded([&]() -> Result<MemoryMap> { return MapBuilder<Tile>(lists).build(); });
}

// --- One tile in address order ------------------------------------------------------------------

std::uint32_t use_rank(MemoryUse use) { return static_cast<std::uint32_t>(use); }

// The tile is found by a linear search that takes the first match. The slices and regions of the
// chosen tile are then matched directly by number, not through TileIndex. Entries keep their full,
// unclipped ranges. Only the computation of free gaps uses ranges clipped to the window.
template <class Tile>
Result<std::vector<LayoutEntry>> layout_of(const PackageLists<Tile>& lists,
                                           std::uint32_t physical_tile) {
  auto tile = std::ranges::find(lists.tiles, physical_tile, &Tile::physical_tile);
  if (tile == lists.tiles.end()) {
    return std::unexpected(reason::invalid("unknown tile ", physical_tile));
  }
  return guarded([&]() -> Result<std::vector<LayoutEntry>> {
    std::vector<LayoutEntry> entries;
    for (const auto& segment : tile->segments) {
      // Computed the same way as in add_segments, so layout and map agree on initialised bytes.
      const auto initialised = static_cast<std::uint32_t>(
          std::min<std::size_t>(segment.data.size(), segment.memory_size));
      entries.push_back({segment.address, segment.address + segment.memory_size, MemoryUse::Segment,
                         "", initialised});
    }
    constexpr std::array<MemoryUse, kBindingKinds> kUses{MemoryUse::Input, MemoryUse::Output,
                                                         MemoryUse::Weight};
    for (std::size_t kind = 0; kind < kBindingKinds; ++kind) {
      for (const Binding& binding : lists.bindings[kind]) {
        for (const RegionSlice& slice : binding.slices) {
          if (slice.tile == physical_tile) {
            entries.push_back({slice.tile_address,
                               slice.tile_address + static_cast<std::uint32_t>(slice.size),
                               kUses[kind], binding.name, 0});
          }
        }
      }
    }
    for (const DebugRegion& region : lists.regions) {
      if (region.physical_tile == physical_tile) {
        entries.push_back(
            {region.address, region.address + region.size, MemoryUse::Region, region.name, 0});
      }
    }
    // Entries of zero length or lying wholly outside the window add no range, so they cannot hide
    // a gap.
    std::vector<Interval> ranges;
    ranges.reserve(entries.size());
    for (const LayoutEntry& entry : entries) {
      auto [from, to] = clipped(entry.start, entry.end, lists.window);
      if (from < to) {
        ranges.push_back(interval(from, to));
      }
    }
    std::ranges::sort(ranges);
    std::uint32_t covered_to = lists.window.start;
    // The same sweep as cover, but it emits each gap as a Free entry. Example: window [0, 0x1000)
    // with one range [0x100, 0x400) yields Free entries [0, 0x100) and [0x400, 0x1000).
    for (Interval range : ranges) {
      if (start_of(range) > covered_to) {
        entries.push_back({covered_to, start_of(range), MemoryUse::Free, "", 0});
      }
      covered_to = std::max(covered_to, end_of(range));
    }
    if (lists.window.end > covered_to) {
      entries.push_back({covered_to, lists.window.end, MemoryUse::Free, "", 0});
    }
    // Ordered by start. For the same start, the longer entry comes first, so a segment
    // [0x100,0x200) precedes an input slice [0x100,0x140) that it contains. Ties then go by use,
    // and stable_sort keeps insertion order among full ties.
    std::ranges::stable_sort(entries, [](const LayoutEntry& a, const LayoutEntry& b) {
      if (a.start != b.start) {
        return a.start < b.start;
      }
      return a.end != b.end ? a.end > b.end : use_rank(a.use) < use_rank(b.use);
    });
    return entries;
  });
}

}  // namespace

// Only the Application overloads call validate before building.
Result<MemoryMap> memory_map(const Application& package) {
  if (auto valid = package.validate(); !valid) {
    return std::unexpected(std::move(valid.error()));
  }
  return map_of(lists_of(package));
}

Result<MemoryMap> memory_map(const PackageView& package) { return map_of(lists_of(package)); }

Result<std::vector<LayoutEntry>> tile_layout(const Application& package,
                                             std::uint32_t physical_tile) {
  if (auto valid = package.validate(); !valid) {
    return std::unexpected(std::move(valid.error()));
  }
  return layout_of(lists_of(package), physical_tile);
}

Result<std::vector<LayoutEntry>> tile_layout(const PackageView& package,
                                             std::uint32_t physical_tile) {
  return layout_of(lists_of(package), physical_tile);
}

// by_use.front() is the tile with the most used bytes, or the lowest number among ties. The number
// is looked up again in package, so the map must come from the same package. Otherwise tile_layout
// may report an unknown tile. An empty map gives an empty layout, not an error.
Result<std::vector<LayoutEntry>> fullest_tile_layout(const Application& package,
                                                     const MemoryMap& map) {
  if (map.by_use.empty()) {
    return std::vector<LayoutEntry>{};
  }
  return tile_layout(package, map.tiles[map.by_use.front()].physical_tile);
}

Result<std::vector<LayoutEntry>> fullest_tile_layout(const PackageView& package,
                                                     const MemoryMap& map) {
  if (map.by_use.empty()) {
    return std::vector<LayoutEntry>{};
  }
  return tile_layout(package, map.tiles[map.by_use.front()].physical_tile);
}

// --- Rendering ---------------------------------------------------------------------------------

std::ostream& operator<<(std::ostream& os, BindingKind kind) {
  // When name_of gives an empty name, the numeric value is printed instead, for example
  // BindingKind(7).
  if (std::string_view name = name_of(kind); !name.empty()) {
    return os << name;
  }
  return os << "BindingKind(" << static_cast<unsigned>(kind) << ')';
}

std::ostream& operator<<(std::ostream& os, const SegmentMemory& segment) {
  render::described(os, segment);
  return os;
}

std::ostream& operator<<(std::ostream& os, const SliceBytes& bytes) {
  render::described(os, bytes);
  return os;
}

// The fields print in the order of these calls, so changing the order changes the output.
std::ostream& operator<<(std::ostream& os, const TileBinding& binding) {
  render::Record(os, "TileBinding")
      .field("binding", binding.binding)
      .field("slices", binding.slices)
      .field("bytes", binding.bytes)
      .field("inside", binding.inside);
  return os;
}

std::ostream& operator<<(std::ostream& os, const RegionMemory& region) {
  render::Record(os, "RegionMemory")
      .field("name", region.name)
      .field("physical_tile", region.physical_tile)
      .field("address", region.address)
      .field("size", region.size)
      .field("in_window", region.in_window);
  return os;
}

std::ostream& operator<<(std::ostream& os, const TileMemory& tile) {
  render::Record(os, "TileMemory")
      .field("physical_tile", tile.physical_tile)
      .field("segments", tile.segments)
      .field("initialised", tile.initialised)
      .field("zero_filled", tile.zero_filled)
      .field("bindings", tile.bindings)
      .field("by_kind", tile.by_kind)
      .field("regions", tile.regions)
      .field("region_bytes", tile.region_bytes)
      .field("used", tile.used)
      .field("free", tile.free)
      .field("largest_gap", tile.largest_gap)
      .field("gaps", tile.gaps);
  return os;
}

std::ostream& operator<<(std::ostream& os, const BindingMemory& binding) {
  render::Record(os, "BindingMemory")
      .field("name", binding.name)
      .field("kind", binding.kind)
      .field("bytes", binding.bytes)
      .field("tiles", binding.tiles);
  return os;
}

// The window is printed as two separate fields, ahead of the per-tile and per-binding lists.
std::ostream& operator<<(std::ostream& os, const MemoryMap& map) {
  render::Record(os, "MemoryMap")
      .field("window_start", map.window.start)
      .field("window_end", map.window.end)
      .field("tiles", map.tiles)
      .field("by_use", map.by_use)
      .field("histogram", map.histogram)
      .field("by_kind", map.by_kind)
      .field("initialised", map.initialised)
      .field("zero_filled", map.zero_filled)
      .field("region_bytes", map.region_bytes)
      .field("used", map.used)
      .field("free", map.free)
      .field("bindings", map.bindings)
      .field("bindings_by_bytes", map.bindings_by_bytes)
      .field("untiled_regions", map.untiled_regions);
  return os;
}

// Like the BindingKind printer: an unnamed value prints as MemoryUse(n).
std::ostream& operator<<(std::ostream& os, MemoryUse use) {
  if (std::string_view name = name_of(use); !name.empty()) {
    return os << name;
  }
  return os << "MemoryUse(" << static_cast<unsigned>(use) << ')';
}

std::ostream& operator<<(std::ostream& os, const LayoutEntry& entry) {
  render::Record(os, "LayoutEntry")
      .field("start", entry.start)
      .field("end", entry.end)
      .field("use", entry.use)
      .field("name", entry.name)
      .field("initialised", entry.initialised);
  return os;
}

}  // namespace zor_package
