// zorpkg diff: what changed from one profiled run to another, as tables for people, or as JSON or
// CSV, and a verdict for continuous integration when asked for one.
#include <algorithm>
#include <cmath>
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
#include "zor_package/gates.hpp"
#include "zor_package/numbers.hpp"
#include "zor_package/supersteps.hpp"

namespace zorpkg {

using namespace zor_package;
using nlohmann::ordered_json;

namespace {

// The parsed options of one diff, filled in by the parser through the shared pointer that add_diff
// creates.
struct DiffOptions {
  std::string base;
  std::string next;
  std::size_t top = 10;              // how many tiles, kernels and operations to list (0: all)
  double threshold = 0;              // hide changes smaller than this many percent
  std::optional<double> fail_above;  // fail when something grew by more percent than this
  // Fail when the supersteps' load balance fell by more percentage points than this.
  std::optional<double> fail_balance_drop;
  // Fail when the supersteps' critical path grew by more percent than this.
  std::optional<double> fail_critical_path_above;
  // The format flags exclude each other and --html; with --html this stays Text.
  ReportFormat format = ReportFormat::Text;
  bool html = false;  // instead of `format`, the self-contained HTML page
  // "-" is standard output.
  std::string output = "-";
};

// Printed in the text output and stored in the JSON output.
constexpr std::string_view kPercentRule =
    "a percentage is of the base; an item that appeared counts as +100%, one that vanished as "
    "-100%";

std::string status_name(ChangeStatus status) { return std::string(name_of(status)); }

// Counts the tiles present on one side by leaving out those found only on the other: passing
// Appeared counts the base's tiles, Vanished the new run's. Tiles that held, appeared and vanished
// give 2 on each side.
std::size_t tiles_on(const ReportComparison& comparison, ChangeStatus absent) {
  return static_cast<std::size_t>(std::ranges::count_if(
      comparison.tiles, [&](const TileChange& tile) { return tile.change.status != absent; }));
}

// One width for every tile name in the text output, taken over all compared tiles, not only the
// listed ones.
std::size_t tile_number_width(const ReportComparison& comparison) {
  return tile_name_width_of(comparison.tiles, &TileChange::physical_tile);
}

// --- Supersteps ---------------------------------------------------------------------------------

bool has_supersteps(const SuperstepComparison& supersteps) {
  // The superstep section is shown when either run has at least one superstep.
  return supersteps.base.count > 0 || supersteps.next.count > 0;
}

// --- Text --------------------------------------------------------------------------------------

std::string compared_line(const ReportComparison& comparison) {
  // Three cases. Differing clocks make time the basis. With times compared, cycles plus times at
  // the base clock. Otherwise it says which side lacks a clock: base 0 Hz and new 1.5 GHz give
  // "cycles only: the base report has no clock (0 Hz)".
  if (comparison.basis == ChangeBasis::Time) {
    return "times, since the clocks differ (" + std::to_string(comparison.base_clock_hz) +
           " Hz and " + std::to_string(comparison.next_clock_hz) +
           " Hz): percentages, status and order by time";
  }
  if (comparison.times) {
    return "cycles, and times at " + std::to_string(comparison.base_clock_hz) + " Hz";
  }
  std::string missing = comparison.base_clock_hz == 0 && comparison.next_clock_hz == 0
                            ? "neither report has"
                        : comparison.base_clock_hz == 0 ? "the base report has no"
                                                        : "the new report has no";
  return "cycles only: " + missing + " clock (0 Hz)";
}

// `next` chooses which side of the total to show; the tile count comes from tiles_on.
std::string side_line(const std::string& path, const Change& total, bool next, std::size_t tiles,
                      std::uint64_t clock_hz) {
  const ChangeSide& side = next ? total.next : total.base;
  return path + ": " + std::to_string(side.count) + " samples on " + std::to_string(tiles) +
         (tiles == 1 ? " tile, " : " tiles, ") + std::to_string(side.cycles) + " cycles, clock " +
         (clock_hz == 0 ? std::string("unknown (0 Hz)") : std::to_string(clock_hz) + " Hz");
}

// Cycles before and after with their signed difference, then microseconds when times are compared,
// then the percent in parentheses and the status name.
std::string change_line(const ReportComparison& comparison, const Change& change) {
  std::string line = std::to_string(change.base.cycles) + " -> " +
                     std::to_string(change.next.cycles) + " cycles, " + signed_text(change.cycles);
  if (comparison.times) {
    line += "; " + fixed(change.base.microseconds, 3) + " -> " +
            fixed(change.next.microseconds, 3) + " us, " + signed_text(change.microseconds, 3);
  }
  return line + " (" + signed_percent_text(change.percent) + "), " +
         std::string(status_name(change.status));
}

// The time columns go last, so the cycle columns keep their places whether or not times are
// compared; change_row must add its cells in this same order.
std::vector<std::string> change_header(std::string first, bool times) {
  std::vector<std::string> header{std::move(first), "base count", "base cycles", "new count",
                                  "new cycles",     "change",     "percent",     "status"};
  if (times) {
    header.insert(header.end(), {"base us", "new us", "change us"});
  }
  return header;
}

std::vector<std::string> change_row(std::string first, const Change& change, bool times) {
  std::vector<std::string> row{std::move(first),
                               std::to_string(change.base.count),
                               std::to_string(change.base.cycles),
                               std::to_string(change.next.count),
                               std::to_string(change.next.cycles),
                               signed_text(change.cycles),
                               signed_percent_text(change.percent),
                               std::string(status_name(change.status))};
  if (times) {
    row.insert(row.end(), {fixed(change.base.microseconds, 3), fixed(change.next.microseconds, 3),
                           signed_text(change.microseconds, 3)});
  }
  return row;
}

// Shown 5 of 12 gives "5 of 12 kernels by size of change", while shown 12 of 12 gives "all 12
// kernels ...". With a threshold, the title notes that items of one side are listed regardless.
std::string list_title(std::size_t shown, std::size_t all, std::string_view what,
                       const DiffOptions& options) {
  std::string title = (shown == all ? "all " : std::to_string(shown) + " of ") +
                      std::to_string(all) + " " + std::string(what) + " by size of change";
  if (options.threshold > 0) {
    title += ", changes of " + number(options.threshold) + "% or more and items of one side";
  }
  return title;
}

// Serves both tile and named changes; `name` makes an item's first cell. The title counts every
// item, while the rows cover only the shown ones.
template <class Item, class Name>
void change_table(std::ostringstream& out, std::string_view what, std::string first,
                  const std::vector<Item>& items, const std::vector<const Item*>& shown, bool times,
                  const DiffOptions& options, Name name) {
  out << '\n' << list_title(shown.size(), items.size(), what, options) << '\n';
  Table table;
  table.add(change_header(std::move(first), times));
  for (const Item* item : shown) {
    table.add(change_row(name(*item), item->change, times));
  }
  table.render(out);
}

// The subsets that --top and --threshold leave. The pointers and the span point into the
// comparison, which must outlive this.
struct Listed {
  std::vector<const TileChange*> tiles;
  std::vector<const NamedChange*> kernels;
  std::vector<const NamedChange*> operations;
  // Supersteps are cut only by --top; --threshold does not apply to them.
  std::span<const SuperstepChange> supersteps;
};

// Uses the singular for a single superstep.
std::string superstep_run_text(const SuperstepRun& run) {
  return std::to_string(run.count) + (run.count == 1 ? " superstep" : " supersteps") +
         ", load balance " + balance_percent(run.load_balance) + ", critical path " +
         std::to_string(run.critical_path) + " cycles, recoverable " + fixed(run.recoverable, 1) +
         " cycles";
}

void superstep_text(std::ostringstream& out, const SuperstepComparison& supersteps,
                    std::span<const SuperstepChange> shown, std::size_t width) {
  out << "\nsupersteps: the straggler's work of each superstep (max work), compared in cycles\n";
  out << "base        " << superstep_run_text(supersteps.base) << '\n';
  out << "new         " << superstep_run_text(supersteps.next) << '\n';
  out << "change      load balance " << signed_text(supersteps.load_balance_points, 2) << " points"
      << ", critical path " << signed_percent_text(supersteps.critical_path_percent) << '\n';
  const std::size_t all = supersteps.by_superstep.size();
  out << (shown.size() == all ? "all " : std::to_string(shown.size()) + " of ") << all
      << " supersteps by size of change\n";
  Table table;
  table.add({"superstep", "base max work", "new max work", "change", "base straggler",
             "new straggler", "base balance", "new balance", "presence"});
  for (const SuperstepChange& change : shown) {
    // BaseOnly lacks the new side and NextOnly lacks the base; any other presence has both.
    const bool in_base = change.presence != SuperstepPresence::NextOnly;
    const bool in_next = change.presence != SuperstepPresence::BaseOnly;
    // An absent side shows "-"; the change column and the presence are always filled.
    auto side = [](bool present, std::string text) {
      return present ? std::move(text) : std::string("-");
    };
    table.add(
        {std::to_string(change.superstep), side(in_base, std::to_string(change.base_max_work)),
         side(in_next, std::to_string(change.next_max_work)), signed_text(change.change_cycles),
         side(in_base, tile_name(change.base_straggler_tile, width)),
         side(in_next, tile_name(change.next_straggler_tile, width)),
         side(in_base, balance_percent(change.base_load_balance)),
         side(in_next, balance_percent(change.next_load_balance)),
         std::string(name_of(change.presence))});
  }
  table.render(out);
}

std::string render_text(const DiffOptions& options, const ReportComparison& comparison,
                        const SuperstepComparison& supersteps, const Listed& listed) {
  std::ostringstream out;
  std::size_t width = tile_number_width(comparison);
  // The base's tile count leaves out tiles that appeared, and the new count leaves out tiles that
  // vanished.
  out << "base        "
      << side_line(options.base, comparison.total, false,
                   tiles_on(comparison, ChangeStatus::Appeared), comparison.base_clock_hz)
      << '\n';
  out << "new         "
      << side_line(options.next, comparison.total, true,
                   tiles_on(comparison, ChangeStatus::Vanished), comparison.next_clock_hz)
      << '\n';
  out << "compared    " << compared_line(comparison) << '\n';
  const Change& run_length = comparison.run_length;
  // Appeared means the base had no tiles, and Vanished means the new run has none; that side then
  // prints "no tiles" instead of a tile name.
  out << "run length  "
      << (run_length.status == ChangeStatus::Appeared
              ? std::string("no tiles")
              : tile_name(comparison.base_slowest_tile, width))
      << " -> "
      << (run_length.status == ChangeStatus::Vanished
              ? std::string("no tiles")
              : tile_name(comparison.next_slowest_tile, width))
      << ": " << change_line(comparison, comparison.run_length) << '\n';
  out << "all tiles   " << change_line(comparison, comparison.total) << '\n';
  out << "durations are counter differences modulo 2^32; " << kPercentRule << '\n';
  if (has_supersteps(supersteps)) {
    // The superstep section comes before the tile, kernel and operation tables.
    superstep_text(out, supersteps, listed.supersteps, width);
  }
  change_table(out, "tiles", "tile", comparison.tiles, listed.tiles, comparison.times, options,
               [&](const TileChange& tile) { return tile_name(tile.physical_tile, width); });
  // Empty names read "(unnamed)" in the text tables only; JSON and CSV keep the empty name.
  auto name = [](const NamedChange& item) {
    return item.name.empty() ? std::string("(unnamed)") : item.name;
  };
  change_table(out, "kernels", "kernel", comparison.kernels, listed.kernels, comparison.times,
               options, name);
  change_table(out, "operations", "operation", comparison.operations, listed.operations,
               comparison.times, options, name);
  return out.str();
}

// --- JSON --------------------------------------------------------------------------------------

ordered_json change_json(const Change& change, bool times) { return record_json(change, times); }

// Unlike side_line, no cycle total here; the cycles live in the "total" object.
ordered_json side_json(const std::string& path, const Change& total, bool next, std::size_t tiles,
                       std::uint64_t clock_hz) {
  return {{"file", path},
          {"clock_hz", clock_hz},
          {"samples", next ? total.next.count : total.base.count},
          {"tiles", tiles}};
}

ordered_json superstep_run_json(const SuperstepRun& run) {
  return {{"count", run.count},
          {"load_balance", run.load_balance},
          {"critical_path", run.critical_path},
          {"recoverable", run.recoverable}};
}

// The gate limits appear only when given, and "regressions" only when at least one superstep gate
// was given.
ordered_json superstep_json(const DiffOptions& options, const SuperstepComparison& supersteps,
                            std::span<const SuperstepChange> shown,
                            const std::vector<std::string>& regressed) {
  ordered_json out{{"base", superstep_run_json(supersteps.base)},
                   {"next", superstep_run_json(supersteps.next)},
                   {"load_balance_points", supersteps.load_balance_points},
                   {"critical_path_percent", supersteps.critical_path_percent},
                   {"compared", supersteps.by_superstep.size()}};
  ordered_json changes = ordered_json::array();
  for (const SuperstepChange& change : shown) {
    changes.push_back(record_json(change));
  }
  out["by_superstep"] = std::move(changes);
  if (options.fail_balance_drop) {
    out["fail_balance_drop_points"] = *options.fail_balance_drop;
  }
  if (options.fail_critical_path_above) {
    out["fail_critical_path_above_percent"] = *options.fail_critical_path_above;
  }
  if (options.fail_balance_drop || options.fail_critical_path_above) {
    out["regressions"] = regressed;
  }
  return out;
}

std::string render_json(const DiffOptions& options, const ReportComparison& comparison,
                        const SuperstepComparison& supersteps, const Listed& listed,
                        const std::vector<std::string>& regressed,
                        const std::vector<std::string>& superstep_regressed) {
  bool times = comparison.times;
  ordered_json out;
  out["base"] = side_json(options.base, comparison.total, false,
                          tiles_on(comparison, ChangeStatus::Appeared), comparison.base_clock_hz);
  out["new"] = side_json(options.next, comparison.total, true,
                         tiles_on(comparison, ChangeStatus::Vanished), comparison.next_clock_hz);
  out["basis"] = name_of(comparison.basis);
  out["times"] = times;
  // True exactly when time is the basis.
  out["clocks_differ"] = comparison.basis == ChangeBasis::Time;
  out["durations"] = "end_cycle - start_cycle modulo 2^32";
  out["percent_rule"] = kPercentRule;
  // Both slowest tiles first, then the change's own fields are merged into the same object.
  ordered_json run_length{{"base_tile", comparison.base_slowest_tile},
                          {"new_tile", comparison.next_slowest_tile}};
  run_length.update(change_json(comparison.run_length, times));
  out["run_length"] = std::move(run_length);
  out["total"] = change_json(comparison.total, times);
  out["compared"] = {{"tiles", comparison.tiles.size()},
                     {"kernels", comparison.kernels.size()},
                     {"operations", comparison.operations.size()}};
  ordered_json tiles = ordered_json::array();
  for (const TileChange* tile : listed.tiles) {
    ordered_json entry{{"physical_tile", tile->physical_tile}};
    entry.update(change_json(tile->change, times));
    tiles.push_back(std::move(entry));
  }
  out["tiles"] = std::move(tiles);
  // Each pair holds a key and a pointer to its list, so one loop serves both lists without copying
  // them.
  for (auto [key, items] :
       {std::pair{"kernels", &listed.kernels}, std::pair{"operations", &listed.operations}}) {
    ordered_json list = ordered_json::array();
    for (const NamedChange* item : *items) {
      ordered_json entry{{"name", item->name}};
      entry.update(change_json(item->change, times));
      list.push_back(std::move(entry));
    }
    out[key] = std::move(list);
  }
  out["supersteps"] = superstep_json(options, supersteps, listed.supersteps, superstep_regressed);
  // The limit and the list of what grew by more than it are present only with --fail-above.
  if (options.fail_above) {
    out["fail_above_percent"] = *options.fail_above;
    out["regressions"] = regressed;
  }
  // Two-space indentation and a closing newline.
  return out.dump(2) + "\n";
}

// --- CSV ---------------------------------------------------------------------------------------

void csv_row(std::ostringstream& out, std::string_view group, const std::string& tile,
             std::string_view name, const Change& change, bool times) {
  // The name goes through csv_field, while the group and tile are written as they are.
  out << group << ',' << tile << ',' << csv_field(name) << ',';
  csv_values(out, change, times);
  out << '\n';
}

// A superstep row, in cycles whatever the clocks, its time columns empty.
void superstep_csv_row(std::ostringstream& out, std::string_view group, const std::string& tile,
                       const std::string& name, std::uint64_t base_count, std::uint64_t base,
                       std::uint64_t next_count, std::uint64_t next, ChangeStatus status) {
  // The three trailing commas leave the time columns empty, since superstep rows are always in
  // cycles.
  out << group << ',' << tile << ',' << name << ',' << base_count << ',' << base << ','
      << next_count << ',' << next << ',' << saturated_change(base, next) << ','
      << number(percent_change(base, next)) << ',' << status_name(status) << ",,,\n";
}

// One table for scripts: the run length (its tile the new run's slowest), all tiles together,
// then a row per listed tile, kernel and operation. The time columns are empty when times are
// not compared. When either run has supersteps, then the critical path (its counts the runs'
// supersteps) and a row per listed superstep (its tile the new run's straggler, the base's when
// the new run lacks it; its name its number; its counts 1 where it was analysed), in cycles.
std::string render_csv(const ReportComparison& comparison, const SuperstepComparison& supersteps,
                       const Listed& listed) {
  bool times = comparison.times;
  std::ostringstream out;
  out << "group,tile,name," << csv_header<Change>() << '\n';
  // The run length's tile is the new run's slowest tile.
  csv_row(out, "run_length", std::to_string(comparison.next_slowest_tile), "",
          comparison.run_length, times);
  csv_row(out, "total", "", "", comparison.total, times);
  for (const TileChange* tile : listed.tiles) {
    csv_row(out, "tile", std::to_string(tile->physical_tile), "", tile->change, times);
  }
  for (const NamedChange* kernel : listed.kernels) {
    csv_row(out, "kernel", "", kernel->name, kernel->change, times);
  }
  for (const NamedChange* operation : listed.operations) {
    csv_row(out, "operation", "", operation->name, operation->change, times);
  }
  if (has_supersteps(supersteps)) {
    const SuperstepRun& base = supersteps.base;
    const SuperstepRun& next = supersteps.next;
    // The status comes from whether each run has supersteps and how the two critical paths order.
    superstep_csv_row(
        out, "critical_path", "", "", base.count, base.critical_path, next.count,
        next.critical_path,
        change_status(base.count != 0, next.count != 0, next.critical_path <=> base.critical_path));
    for (const SuperstepChange& step : listed.supersteps) {
      const bool in_base = step.presence != SuperstepPresence::NextOnly;
      const bool in_next = step.presence != SuperstepPresence::BaseOnly;
      // The tile is the new straggler when the superstep is in the new run, else the base's; each
      // count is 1 where that side has it and 0 where it does not.
      superstep_csv_row(
          out, "superstep",
          std::to_string(in_next ? step.next_straggler_tile : step.base_straggler_tile),
          std::to_string(step.superstep), in_base ? 1 : 0, step.base_max_work, in_next ? 1 : 0,
          step.next_max_work, change_status(step));
    }
  }
  return out.str();
}

// Each gate given and whether the comparison passed it, for the HTML page, named as the options.
std::vector<PageGate> page_gates(const GateVerdict& verdict) {
  std::vector<PageGate> gates;
  for (const GateOutcome& outcome : verdict.gates) {
    std::string name;
    switch (outcome.gate) {
      case RunGate::FailAbove:
        name = "--fail-above " + number(outcome.limit) + "%";
        break;
      case RunGate::FailBalanceDrop:
        name = "--fail-balance-drop " + number(outcome.limit) + " points";
        break;
      case RunGate::FailCriticalPathAbove:
        name = "--fail-critical-path-above " + number(outcome.limit) + "%";
        break;
    }
    gates.push_back({std::move(name), outcome.passed, outcome.detail});
  }
  return gates;
}

// Loads both reports, judges them, picks what to list, renders and writes the result, and only
// then applies the verdict, so the comparison is written even when a gate fails.
Outcome<void> run_diff(const DiffOptions& options) {
  // A failure on the base report is returned before the new one is opened.
  auto base = open_report(options.base);
  if (!base) {
    return std::unexpected(base.error());
  }
  auto next = open_report(options.next);
  if (!next) {
    return std::unexpected(next.error());
  }
  // The gates judge the whole comparison, whatever --top and --threshold list.
  auto judged = judge_reports(base->view, next->view,
                              {.fail_above = options.fail_above,
                               .fail_balance_drop = options.fail_balance_drop,
                               .fail_critical_path_above = options.fail_critical_path_above});
  if (!judged) {
    // A library error while comparing is reported against the new report's path.
    return std::unexpected(library_failure(options.next, judged.error()));
  }
  const ReportComparison& comparison = judged->comparison;
  const SuperstepComparison& supersteps = judged->supersteps;
  const GateVerdict& verdict = judged->verdict;
  // Listing only shapes the output; the verdict was already reached on the whole comparison.
  Listed listed{listed_changes(comparison.tiles, options.threshold, options.top),
                listed_changes(comparison.kernels, options.threshold, options.top),
                listed_changes(comparison.operations, options.threshold, options.top),
                top(supersteps.by_superstep, options.top)};
  std::string rendered;
  switch (options.format) {
    case ReportFormat::Json:
      rendered =
          render_json(options, comparison, supersteps, listed, verdict.grown, verdict.supersteps);
      break;
    case ReportFormat::Csv:
      rendered = render_csv(comparison, supersteps, listed);
      break;
    case ReportFormat::Text:
      // With --html, `rendered` stays empty because the page is built from the comparison itself.
      if (!options.html) {
        rendered = render_text(options, comparison, supersteps, listed);
      }
      break;
  }
  if (auto written = options.html
                         ? write_comparison_page(options.base, options.next, options.output,
                                                 comparison, supersteps, page_gates(verdict))
                         : write_file(options.output, rendered);
      !written) {
    return written;
  }
  // The output is already written; the failure carries the verdict's line, which the command line
  // prints on standard error.
  if (!verdict.passed()) {
    return fail(options.next, verdict.line);
  }
  return {};
}

}  // namespace

// The options sit behind a shared pointer, because the parser writes into them after this function
// returns and the stored run uses them later.
void add_diff(CLI::App& app, CommandRun& run) {
  auto options = std::make_shared<DiffOptions>();
  CLI::App* command = app.add_subcommand("diff", "Compare two cycle profile reports");
  command->add_option("BASE", options->base, "report file of the earlier run")->required();
  command->add_option("NEW", options->next, "report file of the run to compare with it")
      ->required();
  // --top is unsigned, and the check also refuses negatives with a usage message; its default of
  // 10 shows in the help.
  command
      ->add_option("--top", options->top, "how many tiles, kernels and operations to list (0: all)")
      ->capture_default_str()
      ->check(CLI::NonNegativeNumber);
  command
      ->add_option("--threshold", options->threshold,
                   "hide changes smaller than PCT percent (items of one side stay listed)")
      ->check(CLI::NonNegativeNumber);
  command
      ->add_option("--fail-above", options->fail_above,
                   "exit status 1 when the run length or any kernel grew by more than PCT percent "
                   "(whatever --top and --threshold list)")
      ->check(CLI::NonNegativeNumber);
  command
      ->add_option("--fail-balance-drop", options->fail_balance_drop,
                   "exit status 1 when the supersteps' load balance fell by more than POINTS "
                   "percentage points")
      ->check(CLI::NonNegativeNumber);
  command
      ->add_option("--fail-critical-path-above", options->fail_critical_path_above,
                   "exit status 1 when the supersteps' critical path grew by more than PCT percent")
      ->check(CLI::NonNegativeNumber);
  const FormatFlags format =
      add_format_flags(*command, options->format,
                       "one CSV table: group,tile,name,base_count,base_cycles,... per row");
  add_page_flag(*command, options->html, format);
  add_output_option(*command, options->output);
  command->footer(wrapped(
      "\nThe run length (the slowest tile's cycles) and all tiles together, then per tile, per "
      "kernel and per operation: count and cycles in each report, the change in cycles and in "
      "percent of the base, and whether it appeared, vanished, grew, shrank or held, largest "
      "change first. Items found in one report only are listed too; one that appeared counts as "
      "+100%, one that vanished as -100%. When both reports carry a clock, times in microseconds "
      "too; when their clocks differ, times are what is compared. With --fail-above the "
      "comparison is written as usual, and then a line on standard error names what grew by more "
      "than the limit, with exit status 1.\n\n"
      "When either run has supersteps (\"zorpkg supersteps --help\" says what they are), both "
      "runs' count, load balance, critical path and recoverable cycles, the change of load "
      "balance in percentage points and of the critical path in percent, then the --top "
      "supersteps by the size of the change of their max work (compared in cycles, whatever the "
      "clocks), with each side's straggler and load balance; a superstep of one run only says "
      "so. --fail-balance-drop POINTS and --fail-critical-path-above PCT are gates like "
      "--fail-above on the whole comparison: exit status 1 when the load balance fell by more "
      "than POINTS points or the critical path grew by more than PCT percent (from none to some "
      "is +100%); a change of exactly the limit passes." +
      std::string(kDurationNote) +
      "\n\nExamples:\n  zorpkg diff before.zprof after.zprof --top 5 --threshold 1\n"
      "  zorpkg diff before.zprof after.zprof --fail-above 5 --json -o diff.json\n"
      "  zorpkg diff before.zprof after.zprof --fail-balance-drop 2 --fail-critical-path-above 5"));
  // The callback fires only when diff is chosen and merely stores the work; run_command_line calls
  // it after the thread count is set. `run` belongs to run_command_line, which outlives parsing.
  command->callback([options, &run] { run = [options] { return finished(run_diff(*options)); }; });
}

}  // namespace zorpkg
