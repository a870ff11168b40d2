// zorpkg memory: where the tile memory of a package goes, one tile's map in address order, or what
// changed from one build to another, with gates for continuous integration; as tables for people,
// or as JSON or CSV. The figures are the library's memory map.
#include <algorithm>
#include <iomanip>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "commands.hpp"
#include "file_io.hpp"
#include "html_pages.hpp"
#include "loading.hpp"
#include "record_output.hpp"
#include "text_table.hpp"
#include "zor_package/analysis.hpp"
#include "zor_package/gates.hpp"
#include "zor_package/memory_map.hpp"
#include "zor_package/numbers.hpp"

namespace zorpkg {

using namespace zor_package;
using nlohmann::ordered_json;

namespace {

// Filled by add_memory's command line and read by run_memory. One entry in `packages` means a
// report on one package, and two mean a comparison. `threshold`, `fail_above` and `min_free` are
// refused unless two packages are given, and `tile` is refused when they are.
struct MemoryOptions {
  std::vector<std::string> packages;        // one package, or the base and the new build
  std::optional<std::uint32_t> tile;        // one package: this tile's map in address order
  std::size_t top = 10;                     // how many tiles and bindings to list (0: all)
  std::uint64_t threshold = 0;              // two packages: hide changes of fewer bytes
  std::optional<std::uint64_t> fail_above;  // fail when a tile's use grew by more bytes
  std::optional<std::uint64_t> min_free;    // fail when a tile of the new build has fewer free
  ReportFormat format = ReportFormat::Text;
  bool html = false;  // instead of `format`, the self-contained HTML page
  std::string output = "-";
};

// Lowercase hex with a "0x" prefix and no padding: 255 becomes "0xff", and 4096 becomes "0x1000".
std::string hex(std::uint64_t value) {
  std::ostringstream out;
  out << "0x" << std::hex << value;
  return out.str();
}

// A share of `whole` as a percentage string. A zero `whole` gives 0 rather than dividing by zero.
// For example, 3 of 8 is 37.5 before formatting.
std::string percent_of(std::uint64_t part, std::uint64_t whole) {
  return fixed(whole == 0 ? 0.0 : 100.0 * static_cast<double>(part) / static_cast<double>(whole),
               1) +
         "%";
}

// Hands tile_name_width_of the tiles with `physical_tile` as the member to measure. Every table of
// a report uses this one width for its tile column.
std::size_t tile_width(const std::vector<TileMemory>& tiles) {
  return tile_name_width_of(tiles, &TileMemory::physical_tile);
}

// The first `top` items (0: all).
template <class T>
std::span<const T> first(std::span<const T> items, std::size_t top) {
  // Guards span::first, which needs a count no larger than the span. With 12 items, top 5 gives
  // the first 5; top 20 or top 0 gives all 12.
  return top == 0 || top >= items.size() ? items : items.first(top);
}

// Heading text for how much of a list is shown. 5 of 12 tiles gives "5 of 12 tiles", and 12 of 12
// gives "all 12 tiles".
std::string shown_of(std::size_t shown, std::size_t all, std::string_view what) {
  return (shown == all ? "all " : std::to_string(shown) + " of ") + std::to_string(all) + " " +
         std::string(what);
}

// --- One package: text -------------------------------------------------------------------------

std::vector<std::string> slice_cells(const SliceBytes& bytes) {
  // The four cells of a SliceBytes in the order the slice columns use everywhere: slices, bytes,
  // inside, outside.
  return {std::to_string(bytes.slices), std::to_string(bytes.bytes), std::to_string(bytes.inside),
          std::to_string(bytes.outside)};
}

// The fullest-tiles table. It walks the tile indices of `map.by_use` in order, cut to `top`. "of
// window" is a tile's use against one tile's window, not the whole package.
void tile_table(std::ostringstream& out, const MemoryMap& map, std::size_t top) {
  std::size_t width = tile_width(map.tiles);
  auto ranked = first(std::span<const std::uint32_t>(map.by_use), top);
  out << "\nfullest tiles (" << shown_of(ranked.size(), map.tiles.size(), "tiles") << " by use)\n";
  Table table;
  table.add({"tile", "used", "of window", "free", "largest gap", "gaps", "segments", "inputs",
             "outputs", "weights", "regions"});
  // by_kind indices 0, 1 and 2 fill the inputs, outputs and weights columns. This is the same
  // index order render_text labels.
  for (std::uint32_t index : ranked) {
    const TileMemory& tile = map.tiles[index];
    table.add({tile_name(tile.physical_tile, width), std::to_string(tile.used),
               percent_of(tile.used, map.window.size()), std::to_string(tile.free),
               std::to_string(tile.largest_gap), std::to_string(tile.gaps),
               std::to_string(tile.initialised + tile.zero_filled),
               std::to_string(tile.by_kind[0].bytes), std::to_string(tile.by_kind[1].bytes),
               std::to_string(tile.by_kind[2].bytes), std::to_string(tile.region_bytes)});
  }
  table.render(out);
}

// Breakdown of one tile, which render_text passes as the first of `map.by_use`. A summary line
// comes first, then a table of what fills the tile, then its bindings. Cells of "-" mark columns
// that do not apply to a row.
void attribution(std::ostringstream& out, const MemoryMap& map, const TileMemory& tile,
                 std::size_t top) {
  out << "\n"
      << tile_name(tile.physical_tile, tile_width(map.tiles)) << ", the fullest: " << tile.used
      << " of " << map.window.size() << " bytes used (" << percent_of(tile.used, map.window.size())
      << "), " << tile.free << " free in " << tile.gaps << (tile.gaps == 1 ? " gap" : " gaps")
      << ", the largest " << tile.largest_gap << '\n';
  Table table;
  table.add({"what", "count", "bytes", "inside segments", "outside segments"});
  // The segments row counts the tile's segments and adds their initialised and zero-filled bytes.
  // The two rows after it split that total.
  table.add({"segments", std::to_string(tile.segments.size()),
             std::to_string(tile.initialised + tile.zero_filled), "-", "-"});
  table.add({"  initialised", "-", std::to_string(tile.initialised), "-", "-"});
  table.add({"  zero-filled", "-", std::to_string(tile.zero_filled), "-", "-"});
  // One row per binding kind, in enum order. Each row is the kind's name followed by the tile's
  // four slice cells for that kind.
  for (std::size_t kind = 0; kind < kBindingKinds; ++kind) {
    std::vector<std::string> row{std::string(name_of(static_cast<BindingKind>(kind))) + " slices"};
    for (std::string& cell : slice_cells(tile.by_kind[kind])) {
      row.push_back(std::move(cell));
    }
    table.add(std::move(row));
  }
  table.add({"debug regions", std::to_string(tile.regions.size()),
             std::to_string(tile.region_bytes), "-", "-"});
  table.render(out);

  // Pointers are sorted so the const map's `tile.bindings` stays in its own order.
  std::vector<const TileBinding*> bindings;
  for (const TileBinding& binding : tile.bindings) {
    bindings.push_back(&binding);
  }
  // Stable sort, largest first. Bindings with equal bytes keep their order in `tile.bindings`.
  std::ranges::stable_sort(
      bindings, [](const TileBinding* a, const TileBinding* b) { return a->bytes > b->bytes; });
  auto shown = first(std::span<const TileBinding* const>(bindings), top);
  out << "\nbindings on the tile (" << shown_of(shown.size(), bindings.size(), "bindings")
      << " by bytes)\n";
  Table listed;
  listed.add({"binding", "kind", "slices", "bytes", "inside", "outside"});
  for (const TileBinding* binding : shown) {
    // `binding->binding` is an index into `map.bindings`, where the name and kind live. `totals()`
    // gives this tile's share only.
    const BindingMemory& whole = map.bindings[binding->binding];
    std::vector<std::string> row{whole.name, std::string(name_of(whole.kind))};
    for (std::string& cell : slice_cells(binding->totals())) {
      row.push_back(std::move(cell));
    }
    listed.add(std::move(row));
  }
  listed.render(out);
}

// One line per tenth of the window, such as "30-40%", with a bar scaled so the largest count gets
// 40 '#'. Dereferencing max_element requires a non-empty `map.histogram`.
void histogram(std::ostringstream& out, const MemoryMap& map) {
  out << "\ntiles by use of the window\n";
  std::uint32_t most = *std::ranges::max_element(map.histogram);
  for (std::size_t tenth = 0; tenth < map.histogram.size(); ++tenth) {
    std::uint32_t count = map.histogram[tenth];
    // Rounds up, so any non-zero count gets at least one '#'. With a largest count of 25, a count
    // of 3 gives (120 + 24) / 25 = 5. A count of 25 gives exactly 40. If every count is zero,
    // there are no bars.
    std::size_t bar = most == 0 ? 0 : (std::size_t{count} * 40 + most - 1) / most;
    // The range label is right-aligned in 8 columns. "90-100%" has 7 characters, so it gets one
    // space.
    std::string range = std::to_string(tenth * 10) + "-" + std::to_string(tenth * 10 + 10) + "%";
    out << "  " << std::string(8 - range.size(), ' ') << range << "  " << std::setw(6) << count
        << (bar == 0 ? "" : "  ") << std::string(bar, '#') << '\n';
  }
}

// Totals per binding kind over every tile, taken from `map.by_kind`.
void kind_table(std::ostringstream& out, const MemoryMap& map) {
  out << "\nbinding slices by kind, all tiles\n";
  Table table;
  table.add({"kind", "slices", "bytes", "inside", "outside"});
  for (std::size_t kind = 0; kind < kBindingKinds; ++kind) {
    std::vector<std::string> row{std::string(name_of(static_cast<BindingKind>(kind)))};
    for (std::string& cell : slice_cells(map.by_kind[kind])) {
      row.push_back(std::move(cell));
    }
    table.add(std::move(row));
  }
  table.render(out);
}

// Bindings in the order of `map.bindings_by_bytes`, cut to `top`. The tiles column is how many
// tiles a binding has slices on.
void binding_table(std::ostringstream& out, const MemoryMap& map, std::size_t top) {
  auto ranked = first(std::span<const std::uint32_t>(map.bindings_by_bytes), top);
  out << "\ntop bindings (" << shown_of(ranked.size(), map.bindings.size(), "bindings")
      << " by bytes over all tiles)\n";
  Table table;
  table.add({"binding", "kind", "tiles", "slices", "bytes", "inside", "outside"});
  for (std::uint32_t index : ranked) {
    const BindingMemory& binding = map.bindings[index];
    std::vector<std::string> row{binding.name, std::string(name_of(binding.kind)),
                                 std::to_string(binding.tiles)};
    for (std::string& cell : slice_cells(binding.bytes)) {
      row.push_back(std::move(cell));
    }
    table.add(std::move(row));
  }
  table.render(out);
}

// The one-package text report. The order is: summary lines, fullest tiles, the breakdown of the
// first tile in `by_use`, the histogram, kind totals, top bindings, and debug regions on no tile.
std::string render_text(const std::string& path, const MemoryMap& map, std::size_t top) {
  std::ostringstream out;
  // Total window bytes of the package, widened to 64 bits before multiplying. A 65536-byte window
  // on 1024 tiles gives 67108864.
  const std::uint64_t all = std::uint64_t{map.window.size()} * map.tiles.size();
  out << "package       " << path << '\n';
  out << "window        " << hex(map.window.start) << ".." << hex(map.window.end) << ", "
      << map.window.size() << " bytes a tile, " << map.tiles.size()
      << (map.tiles.size() == 1 ? " tile\n" : " tiles\n");
  out << "used          " << map.used << " of " << all << " bytes (" << percent_of(map.used, all)
      << "), " << map.free << " free\n";
  out << "segments      " << map.initialised << " bytes initialised, " << map.zero_filled
      << " zero-filled\n";
  out << "slices        " << map.by_kind[0].bytes << " bytes of inputs, " << map.by_kind[1].bytes
      << " of outputs, " << map.by_kind[2].bytes << " of weights\n";
  out << "debug regions " << map.region_bytes << " bytes on tiles, " << map.untiled_regions.size()
      << " of no tile\n";
  out << "overlaps count once in a tile's use and in each attribution\n";
  tile_table(out, map, top);
  // An empty `by_use` means no tiles to rank. The breakdown is skipped instead of reading
  // `front()` of an empty vector.
  if (!map.by_use.empty()) {
    attribution(out, map, map.tiles[map.by_use.front()], top);
  }
  histogram(out, map);
  kind_table(out, map);
  binding_table(out, map, top);
  // This section appears only when some debug region lies on no tile. Each region's end is its
  // address plus its size, computed in 64 bits.
  if (!map.untiled_regions.empty()) {
    out << "\ndebug regions of no tile\n";
    Table table;
    table.add({"region", "start", "end", "size"});
    for (const RegionMemory& region : map.untiled_regions) {
      table.add({region.name, hex(region.address), hex(std::uint64_t{region.address} + region.size),
                 std::to_string(region.size)});
    }
    table.render(out);
  }
  return out.str();
}

// --- One package: JSON and CSV -------------------------------------------------------------------

ordered_json slices_json(const SliceBytes& bytes) { return record_json(bytes); }

// A JSON object with one key per binding kind, in enum order. ordered_json keeps insertion order,
// so the keys always come out in that order.
ordered_json kinds_json(const std::array<SliceBytes, kBindingKinds>& by_kind) {
  ordered_json out;
  for (std::size_t kind = 0; kind < kBindingKinds; ++kind) {
    out[std::string(name_of(static_cast<BindingKind>(kind)))] = slices_json(by_kind[kind]);
  }
  return out;
}

// A region as JSON. The key order is name, physical_tile, address, size, in_window. physical_tile
// is left out entirely for a region of no tile.
ordered_json region_json(const RegionMemory& region) {
  ordered_json out{{"name", region.name}};
  if (region.physical_tile != DebugRegion::kNoTile) {
    out["physical_tile"] = region.physical_tile;
  }
  out.update({{"address", region.address}, {"size", region.size}, {"in_window", region.in_window}});
  return out;
}

// A tile as JSON. With `detail`, it also carries its segments, its bindings (by name and kind,
// with this tile's slice totals) and its regions. The fullest-tiles list uses the short form. The
// fullest tile and the --tile view use the detailed form.
ordered_json tile_json(const MemoryMap& map, const TileMemory& tile, bool detail) {
  ordered_json out{{"physical_tile", tile.physical_tile},
                   {"used", tile.used},
                   {"free", tile.free},
                   {"largest_gap", tile.largest_gap},
                   {"gaps", tile.gaps},
                   {"initialised", tile.initialised},
                   {"zero_filled", tile.zero_filled},
                   {"by_kind", kinds_json(tile.by_kind)},
                   {"region_bytes", tile.region_bytes}};
  if (detail) {
    ordered_json segments = ordered_json::array();
    for (const SegmentMemory& segment : tile.segments) {
      segments.push_back(record_json(segment));
    }
    out["segments"] = std::move(segments);
    ordered_json bindings = ordered_json::array();
    for (const TileBinding& binding : tile.bindings) {
      const BindingMemory& whole = map.bindings[binding.binding];
      ordered_json entry{{"name", whole.name}, {"kind", name_of(whole.kind)}};
      entry.update(slices_json(binding.totals()));
      bindings.push_back(std::move(entry));
    }
    out["bindings"] = std::move(bindings);
    ordered_json regions = ordered_json::array();
    for (const RegionMemory& region : tile.regions) {
      regions.push_back(region_json(region));
    }
    out["regions"] = std::move(regions);
  }
  return out;
}

// The one-package JSON. `top` cuts only fullest_tiles and top_bindings. The histogram, kind totals
// and untiled regions are written whole. Output is indented by two spaces, with a final newline.
std::string render_json(const std::string& path, const MemoryMap& map, std::size_t top) {
  ordered_json out;
  out["file"] = path;
  out["window"] = {
      {"start", map.window.start}, {"end", map.window.end}, {"bytes", map.window.size()}};
  out["tile_count"] = map.tiles.size();
  out["used"] = map.used;
  out["free"] = map.free;
  out["initialised"] = map.initialised;
  out["zero_filled"] = map.zero_filled;
  out["region_bytes"] = map.region_bytes;
  out["by_kind"] = kinds_json(map.by_kind);
  out["histogram"] = map.histogram;
  ordered_json tiles = ordered_json::array();
  for (std::uint32_t index : first(std::span<const std::uint32_t>(map.by_use), top)) {
    tiles.push_back(tile_json(map, map.tiles[index], false));
  }
  out["fullest_tiles"] = std::move(tiles);
  if (!map.by_use.empty()) {
    out["fullest"] = tile_json(map, map.tiles[map.by_use.front()], true);
  }
  ordered_json bindings = ordered_json::array();
  for (std::uint32_t index : first(std::span<const std::uint32_t>(map.bindings_by_bytes), top)) {
    const BindingMemory& binding = map.bindings[index];
    ordered_json entry{
        {"name", binding.name}, {"kind", name_of(binding.kind)}, {"tiles", binding.tiles}};
    entry.update(slices_json(binding.bytes));
    bindings.push_back(std::move(entry));
  }
  out["top_bindings"] = std::move(bindings);
  ordered_json untiled = ordered_json::array();
  for (const RegionMemory& region : map.untiled_regions) {
    untiled.push_back(region_json(region));
  }
  out["untiled_regions"] = std::move(untiled);
  return out.dump(2) + "\n";
}

// The columns shared by every row group in render_csv. The slice columns come from csv_header, so
// they follow the fields of SliceBytes.
std::string map_csv_header() {
  return "group,tile,name,kind,used,free,largest_gap,gaps," + csv_header<SliceBytes>() + '\n';
}

void csv_slices(std::ostringstream& out, const SliceBytes& bytes) {
  out << ',';
  csv_row(out, bytes);
}

// One table for scripts: a row per listed tile (its slices all kinds together), per kind and per
// listed binding; empty cells where a column does not apply.
std::string render_csv(const MemoryMap& map, std::size_t top) {
  std::ostringstream out;
  out << map_csv_header();
  for (std::uint32_t index : first(std::span<const std::uint32_t>(map.by_use), top)) {
    const TileMemory& tile = map.tiles[index];
    SliceBytes all;
    // A tile row carries one slice total over all kinds. For example, inputs of 2 slices and 100
    // bytes plus outputs of 1 slice and 40 bytes give 3 slices and 140 bytes.
    for (const SliceBytes& kind : tile.by_kind) {
      all.slices += kind.slices;
      all.bytes += kind.bytes;
      all.inside += kind.inside;
      all.outside += kind.outside;
    }
    // Tile rows leave name and kind empty.
    out << "tile," << tile.physical_tile << ",,," << tile.used << ',' << tile.free << ','
        << tile.largest_gap << ',' << tile.gaps;
    csv_slices(out, all);
  }
  for (std::size_t kind = 0; kind < kBindingKinds; ++kind) {
    // Kind rows leave tile, name, used, free, largest_gap and gaps empty. The kind name fills the
    // fourth column.
    out << "kind,,," << name_of(static_cast<BindingKind>(kind)) << ",,,,";
    csv_slices(out, map.by_kind[kind]);
  }
  for (std::uint32_t index : first(std::span<const std::uint32_t>(map.bindings_by_bytes), top)) {
    const BindingMemory& binding = map.bindings[index];
    // Binding names go through csv_field, while kind names are written as they are.
    out << "binding,," << csv_field(binding.name) << ',' << name_of(binding.kind) << ",,,,";
    csv_slices(out, binding.bytes);
  }
  return out.str();
}

// --- One tile ------------------------------------------------------------------------------------

std::string entry_text(const LayoutEntry& entry) {
  // The "what" text of one layout entry. A segment's zero-filled part is its size less its
  // initialised bytes: 0x100..0x180 with 0x30 initialised is 128 bytes, of which 80 are
  // zero-filled. Other uses print their use name and entry name.
  switch (entry.use) {
    case MemoryUse::Segment:
      return "segment (" + std::to_string(entry.initialised) + " initialised, " +
             std::to_string(entry.end - entry.start - entry.initialised) + " zero-filled)";
    case MemoryUse::Free:
      return "free";
    default:
      return std::string(name_of(entry.use)) + " " + entry.name;
  }
}

// One tile's layout in address order, as JSON, CSV or text. This is called only when
// `options.tile` is set. The result of find is dereferenced unchecked, so the tile number must be
// one of `map.tiles`.
std::string render_layout(const MemoryOptions& options, const MemoryMap& map,
                          const std::vector<LayoutEntry>& layout) {
  const std::uint32_t number = *options.tile;
  auto tile = std::ranges::find(map.tiles, number, &TileMemory::physical_tile);
  // JSON and CSV return from inside the switch. Text breaks out to the code below it.
  switch (options.format) {
    case ReportFormat::Json: {
      // The JSON form is the tile's detailed record with a `layout` array added. In each entry,
      // "name" appears only when non-empty and "initialised" only for segments.
      ordered_json out = tile_json(map, *tile, true);
      ordered_json entries = ordered_json::array();
      for (const LayoutEntry& entry : layout) {
        ordered_json item{{"start", entry.start},
                          {"end", entry.end},
                          {"size", entry.end - entry.start},
                          {"use", name_of(entry.use)}};
        if (!entry.name.empty()) {
          item["name"] = entry.name;
        }
        if (entry.use == MemoryUse::Segment) {
          item["initialised"] = entry.initialised;
        }
        entries.push_back(std::move(item));
      }
      out["layout"] = std::move(entries);
      return out.dump(2) + "\n";
    }
    case ReportFormat::Csv: {
      std::ostringstream out;
      // In CSV, an entry that is not a segment leaves initialised empty rather than writing zero.
      out << "start,end,size,use,name,initialised\n";
      for (const LayoutEntry& entry : layout) {
        out << entry.start << ',' << entry.end << ',' << entry.end - entry.start << ','
            << name_of(entry.use) << ',' << csv_field(entry.name) << ','
            << (entry.use == MemoryUse::Segment ? std::to_string(entry.initialised) : "") << '\n';
      }
      return out.str();
    }
    case ReportFormat::Text:
      break;
  }
  std::ostringstream out;
  out << tile_name(number, tile_width(map.tiles)) << ": " << tile->used << " of "
      << map.window.size() << " bytes used (" << percent_of(tile->used, map.window.size()) << "), "
      << tile->free << " free in " << tile->gaps << (tile->gaps == 1 ? " gap" : " gaps")
      << ", the largest " << tile->largest_gap << '\n';
  // Addresses left-aligned, sizes right-aligned, and what lies there as free text.
  out << std::left << std::setw(9) << "start" << std::setw(9) << "end" << std::right << std::setw(6)
      << "size"
      << "  what\n";
  // Hex start and end are left-aligned in 9 columns, and the size is right-aligned in 6, matching
  // the header above.
  for (const LayoutEntry& entry : layout) {
    out << std::left << std::setw(9) << hex(entry.start) << std::setw(9) << hex(entry.end)
        << std::right << std::setw(6) << entry.end - entry.start << "  " << entry_text(entry)
        << '\n';
  }
  return out.str();
}

// --- Two packages --------------------------------------------------------------------------------

struct Side {
  // A view of one side of a comparison for rendering. It holds references, so it must not outlive
  // the maps and comparison of run_two.
  const std::string& path;
  const MemoryMap& map;
  const FullestTile& fullest;
};

// The changes chosen for output by listed_changes, after threshold and top. These are pointers
// into the comparison's own vectors.
struct Listed {
  std::vector<const TileMemoryChange*> tiles;
  std::vector<const BindingMemoryChange*> bindings;
  std::vector<const RegionMemoryChange*> regions;
};

// The library's verdict of the gates given, over every tile (not only the listed ones).
Outcome<MemoryGateVerdict> judged(const MemoryOptions& options,
                                  const MemoryComparison& comparison) {
  // Gates not given stay empty optionals in the request. Failures of the library are reported
  // against the new build's path.
  auto verdict =
      judge_builds(comparison, {.fail_above = options.fail_above, .min_free = options.min_free});
  if (!verdict) {
    return std::unexpected(library_failure(options.packages.back(), verdict.error()));
  }
  return std::move(*verdict);
}

// The sentence of each gate that failed, for the JSON.
std::vector<std::string> failed_gates(const MemoryGateVerdict& verdict) {
  // Only the details of gates that did not pass are kept, in the verdict's order.
  std::vector<std::string> failed;
  for (const MemoryGateOutcome& outcome : verdict.gates) {
    if (!outcome.passed) {
      failed.push_back(outcome.detail);
    }
  }
  return failed;
}

// After the comparison is written: the command fails with the verdict's line when a gate failed.
Outcome<void> gated(const MemoryOptions& options, const MemoryGateVerdict& verdict) {
  // A failing gate becomes a failure carrying the verdict's line, named by the new build's path.
  // Both run_two and the HTML page call this only after their output is written.
  if (!verdict.passed()) {
    return fail(options.packages.back(), verdict.line);
  }
  return {};
}

// One side's summary. For example: "a.zpkg: 64 tiles, 90000 bytes used; fullest 7, 4000 used,
// headroom 96", with the tile name padded to `width`.
std::string side_line(const Side& side, std::size_t width) {
  return side.path + ": " + std::to_string(side.map.tiles.size()) + " tiles, " +
         std::to_string(side.map.used) + " bytes used; fullest " +
         tile_name(side.fullest.physical_tile, width) + ", " + std::to_string(side.fullest.used) +
         " used, headroom " + std::to_string(side.fullest.free);
}

// The heading of a change table. With 3 of 8 tiles shown and a threshold of 512, it reads "3 of 8
// tiles by size of change, changes of 512 bytes or more; held ones not shown". The threshold
// clause is left out when the threshold is zero.
std::string change_cells_title(std::size_t shown, std::size_t all, std::string_view what,
                               const MemoryOptions& options) {
  std::string title = shown_of(shown, all, what) + " by size of change";
  if (options.threshold > 0) {
    title += ", changes of " + std::to_string(options.threshold) + " bytes or more";
  }
  return title + "; held ones not shown";
}

std::string render_comparison_text(const Side& base, const Side& next,
                                   const MemoryComparison& comparison, const Listed& listed,
                                   const MemoryOptions& options) {
  // The wider name width of the two sides is used, so tile names line up across both summary lines
  // and the tile table.
  std::size_t width = std::max(tile_width(base.map.tiles), tile_width(next.map.tiles));
  std::ostringstream out;
  out << "base      " << side_line(base, width) << '\n';
  out << "new       " << side_line(next, width) << '\n';
  // Headroom compares the fullest tile of each side, which need not be the same tile. The change
  // goes through saturated_change.
  out << "headroom  " << base.fullest.free << " -> " << next.fullest.free << " bytes, "
      << signed_text(saturated_change(base.fullest.free, next.fullest.free))
      << " (fullest tile of each side)\n";
  out << "all tiles " << comparison.used.base << " -> " << comparison.used.next << " bytes used, "
      << signed_text(comparison.used.change) << '\n';

  out << "\ntiles: "
      << change_cells_title(listed.tiles.size(), comparison.tiles.size(), "tiles", options) << '\n';
  Table tiles;
  tiles.add({"tile", "base used", "new used", "change", "status", "base free", "new free"});
  for (const TileMemoryChange* tile : listed.tiles) {
    tiles.add({tile_name(tile->physical_tile, width), std::to_string(tile->used.base),
               std::to_string(tile->used.next), signed_text(tile->used.change),
               std::string(name_of(tile->used.status)), std::to_string(tile->base_free),
               std::to_string(tile->next_free)});
  }
  tiles.render(out);

  out << "\nbindings: "
      << change_cells_title(listed.bindings.size(), comparison.bindings.size(), "bindings", options)
      << '\n';
  Table bindings;
  bindings.add({"binding", "kind", "base bytes", "new bytes", "change", "status", "base tiles",
                "new tiles"});
  // When a binding's placement changed but its status is something other than Moved, ", moved" is
  // appended to the status. A binding that grew and also went to other tiles shows both facts.
  for (const BindingMemoryChange* binding : listed.bindings) {
    bindings.add(
        {binding->name, std::string(name_of(binding->kind)), std::to_string(binding->bytes.base),
         std::to_string(binding->bytes.next), signed_text(binding->bytes.change),
         std::string(name_of(binding->bytes.status)) +
             (binding->placement_changed && binding->bytes.status != MemoryChangeStatus::Moved
                  ? ", moved"
                  : ""),
         std::to_string(binding->base_tiles), std::to_string(binding->next_tiles)});
  }
  bindings.render(out);

  out << "\ndebug regions: "
      << change_cells_title(listed.regions.size(), comparison.regions.size(), "regions", options)
      << '\n';
  Table regions;
  regions.add({"region", "tile", "base size", "new size", "change", "status"});
  // Regions on no tile show "none" in the tile column.
  for (const RegionMemoryChange* region : listed.regions) {
    regions.add({region->name,
                 region->physical_tile == DebugRegion::kNoTile
                     ? std::string("none")
                     : std::to_string(region->physical_tile),
                 std::to_string(region->size.base), std::to_string(region->size.next),
                 signed_text(region->size.change), std::string(name_of(region->size.status))});
  }
  regions.render(out);
  return out.str();
}

ordered_json change_json(const ByteChange& change) { return record_json(change); }

// One side's JSON summary: file, tile count, window size, bytes used, and its fullest tile with
// used and free bytes.
ordered_json side_json(const Side& side) {
  return {{"file", side.path},
          {"tiles", side.map.tiles.size()},
          {"window_bytes", side.map.window.size()},
          {"used", side.map.used},
          {"fullest",
           {{"physical_tile", side.fullest.physical_tile},
            {"used", side.fullest.used},
            {"free", side.fullest.free}}}};
}

// The comparison as JSON. A region with no tile gets a null physical_tile here, where the
// one-package JSON leaves the key out. Gate limits are written only when set, and "failures" only
// when at least one gate was given.
std::string render_comparison_json(const Side& base, const Side& next,
                                   const MemoryComparison& comparison, const Listed& listed,
                                   const MemoryOptions& options,
                                   const std::vector<std::string>& failures) {
  ordered_json out;
  out["base"] = side_json(base);
  out["new"] = side_json(next);
  out["used"] = change_json(comparison.used);
  out["compared"] = {{"tiles", comparison.tiles.size()},
                     {"bindings", comparison.bindings.size()},
                     {"regions", comparison.regions.size()}};
  ordered_json tiles = ordered_json::array();
  for (const TileMemoryChange* tile : listed.tiles) {
    ordered_json entry{{"physical_tile", tile->physical_tile}};
    entry.update(change_json(tile->used));
    entry.update({{"base_free", tile->base_free}, {"new_free", tile->next_free}});
    tiles.push_back(std::move(entry));
  }
  out["tiles"] = std::move(tiles);
  ordered_json bindings = ordered_json::array();
  for (const BindingMemoryChange* binding : listed.bindings) {
    ordered_json entry{{"name", binding->name}, {"kind", name_of(binding->kind)}};
    entry.update(change_json(binding->bytes));
    entry.update({{"base_tiles", binding->base_tiles},
                  {"new_tiles", binding->next_tiles},
                  {"placement_changed", binding->placement_changed}});
    bindings.push_back(std::move(entry));
  }
  out["bindings"] = std::move(bindings);
  ordered_json regions = ordered_json::array();
  for (const RegionMemoryChange* region : listed.regions) {
    ordered_json entry{{"name", region->name}};
    // Null here rather than an omitted key, so every region entry has the same keys.
    entry["physical_tile"] = region->physical_tile == DebugRegion::kNoTile
                                 ? ordered_json(nullptr)
                                 : ordered_json(region->physical_tile);
    entry.update(change_json(region->size));
    regions.push_back(std::move(entry));
  }
  out["regions"] = std::move(regions);
  if (options.fail_above) {
    out["fail_above_bytes"] = *options.fail_above;
  }
  if (options.min_free) {
    out["min_free_bytes"] = *options.min_free;
  }
  if (options.fail_above || options.min_free) {
    out["failures"] = failures;
  }
  return out.dump(2) + "\n";
}

// Writes the comma before a change's fields, so callers end the preceding column without one.
void csv_change(std::ostringstream& out, const ByteChange& change) {
  out << ',';
  csv_values(out, change);
}

// One table for scripts: all tiles together, then a row per listed tile, binding and region.
std::string render_comparison_csv(const MemoryComparison& comparison, const Listed& listed) {
  std::ostringstream out;
  out << "group,tile,name,kind," << csv_header<ByteChange>() << ",base_free,new_free\n";
  out << "total,,,";
  csv_change(out, comparison.used);
  out << ",,\n";
  for (const TileMemoryChange* tile : listed.tiles) {
    out << "tile," << tile->physical_tile << ",,";
    csv_change(out, tile->used);
    out << ',' << tile->base_free << ',' << tile->next_free << '\n';
  }
  for (const BindingMemoryChange* binding : listed.bindings) {
    out << "binding,," << csv_field(binding->name) << ',' << name_of(binding->kind);
    csv_change(out, binding->bytes);
    out << ",,\n";
  }
  for (const RegionMemoryChange* region : listed.regions) {
    out << "region,"
        << (region->physical_tile == DebugRegion::kNoTile ? std::string()
                                                          : std::to_string(region->physical_tile))
        << ',' << csv_field(region->name) << ',';
    csv_change(out, region->size);
    out << ",,\n";
  }
  return out.str();
}

// The library's memory map of one package view. Its error is tied to the package's path.
Outcome<MemoryMap> map_file(const std::string& path, const PackageView& view) {
  auto map = memory_map(view);
  if (!map) {
    return std::unexpected(library_failure(path, map.error()));
  }
  return std::move(*map);
}

// The one-package command. With --tile, the layout of that tile is rendered in the chosen format.
// Otherwise JSON, CSV or text of the whole map is produced. Everything goes to `options.output`
// through write_file.
Outcome<void> run_one(const MemoryOptions& options) {
  const std::string& path = options.packages.front();
  auto file = open_package(path);
  if (!file) {
    return std::unexpected(file.error());
  }
  auto map = map_file(path, file->view);
  if (!map) {
    return std::unexpected(map.error());
  }
  std::string rendered;
  if (options.tile) {
    // tile_layout is asked for the tile before rendering. Its failure is reported against the
    // package path, and render_layout is not reached.
    auto layout = tile_layout(file->view, *options.tile);
    if (!layout) {
      return std::unexpected(library_failure(path, layout.error()));
    }
    rendered = render_layout(options, *map, *layout);
  } else if (options.format == ReportFormat::Json) {
    rendered = render_json(path, *map, options.top);
  } else if (options.format == ReportFormat::Csv) {
    rendered = render_csv(*map, options.top);
  } else {
    rendered = render_text(path, *map, options.top);
  }
  return write_file(options.output, rendered);
}

// The two-package command. It builds both maps, compares them, lists the changes and judges the
// gates. Then it writes the report, and only after that fails if a gate failed.
Outcome<void> run_two(const MemoryOptions& options) {
  const std::string& base_path = options.packages[0];
  const std::string& next_path = options.packages[1];
  // Each map is built and its package closed before the next is opened, so that only one
  // package's records are held at a time.
  std::optional<MemoryMap> maps[2];
  for (std::size_t i = 0; i < 2; ++i) {
    auto file = open_package(options.packages[i]);
    if (!file) {
      return std::unexpected(file.error());
    }
    auto map = map_file(options.packages[i], file->view);
    if (!map) {
      return std::unexpected(map.error());
    }
    // The map is moved out before `file` leaves scope at the end of the iteration.
    maps[i].emplace(std::move(*map));
  }
  auto comparison = compare_memory(*maps[0], *maps[1]);
  if (!comparison) {
    // A failed comparison is reported against the new build's path.
    return std::unexpected(library_failure(next_path, comparison.error()));
  }
  Side base{base_path, *maps[0], comparison->base_fullest};
  Side next{next_path, *maps[1], comparison->next_fullest};
  Listed listed{
      listed_changes(comparison->tiles, &TileMemoryChange::used, options.threshold, options.top),
      listed_changes(comparison->bindings, &BindingMemoryChange::bytes, options.threshold,
                     options.top),
      listed_changes(comparison->regions, &RegionMemoryChange::size, options.threshold,
                     options.top)};
  // The verdict is computed before rendering, because the JSON output includes the failed gates.
  // It is still applied only after writing.
  auto verdict = judged(options, *comparison);
  if (!verdict) {
    return std::unexpected(verdict.error());
  }
  std::string rendered;
  switch (options.format) {
    case ReportFormat::Json:
      rendered =
          render_comparison_json(base, next, *comparison, listed, options, failed_gates(*verdict));
      break;
    case ReportFormat::Csv:
      rendered = render_comparison_csv(*comparison, listed);
      break;
    case ReportFormat::Text:
      rendered = render_comparison_text(base, next, *comparison, listed, options);
      break;
  }
  // A write failure is returned first. Only when writing succeeds does a failed gate decide the
  // outcome.
  if (auto written = write_file(options.output, rendered); !written) {
    return written;
  }
  return gated(options, *verdict);
}

// The entry point after parsing. With the HTML flag, run_memory_page gets the package list, the
// output and a callback that judges and gates its comparison the same way run_two does. Otherwise
// the package count chooses between run_one and run_two.
Outcome<void> run_memory(const MemoryOptions& options) {
  if (options.html) {
    return run_memory_page(options.packages, options.output,
                           [&](const MemoryComparison& comparison) -> Outcome<void> {
                             auto verdict = judged(options, comparison);
                             if (!verdict) {
                               return std::unexpected(verdict.error());
                             }
                             return gated(options, *verdict);
                           });
  }
  return options.packages.size() == 1 ? run_one(options) : run_two(options);
}

}  // namespace

// Registers the memory subcommand. Its options are bound into one shared Arguments object, and the
// callback and the stored run closure both hold a copy of the shared pointer. That keeps the
// object alive after add_memory returns, while CLI11 writes into it during parsing.
void add_memory(CLI::App& app, CommandRun& run) {
  // The packages are given apart, PKG and the optional NEW, and become `packages` once parsed.
  struct Arguments {
    MemoryOptions options;
    std::string package;
    std::string next;
  };
  auto arguments = std::make_shared<Arguments>();
  // Options below bind to fields of this reference, which lives inside the shared Arguments.
  MemoryOptions& options = arguments->options;
  CLI::App* command = app.add_subcommand(
      "memory",
      "Where the tile memory of a package goes, or what changed from one build to another");
  command->add_option("PKG", arguments->package, "package file, or the base build's to compare")
      ->required();
  CLI::Option* next = command->add_option("NEW", arguments->next,
                                          "the new build's package file, compared with PKG");
  CLI::Option* tile =
      command->add_option("--tile", options.tile, "one tile's map in address order");
  command->add_option("--top", options.top, "how many tiles and bindings to list (0: all)")
      ->capture_default_str()
      ->check(CLI::NonNegativeNumber);
  CLI::Option* threshold =
      command
          ->add_option("--threshold", options.threshold,
                       "two packages: hide changes of fewer BYTES (items of one side stay listed)")
          ->check(CLI::NonNegativeNumber);
  CLI::Option* fail_above =
      command
          ->add_option("--fail-above", options.fail_above,
                       "two packages: exit status 1 when any tile's use grew by more than BYTES")
          ->check(CLI::NonNegativeNumber);
  CLI::Option* min_free =
      command
          ->add_option("--min-free", options.min_free,
                       "two packages: exit status 1 when any tile of NEW has fewer than BYTES free")
          ->check(CLI::NonNegativeNumber);
  // The format flags are also handed to add_page_flag, and the page flag is set to exclude --tile.
  const FormatFlags format =
      add_format_flags(*command, options.format, "one CSV table, a row per tile, binding, ...");
  add_page_flag(*command, options.html, format)->excludes(tile);
  add_output_option(*command, options.output);
  command->footer(wrapped(
      "\nA tile's use is the union, within its memory window, of its segments (initialised from "
      "data, and zero-filled past it), its binding slices and its debug regions: bytes where they "
      "overlap (a slice inside a segment) count once in the use and in each attribution. For one "
      "package: the fullest tiles with their free bytes, largest gap and number of gaps, what "
      "fills the fullest tile (segments, slices by kind inside and outside segments, regions, its "
      "bindings), a histogram of use in tenths of the window, totals by kind and the bindings "
      "with the most bytes. --tile N lists one tile in address order: start, end, size, what lies "
      "there, and the gaps.\n\n"
      "For two packages: the fullest tile of each side and its headroom, then the tiles, bindings "
      "and debug regions whose bytes changed, largest change first: grew, shrank, appeared, "
      "vanished, or (bindings of the same size on other tiles) moved. With --fail-above or "
      "--min-free the comparison is written as usual, and then a line on standard error names "
      "the tiles past the limit, with exit status 1.\n\n"
      "Examples:\n  zorpkg memory model.zpkg --top 5\n  zorpkg memory model.zpkg --tile 7\n"
      "  zorpkg memory before.zpkg after.zpkg --fail-above 4096 --min-free 16384"));
  // Runs after parsing. It builds `packages` from PKG and NEW and rejects option combinations that
  // do not fit the package count. Then it stores the work in `run` rather than doing it here.
  command->callback([arguments, next, tile, threshold, fail_above, min_free, &run] {
    MemoryOptions& parsed = arguments->options;
    parsed.packages = {arguments->package};
    // NEW counts only when it was given on the command line, not by the value of its field.
    if (next->count() > 0) {
      parsed.packages.push_back(arguments->next);
    }
    const bool two = parsed.packages.size() == 2;
    // --tile with two packages is refused. So is each comparison-only option with one package:
    // "zorpkg memory a.zpkg --threshold 100" fails validation on --threshold.
    if (two && tile->count() > 0) {
      throw CLI::ValidationError("--tile", "shows one package, not a comparison");
    }
    for (const CLI::Option* option : {threshold, fail_above, min_free}) {
      if (!two && option->count() > 0) {
        throw CLI::ValidationError(option->get_name(), "compares two packages: BASE NEW");
      }
    }
    // Captures the shared Arguments, so the parsed options are still there when `run` is called.
    run = [arguments] { return finished(run_memory(arguments->options)); };
  });
}

}  // namespace zorpkg
