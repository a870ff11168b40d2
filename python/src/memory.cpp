// The library's memory map of a package (a model or an opened view) and the comparison of two
// maps as columns (numpy arrays and name lists), from which zor._frames makes DataFrames: the
// figures of `zorpkg memory`.
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <optional>

#include "arrays.hpp"
#include "bindings.hpp"
#include "borrows.hpp"
#include "errors.hpp"
#include "zor_package/gates.hpp"
#include "zor_package/memory_map.hpp"

namespace zor_python {
namespace {

using namespace zor_package;

// Builds a plain Python list with one entry per record, in the records' order, for columns that
// are kept as lists rather than arrays.
template <class Records, class Get>
py::list names(const Records& records, Get get) {
  py::list out;
  for (const auto& record : records) {
    out.append(get(record));
  }
  return out;
}

// The map of a package or of a view; the GIL is released while the library builds it.
MemoryMap map_of(const py::object& package) {
  // Optional so that the Result can be made inside the block where the GIL is released.
  // value_or_raise below then runs once the GIL is back, because it may create a Python exception.
  std::optional<Result<MemoryMap>> map;
  // A view is tried first; anything that is neither a view nor an Application raises TypeError.
  if (const PackageView* view = as_package_view(package)) {
    py::gil_scoped_release released;
    map.emplace(memory_map(*view));
  } else if (py::isinstance<Application>(package)) {
    const auto& application = package.cast<const Application&>();
    // Declared before the release, so the application stays marked busy until after the GIL has
    // been taken back at the end of this block.
    BusyScope busy(application);
    py::gil_scoped_release released;
    map.emplace(memory_map(application));
  } else {
    throw py::type_error("expected an Application or a PackageView");
  }
  return value_or_raise(std::move(*map));
}

// Passes the byte figures of each record to described_columns, with `prefix` telling apart the
// column sets of one table.
template <class Records, class Bytes>
void slice_columns(py::dict& columns, const std::string& prefix, const Records& records,
                   Bytes bytes) {
  described_columns<SliceBytes>(columns, records, bytes, prefix);
}

// A row per tile, most used first.
py::dict tile_columns(const MemoryMap& map) {
  // `by_use` lists indices into `map.tiles`, most used first. Pointers keep that order without
  // copying the tile records, which stay valid because `map` is not changed while the columns are
  // built.
  std::vector<const TileMemory*> tiles;
  tiles.reserve(map.tiles.size());
  for (std::uint32_t index : map.by_use) {
    tiles.push_back(&map.tiles[index]);
  }
  py::dict columns;
  columns["tile"] = column(tiles, [](const TileMemory* t) { return t->physical_tile; });
  columns["used"] = column(tiles, [](const TileMemory* t) { return t->used; });
  columns["free"] = column(tiles, [](const TileMemory* t) { return t->free; });
  columns["largest_gap"] = column(tiles, [](const TileMemory* t) { return t->largest_gap; });
  columns["gaps"] = column(tiles, [](const TileMemory* t) { return t->gaps; });
  // The segment count is narrowed to 32 bits, so this column has a fixed-width numeric type and
  // not size_t.
  columns["segments"] = column(
      tiles, [](const TileMemory* t) { return static_cast<std::uint32_t>(t->segments.size()); });
  columns["initialised"] = column(tiles, [](const TileMemory* t) { return t->initialised; });
  columns["zero_filled"] = column(tiles, [](const TileMemory* t) { return t->zero_filled; });
  // One set of byte columns for each binding kind, each set prefixed with that kind's library name
  // and an underscore so that the sets do not collide in one dict.
  for (std::size_t kind = 0; kind < kBindingKinds; ++kind) {
    slice_columns(columns, std::string(name_of(static_cast<BindingKind>(kind))) + "_", tiles,
                  [kind](const TileMemory* t) -> const SliceBytes& { return t->by_kind[kind]; });
  }
  columns["region_bytes"] = column(tiles, [](const TileMemory* t) { return t->region_bytes; });
  return columns;
}

// A row per binding, most bytes first.
py::dict binding_columns(const MemoryMap& map) {
  std::vector<const BindingMemory*> bindings;
  bindings.reserve(map.bindings.size());
  // The same pattern as the tiles: `bindings_by_bytes` indexes `map.bindings`, largest first.
  for (std::uint32_t index : map.bindings_by_bytes) {
    bindings.push_back(&map.bindings[index]);
  }
  py::dict columns;
  columns["name"] = names(bindings, [](const BindingMemory* b) { return b->name; });
  columns["kind"] =
      column(bindings, [](const BindingMemory* b) { return static_cast<std::uint8_t>(b->kind); });
  columns["tiles"] = column(bindings, [](const BindingMemory* b) { return b->tiles; });
  slice_columns(columns, "", bindings,
                [](const BindingMemory* b) -> const SliceBytes& { return b->bytes; });
  return columns;
}

// A row per binding on each tile, tile by tile in package order; `binding` indexes the names.
py::dict tile_binding_columns(const MemoryMap& map) {
  // Flattens the bindings of every tile into one row each, remembering the tile that holds it.
  struct Row {
    std::uint32_t tile;
    const TileBinding* binding;
  };
  std::vector<Row> rows;
  for (const TileMemory& tile : map.tiles) {
    for (const TileBinding& binding : tile.bindings) {
      rows.push_back({tile.physical_tile, &binding});
    }
  }
  py::dict columns;
  columns["tile"] = column(rows, [](const Row& r) { return r.tile; });
  columns["binding"] = column(rows, [](const Row& r) { return r.binding->binding; });
  columns["kind"] = column(rows, [&](const Row& r) {
    // Looks up the binding's kind by its index in `map.bindings`, so that index must be within
    // that vector. `map` is captured by reference and outlives the call to column.
    return static_cast<std::uint8_t>(map.bindings[r.binding->binding].kind);
  });
  slice_columns(columns, "", rows, [](const Row& r) { return r.binding->totals(); });
  // The names of all bindings, in map order, are given once. The `binding` column holds indices
  // into this list instead of repeating a string on every row.
  columns["names"] = names(map.bindings, [](const BindingMemory& b) { return b.name; });
  return columns;
}

// A row per debug region, those of tiles first; the tile of a region of no tile is -1.
py::dict region_columns(const MemoryMap& map) {
  // Regions come tile by tile in package order, then the regions of no tile. The row order of
  // every column follows this vector.
  std::vector<const RegionMemory*> regions;
  for (const TileMemory& tile : map.tiles) {
    for (const RegionMemory& region : tile.regions) {
      regions.push_back(&region);
    }
  }
  for (const RegionMemory& region : map.untiled_regions) {
    regions.push_back(&region);
  }
  py::dict columns;
  columns["name"] = names(regions, [](const RegionMemory* r) { return r->name; });
  columns["tile"] = column(regions, [](const RegionMemory* r) {
    // A signed 64-bit column can hold -1 next to any tile number.
    return r->physical_tile == DebugRegion::kNoTile ? std::int64_t{-1}
                                                    : std::int64_t{r->physical_tile};
  });
  columns["address"] = column(regions, [](const RegionMemory* r) { return r->address; });
  columns["size"] = column(regions, [](const RegionMemory* r) { return r->size; });
  columns["in_window"] = column(regions, [](const RegionMemory* r) { return r->in_window; });
  return columns;
}

py::dict map_columns(const py::object& package) {
  const MemoryMap map = map_of(package);
  py::dict kinds;
  // Labels the per-kind rows 0, 1 and 2; the array is built from a copy of these three bytes.
  kinds["kind"] = py::array_t<std::uint8_t>(3, std::array<std::uint8_t, 3>{0, 1, 2}.data());
  slice_columns(kinds, "", map.by_kind, [](const SliceBytes& b) -> const SliceBytes& { return b; });
  py::dict columns;
  columns["window_start"] = map.window.start;
  columns["window_end"] = map.window.end;
  columns["used"] = map.used;
  columns["free"] = map.free;
  columns["initialised"] = map.initialised;
  columns["zero_filled"] = map.zero_filled;
  columns["region_bytes"] = map.region_bytes;
  // The histogram is copied into a std::vector so that py::cast gives a plain Python list.
  columns["histogram"] =
      py::cast(std::vector<std::uint32_t>(map.histogram.begin(), map.histogram.end()));
  columns["by_kind"] = kinds;
  // The result is a dict that nests one dict of columns for each table, beside the package-wide
  // scalars above.
  columns["tiles"] = tile_columns(map);
  columns["bindings"] = binding_columns(map);
  columns["tile_bindings"] = tile_binding_columns(map);
  columns["regions"] = region_columns(map);
  return columns;
}

// Gives described_columns the base, next and change figures of each record's ByteChange.
template <class Records, class Get>
void change_columns(py::dict& columns, const Records& records, Get change) {
  described_columns<ByteChange>(columns, records, change);
}

// The fullest tile of one side as a small dict: its number, used bytes and free bytes.
py::dict fullest_of(const FullestTile& tile) {
  py::dict out;
  out["tile"] = tile.physical_tile;
  out["used"] = tile.used;
  out["free"] = tile.free;
  return out;
}

// The comparison of the maps of two packages or views; the GIL is released while the library
// compares them.
MemoryComparison compared(const py::object& base, const py::object& next) {
  // Both maps are built first, each releasing the GIL on its own. Only the comparison itself runs
  // in the block below without the GIL.
  const MemoryMap before = map_of(base);
  const MemoryMap after = map_of(next);
  std::optional<Result<MemoryComparison>> comparison;
  {
    py::gil_scoped_release released;
    comparison.emplace(compare_memory(before, after));
  }
  return value_or_raise(std::move(*comparison));
}

py::dict comparison_columns(const py::object& base, const py::object& next) {
  const MemoryComparison comparison = compared(base, next);
  py::dict columns;
  columns["base_window"] = comparison.base_window;
  columns["next_window"] = comparison.next_window;
  columns["base_fullest"] = fullest_of(comparison.base_fullest);
  columns["next_fullest"] = fullest_of(comparison.next_fullest);
  py::dict used;
  used["base"] = comparison.used.base;
  used["next"] = comparison.used.next;
  used["change"] = comparison.used.change;
  // The status enum is handed over as a plain int.
  used["status"] = static_cast<int>(comparison.used.status);
  columns["used"] = used;
  py::dict tiles;
  tiles["tile"] =
      column(comparison.tiles, [](const TileMemoryChange& t) { return t.physical_tile; });
  // A tile's used bytes as a ByteChange, together with both sides' free bytes.
  change_columns(tiles, comparison.tiles,
                 [](const TileMemoryChange& t) -> const ByteChange& { return t.used; });
  tiles["base_free"] =
      column(comparison.tiles, [](const TileMemoryChange& t) { return t.base_free; });
  tiles["next_free"] =
      column(comparison.tiles, [](const TileMemoryChange& t) { return t.next_free; });
  columns["tiles"] = tiles;
  py::dict bindings;
  bindings["name"] =
      names(comparison.bindings, [](const BindingMemoryChange& b) { return b.name; });
  // The kind enum is narrowed to one byte, as in the map's binding table.
  bindings["kind"] = column(comparison.bindings, [](const BindingMemoryChange& b) {
    return static_cast<std::uint8_t>(b.kind);
  });
  change_columns(bindings, comparison.bindings,
                 [](const BindingMemoryChange& b) -> const ByteChange& { return b.bytes; });
  bindings["base_tiles"] =
      column(comparison.bindings, [](const BindingMemoryChange& b) { return b.base_tiles; });
  bindings["next_tiles"] =
      column(comparison.bindings, [](const BindingMemoryChange& b) { return b.next_tiles; });
  bindings["placement_changed"] =
      column(comparison.bindings, [](const BindingMemoryChange& b) { return b.placement_changed; });
  columns["bindings"] = bindings;
  py::dict regions;
  regions["name"] = names(comparison.regions, [](const RegionMemoryChange& r) { return r.name; });
  regions["tile"] = column(comparison.regions, [](const RegionMemoryChange& r) {
    return r.physical_tile == DebugRegion::kNoTile ? std::int64_t{-1}
                                                   : std::int64_t{r.physical_tile};
  });
  // Regions are compared by size, with the tile written the same way as in region_columns.
  change_columns(regions, comparison.regions,
                 [](const RegionMemoryChange& r) -> const ByteChange& { return r.size; });
  columns["regions"] = regions;
  return columns;
}

// The gates of zorpkg memory over the comparison of two builds, and their verdict.
py::dict verdict_columns(const py::object& base, const py::object& next,
                         std::optional<std::uint64_t> fail_above,
                         std::optional<std::uint64_t> min_free) {
  // The comparison is built, and its errors raised, before any gate runs. Both limits are passed
  // on to judge_builds exactly as the caller gave them.
  const MemoryGateVerdict verdict = value_or_raise(
      judge_builds(compared(base, next), {.fail_above = fail_above, .min_free = min_free}));
  // `passed` is computed by the verdict. The other three values are copied out of its fields.
  return py::dict(py::arg("passed") = verdict.passed(), py::arg("line") = verdict.line,
                  py::arg("grown") = verdict.grown, py::arg("tight") = verdict.tight);
}

}  // namespace

void bind_memory(py::module_& m) {
  // The library's names of binding kinds and memory change statuses, which the frames' categories
  // take.
  m.attr("BINDING_KIND_NAMES") = names_tuple(kBindingKindNames);
  // Names for the change status codes that the comparison columns hold.
  m.attr("MEMORY_CHANGE_NAMES") = names_tuple(kMemoryChangeStatusNames);
  // Every function registered here returns nested dicts of columns; the leading underscore keeps
  // them out of the public names.
  m.def("_memory_map_columns", &map_columns, py::arg("package"));
  m.def("_memory_comparison_columns", &comparison_columns, py::arg("base"), py::arg("next"));
  m.def("_memory_verdict_columns", &verdict_columns, py::arg("base"), py::arg("next"),
        py::arg("fail_above"), py::arg("min_free"));
}

}  // namespace zor_python
