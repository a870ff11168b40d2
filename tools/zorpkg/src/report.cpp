// zorpkg report: a cycle profile report summarised as tables for people, or as JSON or CSV.
#include <algorithm>
#include <array>
#include <memory>
#include <nlohmann/json.hpp>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "commands.hpp"
#include "file_io.hpp"
#include "html_pages.hpp"
#include "loading.hpp"
#include "record_output.hpp"
#include "superstep_figures.hpp"
#include "text_table.hpp"
#include "zor_package/analysis.hpp"
#include "zor_package/supersteps.hpp"

namespace zorpkg {

using namespace zor_package;
using nlohmann::ordered_json;

namespace {

// Settings filled in by add_report's parser and read by run_report. `top` bounds the stragglers,
// the slowest-tile lists and the kernel and operation tables in every format. The JSON "tiles"
// array and the CSV per-tile rows still list every tile.
struct ReportOptions {
  std::string report;
  std::size_t top = 10;    // how many of each list, and of tiles in the per-tile table (0: all)
  bool all_tiles = false;  // every tile in the per-tile table, whatever `top` says
  ReportFormat format = ReportFormat::Text;
  bool html = false;  // instead of `format`, the self-contained HTML page
  // Handed to write_file (or write_profile_page) as the destination when -o is not given.
  std::string output = "-";
};

// Printed under the text header. render_json states the same rule in its own words under
// "durations".
constexpr std::string_view kDurationRule = "durations are counter differences modulo 2^32";

// An empty whole gives 0 instead of a division by zero. For example, ratio(500, 0) is 0.0 while
// ratio(500, 250) is 2.0; this is how a zero median tile total reads in the "x median" and
// "to_median" figures.
double ratio(double part, double whole) { return whole == 0 ? 0.0 : part / whole; }

// One width for every tile name in the report, taken from all tiles and not only the shown ones.
// This keeps the superstep, imbalance and per-kind tables lined up with each other.
std::size_t tile_number_width(const ReportSummary& summary) {
  return tile_name_width_of(summary.tiles, &TileSummary::physical_tile);
}

// Cycles over hertz, scaled to microseconds with three decimals: 1500 cycles at 1500000000 Hz
// gives "1.000 us". Callers call it only when clock_hz is nonzero.
std::string microseconds(std::uint64_t cycles, std::uint64_t clock_hz) {
  return fixed(1e6 * static_cast<double>(cycles) / static_cast<double>(clock_hz), 3) + " us";
}

// The summary of the tile that `slowest` names.
const TileSummary& tile_of(const ReportSummary& summary, const TileTotal& slowest) {
  // Relies on summary.tiles being sorted by physical_tile and on `slowest` coming from this same
  // summary. lower_bound finds the first tile with that number, and the loop steps forward until
  // the total also matches. Entries that share a tile number are therefore told apart by their
  // totals.
  auto tile = std::ranges::lower_bound(summary.tiles, slowest.physical_tile, {},
                                       &TileSummary::physical_tile);
  while (tile->total != slowest.total) {
    ++tile;
  }
  return *tile;
}

// --- Text --------------------------------------------------------------------------------------

// Cycles and their share, the share padded to the width of "100.0%" so that shares line up.
std::string kind_cell(const DurationStats& stats) {
  // The total, then 7 minus the share's length (capped at 6) in spaces, then the share. "100.0%"
  // gets one space and "12.5%" gets two, so the shares end in one column: 1200 at 12.5% gives
  // "1200  12.5%".
  std::string share = percent(stats.share);
  return std::to_string(stats.total) +
         std::string(7 - std::min<std::size_t>(share.size(), 6), ' ') + share;
}

// Prints the first `count` entries of `ranked` (0: all) in the order the list already has. The
// heading pluralises `what` by appending "s", as in "kernels by total cycles".
void named_table(std::ostringstream& out, std::string_view what,
                 const std::vector<NamedStats>& ranked, std::size_t count) {
  auto shown = top(ranked, count);
  out << '\n' << shown_of(shown.size(), ranked.size()) << ' ' << what << "s by total cycles\n";
  Table table;
  table.add({std::string(what), "count", "total", "mean", "median", "min", "max", "share"});
  for (const NamedStats& item : shown) {
    const DurationStats& s = item.stats;
    // An empty name would leave a blank cell, so it is shown as "(unnamed)".
    table.add({item.name.empty() ? "(unnamed)" : item.name, std::to_string(s.count),
               std::to_string(s.total), fixed(s.mean, 1), fixed(s.median, 1), std::to_string(s.min),
               std::to_string(s.max), percent(s.share)});
  }
  table.render(out);
}

// The header's step-kind columns follow kStepKindNames. by_kind arrays are indexed in that same
// order, which tile_row and the "all" row rely on to put each cell under its kind.
std::vector<std::string> kinds_header(std::string first) {
  std::vector<std::string> header{std::move(first), "samples", "total"};
  for (std::string_view kind : kStepKindNames) {
    header.emplace_back(kind);
  }
  return header;
}

// Cells in kinds_header order: the padded tile name, the sample count, total cycles, then each
// kind's cell.
std::vector<std::string> tile_row(const TileSummary& tile, std::size_t width) {
  std::vector<std::string> row{tile_name(tile.physical_tile, width), std::to_string(tile.samples),
                               std::to_string(tile.total)};
  for (const DurationStats& stats : tile.by_kind) {
    row.push_back(kind_cell(stats));
  }
  return row;
}

// The slowest tile against the median, then the slowest tiles with their cycles by step kind.
void imbalance_text(std::ostringstream& out, const ReportSummary& summary, std::size_t count) {
  const LoadImbalance& imbalance = summary.imbalance;
  std::size_t width = tile_number_width(summary);
  out << "load imbalance: the run lasts as long as its slowest tile\n";
  // With no tiles the imbalance names no tile and tile_of has nothing to find, so only the heading
  // and "no tiles" are printed.
  if (summary.tiles.empty()) {
    out << "no tiles\n\n";
    return;
  }
  out << "slowest  " << tile_name(imbalance.slowest_tile, width) << ", " << imbalance.run_length
      << " cycles";
  // A zero clock means the rate is unknown, so the time in microseconds is left out rather than
  // divided by zero.
  if (summary.clock_hz != 0) {
    out << " (" << microseconds(imbalance.run_length, summary.clock_hz) << ")";
  }
  out << ", " << fixed(imbalance.slowest_to_median, 3) << " x the median tile ("
      << fixed(imbalance.median_total, 1) << " cycles)\n";
  auto shown = top(imbalance.slowest, count);
  out << shown_of(shown.size(), imbalance.slowest.size()) << " tiles by total cycles\n";
  Table table;
  std::vector<std::string> header = kinds_header("tile");
  header.emplace_back("x median");
  table.add(header);
  for (const TileTotal& slow : shown) {
    // tile_of fetches the full tile summary for the per-kind cells. The extra column is the tile's
    // total over the median total, for example 6000 against a median of 4000.0 gives 1.500.
    std::vector<std::string> row = tile_row(tile_of(summary, slow), width);
    row.push_back(fixed(ratio(static_cast<double>(slow.total), imbalance.median_total), 3));
    table.add(row);
  }
  table.render(out);
  out << '\n';
}

// Cycles by step kind over all tiles, then per tile: every tile with `all_tiles`, otherwise the
// `count` slowest (0: all), in tile order, and a line with the number left out.
void kinds_text(std::ostringstream& out, const ReportSummary& summary, std::size_t count,
                bool all_tiles) {
  // The number of tile rows is every tile with --all-tiles, otherwise the length of the `count`
  // slowest. When that equals the tile count (count 0, or count at least the number of tiles), the
  // first branch lists the tiles as the summary holds them.
  std::size_t shown =
      all_tiles ? summary.tiles.size() : top(summary.imbalance.slowest, count).size();
  std::vector<const TileSummary*> tiles;
  if (shown == summary.tiles.size()) {
    out << "cycles by step kind\n";
    for (const TileSummary& tile : summary.tiles) {
      tiles.push_back(&tile);
    }
  } else {
    out << "cycles by step kind, the " << shown << " slowest of " << summary.tiles.size()
        << " tiles in tile order\n";
    for (const TileTotal& slow : top(summary.imbalance.slowest, count)) {
      tiles.push_back(&tile_of(summary, slow));
    }
    // Sorting by each pointer's index in summary.tiles puts the slowest tiles back into tile
    // order. Slowest tiles found at indices 7, 2 and 5 are printed as 2, 5, 7.
    std::ranges::sort(tiles, {},
                      [&](const TileSummary* tile) { return tile - summary.tiles.data(); });
  }
  Table kinds;
  kinds.add(kinds_header("tile"));
  // The "all" row comes before the tile rows and uses the summary's own totals and per-kind
  // statistics.
  std::vector<std::string> all{"all", std::to_string(summary.samples),
                               std::to_string(summary.total)};
  for (const DurationStats& stats : summary.by_kind) {
    all.push_back(kind_cell(stats));
  }
  kinds.add(all);
  std::size_t width = tile_number_width(summary);
  for (const TileSummary* tile : tiles) {
    kinds.add(tile_row(*tile, width));
  }
  kinds.render(out);
  // Nonzero only in the second branch of the tile selection above.
  if (tiles.size() < summary.tiles.size()) {
    out << summary.tiles.size() - tiles.size()
        << " more tiles left out (--top N shows the N slowest, --all-tiles every tile)\n";
  }
}

// Sections in a fixed order: header lines, the superstep figures (only when has_superstep_text
// says there are any), load imbalance, cycles by step kind, then kernels and operations. All of
// them use the same `count`.
std::string render_text(const ReportOptions& options, const ReportSummary& summary,
                        const SuperstepAnalysis& supersteps) {
  std::size_t count = options.top;
  std::ostringstream out;
  out << "report   " << options.report << '\n';
  out << "clock    "
      << (summary.clock_hz == 0 ? std::string("unknown (0 Hz)")
                                : std::to_string(summary.clock_hz) + " Hz")
      << '\n';
  out << "samples  " << summary.samples << " on " << summary.tiles.size()
      << (summary.tiles.size() == 1 ? " tile, " : " tiles, ") << summary.total << " cycles";
  // Tile time is the summed total of all tiles, not the run length. It is printed only when the
  // clock rate is known.
  if (summary.clock_hz != 0) {
    out << " ("
        << fixed(1e6 * static_cast<double>(summary.total) / static_cast<double>(summary.clock_hz),
                 3)
        << " us of tile time)";
  }
  out << "\n" << kDurationRule << "\n\n";
  if (has_superstep_text(supersteps)) {
    superstep_section(out, supersteps, count, tile_number_width(summary));
  }
  imbalance_text(out, summary, count);
  kinds_text(out, summary, count, options.all_tiles);
  named_table(out, "kernel", summary.kernels, count);
  named_table(out, "operation", summary.operations, count);
  return out.str();
}

// --- JSON --------------------------------------------------------------------------------------

ordered_json kinds_json(const std::array<DurationStats, kStepKindCount>& by_kind) {
  // Keys are the step-kind names, each holding that kind's statistics as record_json writes them,
  // at the same index as kStepKindNames.
  ordered_json out = ordered_json::object();
  for (std::size_t kind = 0; kind < by_kind.size(); ++kind) {
    out[std::string(kStepKindNames[kind])] = record_json(by_kind[kind]);
  }
  return out;
}

// Each entry has "name" first, then the statistics' fields flattened in after it, for the first
// `count` entries (0: all).
ordered_json named_json(const std::vector<NamedStats>& ranked, std::size_t count) {
  ordered_json out = ordered_json::array();
  for (const NamedStats& item : top(ranked, count)) {
    ordered_json entry{{"name", item.name}};
    entry.update(record_json(item.stats));
    out.push_back(std::move(entry));
  }
  return out;
}

// The run length, slowest tile, median and ratio, and the slowest tile's per-kind statistics are
// always written. Only the "slowest_tiles" list is cut to `count`, with to_median computed by
// ratio as in the text table.
ordered_json imbalance_json(const ReportSummary& summary, std::size_t count) {
  const LoadImbalance& imbalance = summary.imbalance;
  ordered_json out{{"run_length_cycles", imbalance.run_length},
                   {"slowest_tile", imbalance.slowest_tile},
                   {"median_tile_cycles", imbalance.median_total},
                   {"slowest_to_median", imbalance.slowest_to_median},
                   {"slowest_by_kind", kinds_json(imbalance.slowest_by_kind)}};
  ordered_json slowest = ordered_json::array();
  for (const TileTotal& tile : top(imbalance.slowest, count)) {
    slowest.push_back(
        {{"physical_tile", tile.physical_tile},
         {"total_cycles", tile.total},
         {"to_median", ratio(static_cast<double>(tile.total), imbalance.median_total)}});
  }
  out["slowest_tiles"] = std::move(slowest);
  return out;
}

// The slowest tiles, kernels and operations are cut to `count`, while "tiles" holds every tile and
// "supersteps" is whatever superstep_json gives. The document is dumped with two-space indentation
// and a trailing newline.
std::string render_json(const ReportSummary& summary, const SuperstepAnalysis& supersteps,
                        std::size_t count) {
  ordered_json out;
  out["clock_hz"] = summary.clock_hz;
  out["samples"] = summary.samples;
  out["total_cycles"] = summary.total;
  out["durations"] = "end_cycle - start_cycle modulo 2^32";
  out["load_imbalance"] = imbalance_json(summary, count);
  out["by_kind"] = kinds_json(summary.by_kind);
  ordered_json tiles = ordered_json::array();
  for (const TileSummary& tile : summary.tiles) {
    tiles.push_back({{"physical_tile", tile.physical_tile},
                     {"samples", tile.samples},
                     {"total_cycles", tile.total},
                     {"by_kind", kinds_json(tile.by_kind)}});
  }
  out["tiles"] = std::move(tiles);
  out["kernels"] = named_json(summary.kernels, count);
  out["operations"] = named_json(summary.operations, count);
  out["supersteps"] = superstep_json(supersteps);
  return out.dump(2) + "\n";
}

// --- CSV ---------------------------------------------------------------------------------------

void stats_row(std::ostringstream& out, std::string_view group, const std::string& tile,
               std::string_view name, const DurationStats& s) {
  // Every row starts with a fixed group word, a tile number or nothing, and the name passed
  // through csv_field. csv_row then adds the statistics columns and the newline.
  out << group << ',' << tile << ',' << csv_field(name) << ',';
  csv_row(out, s);
}

// One table for scripts: a row per slowest tile (the statistics of all its samples, slowest
// first), per step kind over all tiles, per step kind of each tile, per kernel and per operation,
// all with the same statistics. The superstep figures have no place among these columns (a
// straggler, an imbalance, a load balance are no statistics of durations): "zorpkg supersteps
// --csv" gives them as a table of their own.
std::string render_csv(const ReportSummary& summary, std::size_t count) {
  std::ostringstream out;
  // The three leading columns come before the statistics columns, in the order csv_row writes
  // them.
  out << "group,tile,name," << csv_header<DurationStats>() << '\n';
  for (const TileTotal& slow : top(summary.imbalance.slowest, count)) {
    // These rows carry the statistics of all the tile's samples together, so the name column is
    // empty.
    stats_row(out, "slowest", std::to_string(slow.physical_tile), "", tile_of(summary, slow).all);
  }
  for (std::size_t kind = 0; kind < summary.by_kind.size(); ++kind) {
    stats_row(out, "kind", "", kStepKindNames[kind], summary.by_kind[kind]);
  }
  // Every tile, and every step kind of each tile, whatever `count` says.
  for (const TileSummary& tile : summary.tiles) {
    for (std::size_t kind = 0; kind < tile.by_kind.size(); ++kind) {
      stats_row(out, "tile", std::to_string(tile.physical_tile), kStepKindNames[kind],
                tile.by_kind[kind]);
    }
  }
  for (const NamedStats& item : top(summary.kernels, count)) {
    stats_row(out, "kernel", "", item.name, item.stats);
  }
  for (const NamedStats& item : top(summary.operations, count)) {
    stats_row(out, "operation", "", item.name, item.stats);
  }
  return out.str();
}

// The HTML page is written from the report view and ignores `format`. CSV needs only
// summarise_report, while text and JSON use analyse_report, which also gives the superstep
// analysis. Failures of either are reported against the report path.
Outcome<void> run_report(const ReportOptions& options) {
  auto report = open_report(options.report);
  if (!report) {
    return std::unexpected(report.error());
  }
  if (options.html) {
    return write_profile_page(options.report, options.output, report->view);
  }
  if (options.format == ReportFormat::Csv) {
    auto summarised = summarise_report(report->view);
    if (!summarised) {
      return std::unexpected(library_failure(options.report, summarised.error()));
    }
    return write_file(options.output, render_csv(*summarised, options.top));
  }
  auto analysed = analyse_report(report->view);
  if (!analysed) {
    return std::unexpected(library_failure(options.report, analysed.error()));
  }
  const auto& [summary, supersteps] = *analysed;
  return write_file(options.output, options.format == ReportFormat::Json
                                        ? render_json(summary, supersteps, options.top)
                                        : render_text(options, summary, supersteps));
}

}  // namespace

// The options live in a shared_ptr held by both lambdas. The parse callback only stores the work
// in `run`, so the report is read once the caller invokes `run` after parsing.
void add_report(CLI::App& app, CommandRun& run) {
  auto options = std::make_shared<ReportOptions>();
  CLI::App* command = app.add_subcommand("report", "Summarise a cycle profile report");
  command->add_option("REPORT", options->report, "report file")->required();
  // NonNegativeNumber admits 0, which means all, and capture_default_str shows the default 10 in
  // the help.
  command
      ->add_option("--top", options->top,
                   "how many stragglers, supersteps, kernels, operations and tiles (0: all)")
      ->capture_default_str()
      ->check(CLI::NonNegativeNumber);
  command->add_flag("--all-tiles", options->all_tiles,
                    "every tile in the table of cycles by step kind, whatever --top says");
  const FormatFlags format = add_format_flags(
      *command, options->format, "one CSV table: group,tile,name,count,total_cycles,... per row");
  add_page_flag(*command, options->html, format);
  add_output_option(*command, options->output);
  command->footer(wrapped(
      "\nWhen the run has supersteps (tiles that synchronise), first their figures: load "
      "balance, critical path, recoverable cycles, wait and tail, the top stragglers, supersteps "
      "by imbalance and kernels by delay cost (\"zorpkg supersteps --help\" says what they are). "
      "Then the load imbalance, the slowest tiles; cycles by step kind and their shares, over "
      "all tiles and per tile (the --top slowest, in tile order, or with --all-tiles every "
      "tile); the top kernels and operations by total cycles with count, total, mean, median, "
      "smallest and largest duration, and share of all cycles. --json has every tile, and the "
      "object \"supersteps\" of \"zorpkg supersteps --json\" whatever --top says; --csv has "
      "every tile and no superstep figures." +
      std::string(kDurationNote) +
      "\n\nExamples:\n  zorpkg report run.zprof --top 5\n  zorpkg report run.zprof "
      "--all-tiles"));
  // run_report's Outcome is handed to finished inside the stored lambda, not at parse time.
  command->callback(
      [options, &run] { run = [options] { return finished(run_report(*options)); }; });
}

}  // namespace zorpkg
