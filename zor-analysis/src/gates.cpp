/*
 * Judges a pair of profiled runs, or the memory comparison of two builds, against optional limits
 * and writes the results as records. For runs, `judged` checks up to three gates in a fixed order:
 * growth of run length and kernels, a drop in load balance, and growth of the critical path. Each
 * gate that is set adds an outcome with its limit, a pass flag and a detail text, and the failed
 * details are then joined into the verdict's line. For builds, `judged` checks tile growth and
 * minimum free bytes and also lists the numbers of the tiles that failed. `judge_reports` compares
 * two reports, then their supersteps, then judges them, and stops at the first error.
 */
#include "zor_package/gates.hpp"

#include <algorithm>
#include <initializer_list>
#include <ostream>

#include "boundary.hpp"
#include "render.hpp"
#include "zor_package/numbers.hpp"

namespace zor_package {
namespace {

// Joins items into one list, putting the separator only before the second and later items, so "a"
// then "b" with ", " gives "a, b".
void append(std::string& line, const std::string& item, const char* separator) {
  line += (line.empty() ? "" : separator) + item;
}

// --- Two runs ------------------------------------------------------------------------------------

bool grew_above(const Change& change, double limit) {
  // Only growth counts: a change with any other status never trips the gate, however large its
  // percent.
  const bool grew = change.status == ChangeStatus::Grew || change.status == ChangeStatus::Appeared;
  // Strict comparison: with a limit of 5, a percent of exactly 5.0 passes and 5.1 counts as grown.
  return grew && change.percent > limit;
}

// Collects the run length first, then each kernel in the comparison's order, each with its signed
// percent; an empty result means the gate passed.
std::vector<std::string> grown_items(const ReportComparison& comparison, double limit) {
  std::vector<std::string> grown;
  if (grew_above(comparison.run_length, limit)) {
    grown.push_back("run length " + signed_percent_text(comparison.run_length.percent));
  }
  for (const NamedChange& kernel : comparison.kernels) {
    if (grew_above(kernel.change, limit)) {
      grown.push_back("kernel \"" + kernel.name + "\" " +
                      signed_percent_text(kernel.change.percent));
    }
  }
  return grown;
}

// Load balance is shown as a percentage with two decimals, scaled from the stored fraction by 100,
// while the change is given in points.
std::string balance_failure(const SuperstepComparison& supersteps, double limit) {
  return "load balance fell by more than " + number_text(limit) +
         " points: " + fixed_text(100.0 * supersteps.base.load_balance, 2) + "% -> " +
         fixed_text(100.0 * supersteps.next.load_balance, 2) + "% (" +
         signed_text(supersteps.load_balance_points, 2) + " points)";
}

// The critical path is written as whole cycles for both runs, followed by its signed percent
// change.
std::string critical_path_failure(const SuperstepComparison& supersteps, double limit) {
  return "critical path grew by more than " + number_text(limit) +
         "%: " + std::to_string(supersteps.base.critical_path) + " -> " +
         std::to_string(supersteps.next.critical_path) + " cycles (" +
         signed_percent_text(supersteps.critical_path_percent) + ")";
}

GateVerdict judged(const ReportComparison& comparison, const SuperstepComparison& supersteps,
                   const RunGates& gates) {
  GateVerdict verdict;
  // A gate is checked only when its limit is set; an unset gate adds no outcome, so with no limits
  // set the verdict has no outcomes and an empty line.
  if (gates.fail_above) {
    const double limit = *gates.fail_above;
    verdict.grown = grown_items(comparison, limit);
    std::string items;
    for (const std::string& item : verdict.grown) {
      append(items, item, ", ");
    }
    const bool passed = verdict.grown.empty();
    verdict.gates.push_back({RunGate::FailAbove, limit, passed,
                             passed ? "nothing grew by more"
                                    : "grew by more than " + number_text(limit) + "%: " + items});
  }
  if (gates.fail_balance_drop) {
    const double limit = *gates.fail_balance_drop;
    // Example: with a limit of 2, a change of -2.5 points fails and exactly -2 passes. Because the
    // test is negated, a value that compares false both ways, such as NaN, passes.
    const bool passed = !(supersteps.load_balance_points < -limit);
    verdict.gates.push_back({RunGate::FailBalanceDrop, limit, passed,
                             passed ? "load balance changed by " +
                                          signed_text(supersteps.load_balance_points, 2) + " points"
                                    : balance_failure(supersteps, limit)});
  }
  if (gates.fail_critical_path_above) {
    const double limit = *gates.fail_critical_path_above;
    // Strict like the other gates: a critical path that grew by exactly the limit passes.
    const bool passed = !(supersteps.critical_path_percent > limit);
    verdict.gates.push_back({RunGate::FailCriticalPathAbove, limit, passed,
                             passed ? "critical path changed by " +
                                          signed_percent_text(supersteps.critical_path_percent)
                                    : critical_path_failure(supersteps, limit)});
  }
  // Runs after every gate is judged, so the line lists failures in gate order, joined by "; ", and
  // stays empty when all gates pass.
  for (const GateOutcome& outcome : verdict.gates) {
    if (outcome.passed) {
      continue;
    }
    // Items failing the growth gate are already in `grown`, so only the superstep gates' details
    // go into `supersteps`.
    if (outcome.gate != RunGate::FailAbove) {
      verdict.supersteps.push_back(outcome.detail);
    }
    append(verdict.line, outcome.detail, "; ");
  }
  return verdict;
}

// --- Two builds ----------------------------------------------------------------------------------

// The first kNamedTiles of `tiles`, each as `name` words it, and how many more there are.
template <class Name>
std::string named_tiles(const std::vector<const TileMemoryChange*>& tiles, Name name) {
  std::string text;
  // Example: given kNamedTiles + 3 tiles, the first kNamedTiles are named and the text ends ", and
  // 3 more".
  for (std::size_t i = 0; i < tiles.size() && i < kNamedTiles; ++i) {
    append(text, name(*tiles[i]), ", ");
  }
  if (tiles.size() > kNamedTiles) {
    text += ", and " + std::to_string(tiles.size() - kNamedTiles) + " more";
  }
  return text;
}

std::string tile_text(std::uint32_t physical_tile) {
  return "tile " + std::to_string(physical_tile);
}

// Every tile whose use grew by more than `limit`, an appeared one with all its bytes, in the
// comparison's order.
std::vector<const TileMemoryChange*> grown_tiles(const MemoryComparison& comparison,
                                                 std::uint64_t limit) {
  std::vector<const TileMemoryChange*> grown;
  for (const TileMemoryChange& tile : comparison.tiles) {
    const ByteChange& used = tile.used;
    const bool grew =
        used.status == MemoryChangeStatus::Grew || used.status == MemoryChangeStatus::Appeared;
    // The change is checked to be positive before the cast to unsigned, so a negative change can
    // never wrap to a huge number and pass `> limit`; a change equal to the limit does not count.
    if (grew && used.change > 0 && static_cast<std::uint64_t>(used.change) > limit) {
      grown.push_back(&tile);
    }
  }
  return grown;
}

// The tiles of the new build, fewest free bytes first, then by number; one that vanished is not in
// the new build.
std::vector<const TileMemoryChange*> by_headroom(const MemoryComparison& comparison) {
  std::vector<const TileMemoryChange*> tiles;
  for (const TileMemoryChange& tile : comparison.tiles) {
    // Vanished tiles are left out because compare_tiles gives them 0 free bytes, which would
    // otherwise sort them first as if they were full.
    if (tile.used.status != MemoryChangeStatus::Vanished) {
      tiles.push_back(&tile);
    }
  }
  // Ties in free bytes are broken by tile number, so the order is fully determined by the data.
  std::ranges::stable_sort(tiles, [](const TileMemoryChange* a, const TileMemoryChange* b) {
    return a->next_free != b->next_free ? a->next_free < b->next_free
                                        : a->physical_tile < b->physical_tile;
  });
  return tiles;
}

// Keeps the order of the given pointers, so the verdict lists tiles in the same order as its
// detail text.
std::vector<std::uint32_t> tile_numbers(const std::vector<const TileMemoryChange*>& tiles) {
  std::vector<std::uint32_t> numbers;
  numbers.reserve(tiles.size());
  for (const TileMemoryChange* tile : tiles) {
    numbers.push_back(tile->physical_tile);
  }
  return numbers;
}

MemoryGateVerdict judged(const MemoryComparison& comparison, const MemoryGates& gates) {
  MemoryGateVerdict verdict;
  if (gates.fail_above) {
    const std::uint64_t limit = *gates.fail_above;
    const auto grown = grown_tiles(comparison, limit);
    auto growth = [](const TileMemoryChange& tile) {
      return tile_text(tile.physical_tile) + " " + signed_text(tile.used.change);
    };
    verdict.grown = tile_numbers(grown);
    verdict.gates.push_back({MemoryGate::FailAbove, limit, grown.empty(),
                             grown.empty() ? std::string("no tile's use grew by more")
                                           : "tile use grew by more than " + std::to_string(limit) +
                                                 " bytes: " + named_tiles(grown, growth)});
  }
  if (gates.min_free) {
    const std::uint64_t limit = *gates.min_free;
    auto tight = by_headroom(comparison);
    // Computed before tiles are removed, so a passing detail still names the tightest tile of the
    // new build.
    const std::string fewest =
        tight.empty() ? std::string("the new build has no tiles")
                      : "the fewest free: " + std::to_string(tight.front()->next_free) +
                            " bytes on " + tile_text(tight.front()->physical_tile);
    // Keeps only tiles with fewer than `limit` free bytes, so a tile with exactly the limit
    // passes; the rest stay in headroom order, tightest first.
    std::erase_if(tight, [&](const TileMemoryChange* tile) { return tile->next_free >= limit; });
    auto headroom = [](const TileMemoryChange& tile) {
      return tile_text(tile.physical_tile) + " (" + std::to_string(tile.next_free) + " free)";
    };
    verdict.tight = tile_numbers(tight);
    verdict.gates.push_back({MemoryGate::MinFree, limit, tight.empty(),
                             tight.empty() ? fewest
                                           : "less than " + std::to_string(limit) +
                                                 " bytes free: " + named_tiles(tight, headroom)});
  }
  // The memory verdict has no second list of details, so every failed detail goes into the line,
  // in gate order.
  for (const MemoryGateOutcome& outcome : verdict.gates) {
    if (!outcome.passed) {
      append(verdict.line, outcome.detail, "; ");
    }
  }
  return verdict;
}

// A gate by its name in `names`, indexed by its number; an undeclared number as `type(number)`.
template <class Gate>
std::ostream& render_gate(std::ostream& os, std::string_view type,
                          std::initializer_list<std::string_view> names, Gate gate) {
  // Relies on `names` being listed in the enum's value order; an unknown value such as 5 for
  // MemoryGate renders as "MemoryGate(5)".
  const auto index = static_cast<std::size_t>(gate);
  if (index < names.size()) {
    return os << names.begin()[index];
  }
  return os << type << '(' << index << ')';
}

template <class Outcome>
std::ostream& render_outcome(std::ostream& os, std::string_view name, const Outcome& outcome) {
  render::Record(os, name)
      .field("gate", outcome.gate)
      .field("limit", outcome.limit)
      .field("passed", outcome.passed)
      .field("detail", outcome.detail);
  return os;
}

// A verdict's fields, `failed` (the second list of what failed) after `grown`.
template <class Verdict, class Failed>
std::ostream& render_verdict(std::ostream& os, std::string_view name, const Verdict& verdict,
                             std::string_view failed_name, const Failed& failed) {
  render::Record(os, name)
      .field("grown", verdict.grown)
      .field(failed_name, failed)
      .field("gates", verdict.gates)
      .field("line", verdict.line);
  return os;
}

}  // namespace

Result<GateVerdict> judge_runs(const ReportComparison& comparison,
                               const SuperstepComparison& supersteps, const RunGates& gates) {
  // The judgement runs inside guarded, and guarded's Result is returned unchanged.
  return guarded([&]() -> Result<GateVerdict> { return judged(comparison, supersteps, gates); });
}

namespace {

template <class Base, class Next>
Result<JudgedRuns> judged_reports(const Base& base, const Next& next, const RunGates& gates) {
  // Each step's error is returned at once and later steps are skipped, so a failed report
  // comparison never reaches the superstep comparison or the gates.
  auto comparison = compare_reports(base, next);
  if (!comparison) {
    return std::unexpected(std::move(comparison.error()));
  }
  auto supersteps = compare_supersteps(base, next);
  if (!supersteps) {
    return std::unexpected(std::move(supersteps.error()));
  }
  auto verdict = judge_runs(*comparison, *supersteps, gates);
  if (!verdict) {
    return std::unexpected(std::move(verdict.error()));
  }
  // The three results are moved out of their Results into one value.
  return JudgedRuns{std::move(*comparison), std::move(*supersteps), std::move(*verdict)};
}

}  // namespace

Result<JudgedRuns> judge_reports(const ProfileReport& base, const ProfileReport& next,
                                 const RunGates& gates) {
  // Each pairing of a report and a view forwards to the same template, so the two sides need not
  // be the same type.
  return judged_reports(base, next, gates);
}

Result<JudgedRuns> judge_reports(const ReportView& base, const ReportView& next,
                                 const RunGates& gates) {
  return judged_reports(base, next, gates);
}

Result<JudgedRuns> judge_reports(const ProfileReport& base, const ReportView& next,
                                 const RunGates& gates) {
  return judged_reports(base, next, gates);
}

Result<JudgedRuns> judge_reports(const ReportView& base, const ProfileReport& next,
                                 const RunGates& gates) {
  return judged_reports(base, next, gates);
}

Result<MemoryGateVerdict> judge_builds(const MemoryComparison& comparison,
                                       const MemoryGates& gates) {
  // Like judge_runs, the memory judgement runs inside guarded and its Result is returned
  // unchanged.
  return guarded([&]() -> Result<MemoryGateVerdict> { return judged(comparison, gates); });
}

// --- Rendering ---------------------------------------------------------------------------------

std::ostream& operator<<(std::ostream& os, RunGate gate) {
  // The names must stay in the order of RunGate's values, since render_gate picks a name by the
  // enum's number.
  return render_gate(os, "RunGate", {"FailAbove", "FailBalanceDrop", "FailCriticalPathAbove"},
                     gate);
}

std::ostream& operator<<(std::ostream& os, const JudgedRuns& judged) {
  render::Record(os, "JudgedRuns")
      .field("comparison", judged.comparison)
      .field("supersteps", judged.supersteps)
      .field("verdict", judged.verdict);
  return os;
}

std::ostream& operator<<(std::ostream& os, MemoryGate gate) {
  return render_gate(os, "MemoryGate", {"FailAbove", "MinFree"}, gate);
}

std::ostream& operator<<(std::ostream& os, const GateOutcome& outcome) {
  return render_outcome(os, "GateOutcome", outcome);
}

std::ostream& operator<<(std::ostream& os, const GateVerdict& verdict) {
  // A run verdict's second list holds the failed superstep details, written under the name
  // "supersteps".
  return render_verdict(os, "GateVerdict", verdict, "supersteps", verdict.supersteps);
}

std::ostream& operator<<(std::ostream& os, const MemoryGateOutcome& outcome) {
  return render_outcome(os, "MemoryGateOutcome", outcome);
}

std::ostream& operator<<(std::ostream& os, const MemoryGateVerdict& verdict) {
  // A memory verdict's second list holds the numbers of the tight tiles, written under the name
  // "tight".
  return render_verdict(os, "MemoryGateVerdict", verdict, "tight", verdict.tight);
}

}  // namespace zor_package
