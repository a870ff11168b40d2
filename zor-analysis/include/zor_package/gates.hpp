// Gates for continuous integration over the comparison of two runs or of two builds' memory:
// whether the next may pass, and the one line that says why not. Every gate judges the whole
// comparison, whatever a front end displays of it (its top items, its threshold), so that the
// display options of a command never change its verdict. The numbers are worded as numbers.hpp
// words them.
//
// Gates of two runs (judge_runs):
// - fail_above (percent): the run length, or any kernel, grew by more than this, an item that
//   appeared counting as +100%.
// - fail_balance_drop (percentage points): the run's superstep load balance fell by more than
//   this.
// - fail_critical_path_above (percent): the run's critical path grew by more than this.
// Gates of two builds (judge_builds), over every tile:
// - fail_above (bytes): any tile's use grew by more than this, a tile that appeared counting
//   with all its bytes.
// - min_free (bytes): any tile of the new build has fewer bytes free than this. A tile that
//   vanished is not in the new build, and is not judged.
// A change or a headroom of exactly a limit passes.
//
// Example:
//   Result<GateVerdict> verdict = judge_runs(comparison, supersteps, {.fail_above = 5.0});
//   if (verdict && !verdict->passed()) { std::cerr << verdict->line << '\n'; return 1; }
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "zor_package/analysis.hpp"
#include "zor_package/export.hpp"
#include "zor_package/memory_map.hpp"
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

// Two runs compared, their supersteps compared, and both judged: what `zorpkg diff` and Python's
// judge give.
struct JudgedRuns {
  ReportComparison comparison;
  SuperstepComparison supersteps;
  GateVerdict verdict;

  bool operator==(const JudgedRuns&) const = default;
};

// Compares the `next` run with the `base` run (each the model or a view of it in place, with the
// same result either way) and judges the whole comparison by `gates`. Fails only when memory runs
// out (an `Io` error).
[[nodiscard]] Result<JudgedRuns> judge_reports(const ProfileReport& base, const ProfileReport& next,
                                               const RunGates& gates);
[[nodiscard]] Result<JudgedRuns> judge_reports(const ReportView& base, const ReportView& next,
                                               const RunGates& gates);
[[nodiscard]] Result<JudgedRuns> judge_reports(const ProfileReport& base, const ReportView& next,
                                               const RunGates& gates);
[[nodiscard]] Result<JudgedRuns> judge_reports(const ReportView& base, const ProfileReport& next,
                                               const RunGates& gates);

// --- Two builds ----------------------------------------------------------------------------------

struct MemoryGates {
  std::optional<std::uint64_t> fail_above;  // bytes
  std::optional<std::uint64_t> min_free;    // bytes

  bool operator==(const MemoryGates&) const = default;
};

enum class MemoryGate : std::uint8_t { FailAbove, MinFree };

// How many tiles a failed gate's sentence names before it counts the rest.
inline constexpr std::size_t kNamedTiles = 5;

struct MemoryGateOutcome {
  MemoryGate gate = MemoryGate::FailAbove;
  std::uint64_t limit = 0;
  bool passed = true;
  // When it failed, the sentence of `line`, naming the first kNamedTiles tiles and counting the
  // rest: "tile use grew by more than 311 bytes: tile 0 +312", "less than 638400 bytes free:
  // tile 0 (638376 free), tile 1 (638380 free), and 3 more". When it passed, what was measured
  // ("no tile's use grew by more", "the fewest free: 638376 bytes on tile 0").
  std::string detail;

  bool operator==(const MemoryGateOutcome&) const = default;
};

struct MemoryGateVerdict {
  // The tiles whose use grew by more than fail_above, in the comparison's order (largest change
  // first).
  std::vector<std::uint32_t> grown;
  // The tiles of the new build with fewer than min_free bytes free, fewest first, then by number.
  std::vector<std::uint32_t> tight;
  // Every gate given, in the order of MemoryGate.
  std::vector<MemoryGateOutcome> gates;
  // Every failure in one line, "; " between gates; empty when every gate passed.
  std::string line;

  [[nodiscard]] bool passed() const { return line.empty(); }

  bool operator==(const MemoryGateVerdict&) const = default;
};

// Fails only when memory runs out (an `Io` error).
[[nodiscard]] Result<MemoryGateVerdict> judge_builds(const MemoryComparison& comparison,
                                                     const MemoryGates& gates);

std::ostream& operator<<(std::ostream& os, RunGate gate);
std::ostream& operator<<(std::ostream& os, const GateOutcome& outcome);
std::ostream& operator<<(std::ostream& os, const GateVerdict& verdict);
std::ostream& operator<<(std::ostream& os, const JudgedRuns& judged);
std::ostream& operator<<(std::ostream& os, MemoryGate gate);
std::ostream& operator<<(std::ostream& os, const MemoryGateOutcome& outcome);
std::ostream& operator<<(std::ostream& os, const MemoryGateVerdict& verdict);

}  // namespace zor_package
