// Where the memory of each tile goes: a map of a package's tile memory by segment, by binding and
// by kind of binding, with debug regions, free bytes and fragmentation, and the comparison of the
// maps of two builds.
//
// A tile's used bytes are the union, within the tile memory window, of its segments, the slices of
// its bindings and its debug regions: where they overlap (a slice inside a segment, which
// validation allows), the bytes count once in the union and in each attribution. Free bytes are
// the rest of the window, in gaps between the used ranges (before the first and after the last
// too).
//
// Example:
//   auto file = zor_package::PackageFile::open("model.zpkg");
//   auto map = zor_package::memory_map(file->view);  // touches no segment data
//   const TileMemory& fullest = map->tiles[map->by_use.front()];
//   std::cout << "tile " << fullest.physical_tile << ": " << fullest.free << " bytes free\n";
//   auto change = zor_package::compare_memory(*base_map, *map);
//
// The records returned own their data: they hold no reference into the package.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zor_package/error.hpp"
#include "zor_package/export.hpp"
#include "zor_package/fields.hpp"
#include "zor_package/model.hpp"
#include "zor_package/names.hpp"
#include "zor_package/view.hpp"
#include "zor_target/target.hpp"

namespace ZOR_PACKAGE_EXPORT zor_package {

// The list of a package a binding belongs to.
enum class BindingKind : std::uint8_t { Input, Output, Weight };
inline constexpr std::size_t kBindingKinds = 3;

// The names of the kinds, indexed by their numbers: "input", "output" and "weight".
inline constexpr std::array<std::string_view, kBindingKinds> kBindingKindNames{"input", "output",
                                                                               "weight"};

// The name of a declared kind; empty for any other number.
[[nodiscard]] constexpr std::string_view name_of(BindingKind kind) {
  return name_in(kBindingKindNames, kind);
}

// The kind named exactly `name` (as name_of spells it); none for any other text.
[[nodiscard]] constexpr std::optional<BindingKind> binding_kind_from_name(std::string_view name) {
  return value_named<BindingKind>(kBindingKindNames, name);
}

struct SegmentMemory {
  std::uint32_t address = 0;
  std::uint32_t memory_size = 0;  // bytes occupied in memory
  std::uint32_t initialised = 0;  // the first bytes, loaded from the segment's data
  std::uint32_t zero_filled = 0;  // the bytes past the data, zero when loaded

  bool operator==(const SegmentMemory&) const = default;
};

template <>
struct RecordFields<SegmentMemory> {
  static constexpr std::string_view kName = "SegmentMemory";
  static constexpr auto kFields = std::tuple{field("address", &SegmentMemory::address),
                                             field("memory_size", &SegmentMemory::memory_size),
                                             field("initialised", &SegmentMemory::initialised),
                                             field("zero_filled", &SegmentMemory::zero_filled)};
};

// Slices of bindings together: one binding's on one tile, one kind's on a tile or in a package.
struct SliceBytes {
  std::uint64_t slices = 0;
  std::uint64_t bytes = 0;    // the sum of the slices' sizes, overlaps between them included
  std::uint64_t inside = 0;   // of those bytes, the ones that lie inside a segment
  std::uint64_t outside = 0;  // and the ones that lie outside every segment

  bool operator==(const SliceBytes&) const = default;
};

template <>
struct RecordFields<SliceBytes> {
  static constexpr std::string_view kName = "SliceBytes";
  static constexpr auto kFields =
      std::tuple{field("slices", &SliceBytes::slices), field("bytes", &SliceBytes::bytes),
                 field("inside", &SliceBytes::inside), field("outside", &SliceBytes::outside)};
};

// The slices of one binding on one tile. Compact, since a package has one for nearly every binding
// on every tile: 294,400 in a full processor's package of 200 bindings.
struct TileBinding {
  std::uint32_t binding = 0;  // index into MemoryMap::bindings
  std::uint32_t slices = 0;
  std::uint64_t bytes = 0;   // the sum of the slices' sizes
  std::uint64_t inside = 0;  // of those bytes, the ones inside a segment; the rest lie outside

  [[nodiscard]] SliceBytes totals() const { return {slices, bytes, inside, bytes - inside}; }

  bool operator==(const TileBinding&) const = default;
};

struct RegionMemory {
  std::string name;
  std::uint32_t physical_tile = 0;  // DebugRegion::kNoTile for a region of no tile
  std::uint32_t address = 0;
  std::uint32_t size = 0;       // in bytes
  std::uint32_t in_window = 0;  // the part of them inside the tile memory window

  bool operator==(const RegionMemory&) const = default;
};

struct TileMemory {
  std::uint32_t physical_tile = 0;
  std::vector<SegmentMemory> segments;  // in address order
  std::uint64_t initialised = 0;        // over the segments
  std::uint64_t zero_filled = 0;
  std::vector<TileBinding> bindings;  // in the package's order: inputs, outputs, weights
  std::array<SliceBytes, kBindingKinds> by_kind{};  // indexed by BindingKind
  std::vector<RegionMemory> regions;                // the tile's debug regions, in package order
  std::uint64_t region_bytes = 0;                   // the sum of their sizes
  std::uint32_t used = 0;         // bytes of the window in the union of all of the above
  std::uint32_t free = 0;         // window bytes - used
  std::uint32_t largest_gap = 0;  // the longest run of free bytes
  std::uint32_t gaps = 0;         // the number of runs of free bytes

  bool operator==(const TileMemory&) const = default;
};

// A binding over all tiles.
struct BindingMemory {
  std::string name;
  BindingKind kind = BindingKind::Input;
  SliceBytes bytes;
  std::uint32_t tiles = 0;  // the number of tiles holding one of its slices or more

  bool operator==(const BindingMemory&) const = default;
};

// Tiles whose use falls in each tenth of the window: bucket i holds use from i tenths up to but not
// including i + 1 tenths, and the last one a full window too.
using UseHistogram = std::array<std::uint32_t, 10>;

struct MemoryMap {
  zor_target::AddressRange window;
  std::vector<TileMemory> tiles;      // in package order
  std::vector<std::uint32_t> by_use;  // indices into `tiles`: most used first, then by number
  UseHistogram histogram{};
  std::array<SliceBytes, kBindingKinds> by_kind{};  // over all tiles
  std::uint64_t initialised = 0;                    // over all segments
  std::uint64_t zero_filled = 0;
  std::uint64_t region_bytes = 0;  // over the regions of tiles
  std::uint64_t used = 0;          // over all tiles
  std::uint64_t free = 0;
  std::vector<BindingMemory> bindings;           // inputs, outputs, then weights, in package order
  std::vector<std::uint32_t> bindings_by_bytes;  // indices into `bindings`: most bytes first,
                                                 // then by name
  std::vector<RegionMemory> untiled_regions;     // regions of no tile, in package order

  bool operator==(const MemoryMap&) const = default;
};

// The map of a package. The model is validated first and fails with validation's error; a view
// was validated when it was opened, and its map reads the records only, never a segment's data.
// Fails otherwise only when memory runs out, or with "binding {name} has too many slices to map"
// for a binding of 2^32 slices or more (which no package file can hold).
[[nodiscard]] Result<MemoryMap> memory_map(const Application& package);
[[nodiscard]] Result<MemoryMap> memory_map(const PackageView& package);

// --- One tile in address order ------------------------------------------------------------------

enum class MemoryUse : std::uint8_t { Segment, Input, Output, Weight, Region, Free };

inline constexpr std::size_t kMemoryUseCount = 6;

// The names of the uses, indexed by their numbers.
inline constexpr std::array<std::string_view, kMemoryUseCount> kMemoryUseNames{
    "segment", "input", "output", "weight", "region", "free"};

// The name of a declared use; empty for any other number.
[[nodiscard]] constexpr std::string_view name_of(MemoryUse use) {
  return name_in(kMemoryUseNames, use);
}

// The use named exactly `name` (as name_of spells it); none for any other text.
[[nodiscard]] constexpr std::optional<MemoryUse> memory_use_from_name(std::string_view name) {
  return value_named<MemoryUse>(kMemoryUseNames, name);
}

struct LayoutEntry {
  std::uint32_t start = 0;
  std::uint32_t end = 0;  // first address past the entry
  MemoryUse use = MemoryUse::Free;
  std::string name;               // the binding's or the region's; empty for segments and gaps
  std::uint32_t initialised = 0;  // a segment's bytes from data; 0 for everything else

  bool operator==(const LayoutEntry&) const = default;
};

// What lies on one tile, in address order: every segment, binding slice and debug region, and
// every gap of the window. Entries that overlap are all listed; at one start address the longer
// comes first, then segments, slices and regions in that order. Fails with "unknown tile {tile}",
// with validation's error for a model, or when memory runs out.
[[nodiscard]] Result<std::vector<LayoutEntry>> tile_layout(const Application& package,
                                                           std::uint32_t physical_tile);
[[nodiscard]] Result<std::vector<LayoutEntry>> tile_layout(const PackageView& package,
                                                           std::uint32_t physical_tile);

// The layout of the fullest tile of `map` (the first of `by_use`), the package's map: what the
// memory page shows of a build. Empty for a package without tiles.
[[nodiscard]] Result<std::vector<LayoutEntry>> fullest_tile_layout(const Application& package,
                                                                   const MemoryMap& map);
[[nodiscard]] Result<std::vector<LayoutEntry>> fullest_tile_layout(const PackageView& package,
                                                                   const MemoryMap& map);

// --- Comparison of two builds -----------------------------------------------------------------

// Moved: a binding of unchanged size whose bytes lie on other tiles (or in other amounts per tile).
enum class MemoryChangeStatus : std::uint8_t { Appeared, Vanished, Grew, Shrank, Moved, Held };

inline constexpr std::size_t kMemoryChangeStatusCount = 6;

// The names of the statuses, indexed by their numbers.
inline constexpr std::array<std::string_view, kMemoryChangeStatusCount> kMemoryChangeStatusNames{
    "appeared", "vanished", "grew", "shrank", "moved", "held"};

// The name of a declared status; empty for any other number.
[[nodiscard]] constexpr std::string_view name_of(MemoryChangeStatus status) {
  return name_in(kMemoryChangeStatusNames, status);
}

// The status named exactly `name` (as name_of spells it); none for any other text.
[[nodiscard]] constexpr std::optional<MemoryChangeStatus> memory_change_status_from_name(
    std::string_view name) {
  return value_named<MemoryChangeStatus>(kMemoryChangeStatusNames, name);
}

struct ByteChange {
  std::uint64_t base = 0;
  std::uint64_t next = 0;
  std::int64_t change = 0;  // next - base, saturated at the ends of the type
  MemoryChangeStatus status = MemoryChangeStatus::Held;

  bool operator==(const ByteChange&) const = default;
};

// The tool names the next side "new".
template <>
struct RecordFields<ByteChange> {
  static constexpr std::string_view kName = "ByteChange";
  static constexpr auto kFields =
      std::tuple{field("base", &ByteChange::base), field("next", &ByteChange::next, "new"),
                 field("change", &ByteChange::change), field("status", &ByteChange::status)};
};

// Whether an item with this status is of one build only.
[[nodiscard]] constexpr bool one_sided(MemoryChangeStatus status) {
  return status == MemoryChangeStatus::Appeared || status == MemoryChangeStatus::Vanished;
}

// The items of a comparison's list (tiles, bindings or regions) that a listing shows by their
// `change`, in the list's order: those of one build only always, held ones never, the others whose
// bytes changed by `threshold` or more; then the first `top` of them (0: all).
template <class Item>
[[nodiscard]] std::vector<const Item*> listed_changes(const std::vector<Item>& items,
                                                      const ByteChange Item::*change,
                                                      std::uint64_t threshold, std::size_t top) {
  std::vector<const Item*> shown;
  for (const Item& item : items) {
    if (top != 0 && shown.size() == top) {
      break;
    }
    const ByteChange& bytes = item.*change;
    const std::uint64_t size = bytes.change < 0 ? 0 - static_cast<std::uint64_t>(bytes.change)
                                                : static_cast<std::uint64_t>(bytes.change);
    if (one_sided(bytes.status) ||
        (bytes.status != MemoryChangeStatus::Held && size >= threshold)) {
      shown.push_back(&item);
    }
  }
  return shown;
}

struct TileMemoryChange {
  std::uint32_t physical_tile = 0;
  ByteChange used;
  std::uint32_t base_free = 0;  // 0 on a side without the tile
  std::uint32_t next_free = 0;

  bool operator==(const TileMemoryChange&) const = default;
};

struct BindingMemoryChange {
  std::string name;
  BindingKind kind = BindingKind::Input;  // the new build's, or the base's for one that vanished
  ByteChange bytes;
  std::uint32_t base_tiles = 0;
  std::uint32_t next_tiles = 0;
  bool placement_changed = false;  // bytes per tile differ on some tile

  bool operator==(const BindingMemoryChange&) const = default;
};

// The regions of one name on one tile (or of no tile) together.
struct RegionMemoryChange {
  std::string name;
  std::uint32_t physical_tile = 0;  // DebugRegion::kNoTile for regions of no tile
  ByteChange size;

  bool operator==(const RegionMemoryChange&) const = default;
};

struct FullestTile {
  std::uint32_t physical_tile = 0;
  std::uint32_t used = 0;
  std::uint32_t free = 0;  // its headroom

  bool operator==(const FullestTile&) const = default;
};

// Each list holds the items of both sides, held ones included, by the size of their change,
// largest first, then by tile number, by name (and tile for regions).
struct MemoryComparison {
  std::uint32_t base_window = 0;  // bytes of a tile's window
  std::uint32_t next_window = 0;
  FullestTile base_fullest;  // the most used tile of each side (the first of MemoryMap::by_use)
  FullestTile next_fullest;
  ByteChange used;  // over all tiles
  std::vector<TileMemoryChange> tiles;
  std::vector<BindingMemoryChange> bindings;
  std::vector<RegionMemoryChange> regions;

  bool operator==(const MemoryComparison&) const = default;
};

// Compares the map of the `next` build with that of the `base` build. Fails only when memory runs
// out.
[[nodiscard]] Result<MemoryComparison> compare_memory(const MemoryMap& base, const MemoryMap& next);

std::ostream& operator<<(std::ostream& os, BindingKind kind);
std::ostream& operator<<(std::ostream& os, const SegmentMemory& segment);
std::ostream& operator<<(std::ostream& os, const SliceBytes& bytes);
std::ostream& operator<<(std::ostream& os, const TileBinding& binding);
std::ostream& operator<<(std::ostream& os, const RegionMemory& region);
std::ostream& operator<<(std::ostream& os, const TileMemory& tile);
std::ostream& operator<<(std::ostream& os, const BindingMemory& binding);
std::ostream& operator<<(std::ostream& os, const MemoryMap& map);
std::ostream& operator<<(std::ostream& os, MemoryUse use);
std::ostream& operator<<(std::ostream& os, const LayoutEntry& entry);
std::ostream& operator<<(std::ostream& os, MemoryChangeStatus status);
std::ostream& operator<<(std::ostream& os, const ByteChange& change);
std::ostream& operator<<(std::ostream& os, const TileMemoryChange& change);
std::ostream& operator<<(std::ostream& os, const BindingMemoryChange& change);
std::ostream& operator<<(std::ostream& os, const RegionMemoryChange& change);
std::ostream& operator<<(std::ostream& os, const FullestTile& tile);
std::ostream& operator<<(std::ostream& os, const MemoryComparison& comparison);

}  // namespace zor_package
