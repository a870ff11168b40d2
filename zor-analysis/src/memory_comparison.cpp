// The comparison of the memory maps of two builds: tiles, bindings and debug regions matched by
// number and name, each with its change and status, largest change first.
#include <algorithm>
#include <ostream>
#include <string_view>
#include <utility>

#include "boundary.hpp"
#include "render.hpp"
#include "saturated.hpp"
#include "zor_package/memory_map.hpp"

namespace zor_package {
namespace {

// Status precedence: Appeared when absent from the base, Vanished when absent from the new build,
// otherwise decided by comparing bytes. Example: base 100 and next 140 give Grew. Callers pass 0
// for a missing side, so an appeared item's size is all its bytes.
ByteChange byte_change(bool in_base, std::uint64_t base, bool in_next, std::uint64_t next) {
  ByteChange change{base, next, saturated_change(base, next), MemoryChangeStatus::Held};
  change.status = !in_base      ? MemoryChangeStatus::Appeared
                  : !in_next    ? MemoryChangeStatus::Vanished
                  : next > base ? MemoryChangeStatus::Grew
                  : next < base ? MemoryChangeStatus::Shrank
                                : MemoryChangeStatus::Held;
  return change;
}

std::uint64_t magnitude(const ByteChange& change) {
  // The absolute difference is taken without going negative in unsigned arithmetic; base 140 and
  // next 100 give 40.
  return change.next > change.base ? change.next - change.base : change.base - change.next;
}

// Larger changes first; among equal ones, held items last.
template <class Item, class Tie>
void order_by_change(std::vector<Item>& items, const ByteChange Item::*change, Tie tie) {
  // Orders by the distance between base and next rather than by the stored change, largest first.
  std::ranges::sort(items, [&](const Item& a, const Item& b) {
    const std::uint64_t size_a = magnitude(a.*change);
    const std::uint64_t size_b = magnitude(b.*change);
    if (size_a != size_b) {
      return size_a > size_b;
    }
    const bool held_a = (a.*change).status == MemoryChangeStatus::Held;
    const bool held_b = (b.*change).status == MemoryChangeStatus::Held;
    // Among equal sizes, an item that is not Held comes first, so a Moved binding, whose size is
    // unchanged, sorts ahead of Held ones.
    if (held_a != held_b) {
      return held_b;
    }
    // The tie gives a strict total order, so the result does not depend on input order even though
    // std::ranges::sort is not stable.
    return tie(a, b);
  });
}

// Walks two lists sorted by `key` in step, calling `visit(base, next)` with null for a side
// without the key.
template <class Item, class Key, class Visit>
void merge_walk(const std::vector<Item>& base, const std::vector<Item>& next, Key key,
                Visit visit) {
  // Precondition: both lists are sorted ascending by `key` with no repeated key. Example: base
  // keys 1 and 3 with next keys 2 and 3 visit (1, null), (null, 2), then (3, 3).
  std::size_t b = 0;
  std::size_t n = 0;
  while (b < base.size() || n < next.size()) {
    // Once the new list is used up, the remaining base items are each visited alone.
    if (n == next.size() || (b < base.size() && key(base[b]) < key(next[n]))) {
      visit(&base[b++], nullptr);
    } else if (b == base.size() || key(next[n]) < key(base[b])) {
      visit(nullptr, &next[n++]);
    } else {
      visit(&base[b++], &next[n++]);
    }
  }
}

struct TileSide {
  std::uint32_t physical_tile = 0;
  std::uint32_t used = 0;
  std::uint32_t free = 0;
};

// Tiles by number; a number that occurs twice (only in an unvalidated package) counts once, with
// its first tile.
std::vector<TileSide> tile_sides(const MemoryMap& map) {
  std::vector<TileSide> sides;
  sides.reserve(map.tiles.size());
  for (const TileMemory& tile : map.tiles) {
    sides.push_back({tile.physical_tile, tile.used, tile.free});
  }
  // A stable sort keeps tiles with the same number in map order, so unique keeps the first of
  // them.
  std::ranges::stable_sort(sides, {}, &TileSide::physical_tile);
  auto duplicates = std::ranges::unique(sides, {}, &TileSide::physical_tile);
  sides.erase(duplicates.begin(), duplicates.end());
  return sides;
}

std::vector<TileMemoryChange> compare_tiles(const MemoryMap& base, const MemoryMap& next) {
  std::vector<TileMemoryChange> changes;
  merge_walk(
      tile_sides(base), tile_sides(next), [](const TileSide& s) { return s.physical_tile; },
      [&](const TileSide* b, const TileSide* n) {
        // The tile number comes from whichever side exists, and a missing side's used and free
        // bytes are 0.
        changes.push_back({.physical_tile = b != nullptr ? b->physical_tile : n->physical_tile,
                           .used = byte_change(b != nullptr, b != nullptr ? b->used : 0,
                                               n != nullptr, n != nullptr ? n->used : 0),
                           .base_free = b != nullptr ? b->free : 0,
                           .next_free = n != nullptr ? n->free : 0});
      });
  order_by_change(changes, &TileMemoryChange::used,
                  [](const TileMemoryChange& a, const TileMemoryChange& b) {
                    return a.physical_tile < b.physical_tile;
                  });
  return changes;
}

// Where a binding's bytes lie: (tile number, bytes) by tile number.
using Placement = std::vector<std::pair<std::uint32_t, std::uint64_t>>;

// Returns one placement per binding, indexed like map.bindings. `binding.binding` picks the
// binding's slot, and the reserve uses the binding's tile count.
std::vector<Placement> placements(const MemoryMap& map) {
  std::vector<Placement> by_binding(map.bindings.size());
  for (std::size_t b = 0; b < map.bindings.size(); ++b) {
    by_binding[b].reserve(map.bindings[b].tiles);
  }
  for (const TileMemory& tile : map.tiles) {
    for (const TileBinding& binding : tile.bindings) {
      by_binding[binding.binding].emplace_back(tile.physical_tile, binding.bytes);
    }
  }
  for (Placement& placement : by_binding) {
    // Sorted by tile and then bytes, so two builds with the same placement compare equal whatever
    // order their tiles are listed in.
    if (!std::ranges::is_sorted(placement)) {
      std::ranges::sort(placement);
    }
  }
  return by_binding;
}

struct NamedIndex {
  // A view into the map's binding name, so the map must outlive this list.
  std::string_view name;
  std::uint32_t index = 0;
};

std::vector<NamedIndex> by_name(const std::vector<BindingMemory>& bindings) {
  std::vector<NamedIndex> names;
  names.reserve(bindings.size());
  for (std::size_t i = 0; i < bindings.size(); ++i) {
    names.push_back({bindings[i].name, static_cast<std::uint32_t>(i)});
  }
  // A stable sort lets unique keep the lowest index when a name repeats.
  std::ranges::stable_sort(names, {}, &NamedIndex::name);
  auto duplicates = std::ranges::unique(names, {}, &NamedIndex::name);
  names.erase(duplicates.begin(), duplicates.end());
  return names;
}

std::vector<BindingMemoryChange> compare_bindings(const MemoryMap& base, const MemoryMap& next) {
  const std::vector<Placement> base_places = placements(base);
  const std::vector<Placement> next_places = placements(next);
  std::vector<BindingMemoryChange> changes;
  merge_walk(
      by_name(base.bindings), by_name(next.bindings), [](const NamedIndex& n) { return n.name; },
      [&](const NamedIndex* b, const NamedIndex* n) {
        // The index points into the map's full binding list, so it also selects the right entry of
        // the placements computed above.
        const BindingMemory* before = b != nullptr ? &base.bindings[b->index] : nullptr;
        const BindingMemory* after = n != nullptr ? &next.bindings[n->index] : nullptr;
        // Name and kind come from the new build when the binding is there, and from the base
        // otherwise.
        BindingMemoryChange change{
            .name = std::string(after != nullptr ? after->name : before->name),
            .kind = after != nullptr ? after->kind : before->kind,
            .bytes = byte_change(before != nullptr, before ? before->bytes.bytes : 0,
                                 after != nullptr, after ? after->bytes.bytes : 0),
            .base_tiles = before != nullptr ? before->tiles : 0,
            .next_tiles = after != nullptr ? after->tiles : 0};
        // Placement is compared only for a binding present in both builds, and otherwise keeps its
        // initialised value.
        if (before != nullptr && after != nullptr) {
          change.placement_changed = base_places[b->index] != next_places[n->index];
          // Moved replaces only Held: a binding that both grew and moved stays Grew, with
          // placement_changed set.
          if (change.placement_changed && change.bytes.status == MemoryChangeStatus::Held) {
            change.bytes.status = MemoryChangeStatus::Moved;
          }
        }
        changes.push_back(std::move(change));
      });
  order_by_change(
      changes, &BindingMemoryChange::bytes,
      [](const BindingMemoryChange& a, const BindingMemoryChange& b) { return a.name < b.name; });
  return changes;
}

struct RegionTotal {
  std::string_view name;
  std::uint32_t physical_tile = 0;
  std::uint64_t size = 0;

  [[nodiscard]] std::pair<std::string_view, std::uint32_t> key() const {
    return {name, physical_tile};
  }
};

// The regions of a map by name and tile, those of one name on one tile added up.
std::vector<RegionTotal> region_totals(const MemoryMap& map) {
  std::vector<RegionTotal> totals;
  auto add_region = [&](const RegionMemory& region) {
    totals.push_back({region.name, region.physical_tile, region.size});
  };
  for (const TileMemory& tile : map.tiles) {
    std::ranges::for_each(tile.regions, add_region);
  }
  // Untiled regions are added with their own tile number and are merged by the same name-and-tile
  // key.
  std::ranges::for_each(map.untiled_regions, add_region);
  // The stable sort makes equal keys adjacent so they can be summed. Example: regions "x" on tile
  // 3 of 16 and 8 bytes become one of 24.
  std::ranges::stable_sort(totals, {}, &RegionTotal::key);
  std::vector<RegionTotal> merged;
  for (const RegionTotal& total : totals) {
    if (!merged.empty() && merged.back().key() == total.key()) {
      merged.back().size += total.size;
    } else {
      merged.push_back(total);
    }
  }
  return merged;
}

std::vector<RegionMemoryChange> compare_regions(const MemoryMap& base, const MemoryMap& next) {
  std::vector<RegionMemoryChange> changes;
  merge_walk(
      region_totals(base), region_totals(next), [](const RegionTotal& r) { return r.key(); },
      [&](const RegionTotal* b, const RegionTotal* n) {
        // When both sides exist their keys matched, so name and tile are the same on either side.
        const RegionTotal& any = b != nullptr ? *b : *n;
        changes.push_back({.name = std::string(any.name),
                           .physical_tile = any.physical_tile,
                           .size = byte_change(b != nullptr, b != nullptr ? b->size : 0,
                                               n != nullptr, n != nullptr ? n->size : 0)});
      });
  order_by_change(changes, &RegionMemoryChange::size,
                  [](const RegionMemoryChange& a, const RegionMemoryChange& b) {
                    return a.name != b.name ? a.name < b.name : a.physical_tile < b.physical_tile;
                  });
  return changes;
}

FullestTile fullest(const MemoryMap& map) {
  // With no tiles listed by use, a default FullestTile is returned.
  if (map.by_use.empty()) {
    return {};
  }
  // The front of by_use is an index into `tiles` for the fullest tile.
  const TileMemory& tile = map.tiles[map.by_use.front()];
  return {tile.physical_tile, tile.used, tile.free};
}

}  // namespace

Result<MemoryComparison> compare_memory(const MemoryMap& base, const MemoryMap& next) {
  return guarded([&]() -> Result<MemoryComparison> {
    // The overall use always exists in both builds, so its status is only Grew, Shrank or Held.
    MemoryComparison comparison{.base_window = base.window.size(),
                                .next_window = next.window.size(),
                                .base_fullest = fullest(base),
                                .next_fullest = fullest(next),
                                .used = byte_change(true, base.used, true, next.used)};
    // Tiles, bindings and regions are compared independently, each in its own order.
    comparison.tiles = compare_tiles(base, next);
    comparison.bindings = compare_bindings(base, next);
    comparison.regions = compare_regions(base, next);
    return comparison;
  });
}

// --- Rendering ---------------------------------------------------------------------------------

std::ostream& operator<<(std::ostream& os, MemoryChangeStatus status) {
  // When name_of gives no name, the status is written by number, e.g. "MemoryChangeStatus(9)".
  if (std::string_view name = name_of(status); !name.empty()) {
    return os << name;
  }
  return os << "MemoryChangeStatus(" << static_cast<unsigned>(status) << ')';
}

std::ostream& operator<<(std::ostream& os, const ByteChange& change) {
  render::described(os, change);
  return os;
}

std::ostream& operator<<(std::ostream& os, const TileMemoryChange& change) {
  render::Record(os, "TileMemoryChange")
      .field("physical_tile", change.physical_tile)
      .field("used", change.used)
      .field("base_free", change.base_free)
      .field("next_free", change.next_free);
  return os;
}

std::ostream& operator<<(std::ostream& os, const BindingMemoryChange& change) {
  render::Record(os, "BindingMemoryChange")
      .field("name", change.name)
      .field("kind", change.kind)
      .field("bytes", change.bytes)
      .field("base_tiles", change.base_tiles)
      .field("next_tiles", change.next_tiles)
      .field("placement_changed", change.placement_changed);
  return os;
}

std::ostream& operator<<(std::ostream& os, const RegionMemoryChange& change) {
  render::Record(os, "RegionMemoryChange")
      .field("name", change.name)
      .field("physical_tile", change.physical_tile)
      .field("size", change.size);
  return os;
}

std::ostream& operator<<(std::ostream& os, const FullestTile& tile) {
  render::Record(os, "FullestTile")
      .field("physical_tile", tile.physical_tile)
      .field("used", tile.used)
      .field("free", tile.free);
  return os;
}

std::ostream& operator<<(std::ostream& os, const MemoryComparison& comparison) {
  render::Record(os, "MemoryComparison")
      .field("base_window", comparison.base_window)
      .field("next_window", comparison.next_window)
      .field("base_fullest", comparison.base_fullest)
      .field("next_fullest", comparison.next_fullest)
      .field("used", comparison.used)
      .field("tiles", comparison.tiles)
      .field("bindings", comparison.bindings)
      .field("regions", comparison.regions);
  return os;
}

}  // namespace zor_package
