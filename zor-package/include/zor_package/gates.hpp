// Gates for continuous integration over the comparison of two runs: whether the next run may
// pass, and the one line that says why not. Every gate judges the whole comparison, whatever a
// front end displays of it (its top items, its threshold), so that the display options of a
// command never change its verdict.
//
// - fail_above (percent): the run length, or any kernel, grew by more than this, an item that
//   appeared counting as +100%.
// - fail_balance_drop (percentage points): the run's superstep load balance fell by more than
//   this.
// - fail_critical_path_above (percent): the run's critical path grew by more than this.
// A change of exactly a limit passes.
//
// Example:
//   Result<GateVerdict> verdict = judge_runs(comparison, supersteps, {.fail_above = 5.0});
//   if (verdict && !verdict->passed()) { std::cerr << verdict->line << '\n'; return 1; }
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zor_package/analysis.hpp"
#include "zor_package/export.hpp"
#include "zor_package/supersteps.hpp"

namespace ZOR_PACKAGE_EXPORT zor_package {

struct RunGates {
  std::optional<double> fail_above;                // percent
  std::optional<double> fail_balance_drop;         // percentage points
  std::optional<double> fail_critical_path_above;  // percent

  bool operator==(const RunGates&) const = default;
};

enum class RunGate : std::uint8_t { FailAbove, FailBalanceDrop, FailCriticalPathAbove };

// One gate that was given, and how the comparison fared against it.
struct GateOutcome {
  RunGate gate = RunGate::FailAbove;
  double limit = 0;
  bool passed = true;
  // When it failed, the sentence of `line`; when it passed, what was measured ("load balance
  // changed by -1.25 points").
  std::string detail;

  bool operator==(const GateOutcome&) const = default;
};

struct GateVerdict {
  // What passed the limit of fail_above: "run length +36.72%", then each kernel in the
  // comparison's order, as `kernel "name" +100.00%`.
  std::vector<std::string> grown;
  // One sentence for each superstep gate that failed, in the order of the gates.
  std::vector<std::string> supersteps;
  // Every gate given, in the order of RunGate.
  std::vector<GateOutcome> gates;
  // Every failure in one line, "; " between gates; empty when every gate passed.
  std::string line;

  [[nodiscard]] bool passed() const { return line.empty(); }

  bool operator==(const GateVerdict&) const = default;
};

// Fails only when memory runs out (an `Io` error).
[[nodiscard]] Result<GateVerdict> judge_runs(const ReportComparison& comparison,
                                             const SuperstepComparison& supersteps,
                                             const RunGates& gates);

}  // namespace zor_package
