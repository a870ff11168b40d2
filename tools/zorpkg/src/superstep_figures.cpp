/*
 * Turns a finished superstep analysis into the texts the commands print: summary lines, ranked
 * tables of stragglers, supersteps and kernel delay costs, one JSON object and a per-superstep CSV
 * table. The callers compute one tile-name width with superstep_tile_width and pass it to every
 * text function, so tile columns line up across tables. superstep_section prints the run lines
 * from superstep_run_lines and then three top-N tables. superstep_table lists every superstep in
 * the order the analysis stores them. None of these functions change the analysis.
 */
#include "superstep_figures.hpp"

#include <algorithm>
#include <span>
#include <sstream>

#include "record_output.hpp"
#include "text_table.hpp"
#include "zor_package/analysis.hpp"

namespace zorpkg {

using namespace zor_package;
using nlohmann::ordered_json;

// The supersteps command appends this to its help footer, so the wording must match how the
// analysis computes the figures. Worked example of one superstep with three tiles doing 10, 6 and
// 8 cycles of work: max_work 10, mean_work 8, imbalance_cycles (0 + 4 + 2) = 6, load_balance 8 /
// 10 = 0.8, straggler the first tile.
const char* const kSuperstepDefinitions =
    "Superstep k of a tile (k from 0): its samples, in report order, after its (k-1)-th "
    "Synchronization sample (from its first sample when k = 0) up to and including its k-th; "
    "samples after its last Synchronization sample are its tail. Work of a tile in a superstep: "
    "the cycles of its samples other than the Synchronization sample; wait: the cycles of that "
    "sample. Per superstep: the straggler is the tile with the most work (the lowest tile number "
    "among equals); max_work, mean_work (over the tiles), imbalance_cycles = the sum over tiles "
    "of (max_work - work), load_balance = mean_work / max_work (1 when max_work is 0), length = "
    "the largest work + wait of any tile. Per run: load balance = sum of mean_work / sum of "
    "max_work, critical path = sum of max_work, recoverable = sum of (max_work - mean_work): how "
    "much shorter the run would be if every superstep were balanced. A straggler's excess: the "
    "sum over the supersteps it held back of (its work - the largest work of any other tile). A "
    "kernel's delay cost: the sum over supersteps of max(0, the straggler's cycles in that kernel "
    "- the mean over all tiles of their cycles in it). When the tiles disagree on their number of "
    "Synchronization samples, the supersteps that every tile has are analysed.";

namespace {

// Joins the tile names with ", ". A list exactly kSynchronizationExamples long is prefixed "first
// ", so a reader does not take it for every tile with that count.
std::string tiles_text(const std::vector<std::uint32_t>& tiles, std::size_t width) {
  std::string text = tiles.size() == kSynchronizationExamples ? "first " : "";
  for (std::size_t i = 0; i < tiles.size(); ++i) {
    text += (i == 0 ? "" : ", ") + tile_name(tiles[i], width);
  }
  return text;
}

// Column order must stay in step with the cells built by superstep_row, because both go into the
// same Table.
std::vector<std::string> superstep_header() {
  return {"superstep", "straggler", "max work", "mean work", "imbalance", "load balance", "length"};
}

// Integers print in full; mean_work gets one decimal and load_balance prints as a percentage, as
// in the header's order.
std::vector<std::string> superstep_row(const SuperstepFigures& step, std::size_t width) {
  return {std::to_string(step.superstep),
          tile_name(step.straggler_tile, width),
          std::to_string(step.max_work),
          fixed(step.mean_work, 1),
          std::to_string(step.imbalance_cycles),
          balance_percent(step.load_balance),
          std::to_string(step.length)};
}

}  // namespace

// For example, 0.8333 becomes fixed(83.33, 1) plus "%", which is "83.3%".
std::string balance_percent(double load_balance) { return percent(load_balance); }

// The identity lambda lets the plain tile-number lists use the same width helper as the straggler
// field of each superstep. The widest of the three sources wins, so no tile name in any table is
// narrower than another.
std::size_t superstep_tile_width(const SuperstepAnalysis& analysis) {
  const auto number = [](std::uint32_t tile) { return tile; };
  return std::max({tile_name_width_of(analysis.by_superstep, &SuperstepFigures::straggler_tile),
                   tile_name_width_of(analysis.synchronizations.fewest_tiles, number),
                   tile_name_width_of(analysis.synchronizations.most_tiles, number)});
}

bool has_superstep_text(const SuperstepAnalysis& analysis) {
  return analysis.count > 0 || !analysis.synchronizations.agree();
}

// Counts get singular or plural wording, for example "1 superstep on 4 tiles".
void superstep_run_lines(std::ostream& out, const SuperstepAnalysis& analysis, std::size_t width) {
  out << "analysed       " << analysis.count
      << (analysis.count == 1 ? " superstep on " : " supersteps on ") << analysis.tiles
      << (analysis.tiles == 1 ? " tile\n" : " tiles\n");
  out << "load balance   " << balance_percent(analysis.load_balance)
      << " (the sum of mean work over the sum of max work)\n";
  out << "critical path  " << analysis.critical_path << " cycles";
  // A clock rate of 0 means no rate is known, so the time in microseconds is left out. For
  // example, 2,000,000 cycles at 1,000,000,000 Hz is 1e6 * 2e6 / 1e9 = 2000.000 us.
  if (analysis.clock_hz != 0) {
    out << " ("
        << fixed(1e6 * static_cast<double>(analysis.critical_path) /
                     static_cast<double>(analysis.clock_hz),
                 3)
        << " us)";
  }
  out << ", the sum of each superstep's max work\n";
  // The share is forced to 0 when the critical path is 0, which avoids dividing by zero.
  out << "recoverable    " << fixed(analysis.recoverable, 1) << " cycles, "
      << percent(analysis.critical_path == 0
                     ? 0.0
                     : analysis.recoverable / static_cast<double>(analysis.critical_path))
      << " of the critical path, if every superstep were balanced\n";
  out << "wait           " << analysis.wait_cycles << " cycles in synchronisations, tail "
      << analysis.tail_cycles << " cycles after the last\n";
  const SynchronizationCounts& counts = analysis.synchronizations;
  // Printed only when the tiles' counts of Synchronization samples differ. It names the tiles at
  // each extreme and the cycles of the later supersteps that were left out of the analysis.
  if (!counts.agree()) {
    out << "disagreement   the tiles' synchronisations: fewest " << counts.fewest << " ("
        << tiles_text(counts.fewest_tiles, width) << "), most " << counts.most << " ("
        << tiles_text(counts.most_tiles, width)
        << "): the supersteps that every tile has are analysed, " << analysis.unanalysed_cycles
        << " cycles of later ones are not\n";
  }
}

void superstep_section(std::ostream& out, const SuperstepAnalysis& analysis, std::size_t top,
                       std::size_t width) {
  out << "supersteps: every tile computes, then all synchronise; each superstep waits for its "
         "straggler\n";
  superstep_run_lines(out, analysis, width);
  // With no analysed superstep there is nothing to rank, so the section ends after the run lines
  // and a blank line.
  if (analysis.count == 0) {
    out << '\n';
    return;
  }
  // Converted once here, because every delay-cost row divides by it.
  const double critical_path = static_cast<double>(analysis.critical_path);

  // A top of 0 keeps every straggler, in the order the analysis stores them.
  auto stragglers = zorpkg::top(analysis.stragglers, top);
  out << shown_of(stragglers.size(), analysis.stragglers.size())
      << " stragglers by supersteps held back\n";
  Table straggler_table;
  straggler_table.add({"tile", "supersteps", "excess cycles"});
  for (const StragglerTile& tile : stragglers) {
    straggler_table.add({tile_name(tile.tile, width), std::to_string(tile.supersteps),
                         std::to_string(tile.excess_cycles)});
  }
  straggler_table.render(out);

  // Pointers are ranked so the figures are not copied; they point into analysis.by_superstep,
  // which must outlive ranked.
  std::vector<const SuperstepFigures*> ranked;
  ranked.reserve(analysis.by_superstep.size());
  for (const SuperstepFigures& step : analysis.by_superstep) {
    ranked.push_back(&step);
  }
  // The sort is stable, so supersteps with equal imbalance stay in superstep order.
  std::ranges::stable_sort(ranked, [](const SuperstepFigures* a, const SuperstepFigures* b) {
    return a->imbalance_cycles > b->imbalance_cycles;
  });
  auto steps = zorpkg::top(ranked, top);
  out << '\n' << shown_of(steps.size(), ranked.size()) << " supersteps by imbalance cycles\n";
  Table step_table;
  step_table.add(superstep_header());
  for (const SuperstepFigures* step : steps) {
    step_table.add(superstep_row(*step, width));
  }
  step_table.render(out);

  auto costs = zorpkg::top(analysis.delay_costs, top);
  out << '\n'
      << shown_of(costs.size(), analysis.delay_costs.size())
      << " kernels by delay cost (the straggler's cycles in a kernel beyond the mean tile's)\n";
  // Prints "none" instead of an empty table, which would print nothing at all.
  if (costs.empty()) {
    out << "none\n";
  } else {
    Table cost_table;
    cost_table.add({"kernel", "delay cycles", "of critical path"});
    for (const DelayCost& cost : costs) {
      // An empty kernel name prints as "(unnamed)". The share of the critical path is 0 when the
      // critical path is 0.
      cost_table.add({cost.kernel.empty() ? "(unnamed)" : cost.kernel, fixed(cost.cycles, 1),
                      percent(critical_path == 0 ? 0.0 : cost.cycles / critical_path)});
    }
    cost_table.render(out);
  }
  out << '\n';
}

void superstep_table(std::ostream& out, const SuperstepAnalysis& analysis, std::size_t width) {
  Table table;
  table.add(superstep_header());
  for (const SuperstepFigures& step : analysis.by_superstep) {
    table.add(superstep_row(step, width));
  }
  table.render(out);
}

// The keys keep their insertion order because the object is an ordered_json, so the run's figures
// come before the nested object and the lists.
ordered_json superstep_json(const SuperstepAnalysis& analysis) {
  const SynchronizationCounts& counts = analysis.synchronizations;
  ordered_json out{
      {"count", analysis.count},
      {"tiles", analysis.tiles},
      {"clock_hz", analysis.clock_hz},
      {"load_balance", analysis.load_balance},
      {"critical_path", analysis.critical_path},
      {"recoverable", analysis.recoverable},
      {"wait_cycles", analysis.wait_cycles},
      {"tail_cycles", analysis.tail_cycles},
      {"unanalysed_cycles", analysis.unanalysed_cycles},
  };
  // "agree" first, then the counts' own fields.
  ordered_json synchronizations{{"agree", counts.agree()}};
  // Merging into an object that already holds "agree" puts "agree" ahead of the counts' own
  // fields.
  synchronizations.update(record_json(counts));
  out["synchronizations"] = std::move(synchronizations);
  out["by_superstep"] = records_json(analysis.by_superstep);
  out["stragglers"] = records_json(analysis.stragglers);
  out["delay_costs"] = records_json(analysis.delay_costs);
  return out;
}

// The header comes from csv_header for SuperstepFigures, and csv_row writes each superstep in
// stored order.
std::string superstep_csv(const SuperstepAnalysis& analysis) {
  std::ostringstream out;
  out << csv_header<SuperstepFigures>() << '\n';
  for (const SuperstepFigures& step : analysis.by_superstep) {
    csv_row(out, step);
  }
  return out.str();
}

}  // namespace zorpkg
