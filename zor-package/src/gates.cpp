/*
 * Judges a comparison of two runs against the gates that are set. Each set gate adds one outcome,
 * with its limit, whether it passed and a detail text, in the order FailAbove, FailBalanceDrop,
 * FailCriticalPathAbove. The details of failed gates are then joined into the verdict's line. The
 * details of failed gates other than FailAbove are also gathered in its supersteps list.
 */
#include "zor_package/gates.hpp"

#include <array>
#include <charconv>
#include <iomanip>
#include <sstream>

#include "boundary.hpp"

namespace zor_package {
namespace {

// A limit as given: the shortest digits that read back as the same number.
std::string number(double value) {
  std::array<char, 400> buffer{};  // the longest: 309 digits of the largest double
  auto [end, error] =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
  // A conversion that does not fit in the buffer gives "0".
  return error == std::errc{} ? std::string(buffer.data(), end) : std::string("0");
}

// Rounds for display: 3.14159 with 2 decimals gives "3.14".
std::string fixed(double value, int decimals) {
  std::ostringstream out;
  out << std::fixed << std::setprecision(decimals) << value;
  return out.str();
}

// Only a positive value gets "+"; a negative one already carries its "-" in the digits, and zero
// gets no sign.
std::string with_sign(double value, const std::string& digits) {
  std::string text = value > 0 ? "+" : "";
  text += digits;
  return text;
}

// 12.5 gives "+12.50%", and -3 gives "-3.00%".
std::string signed_percent(double percent) { return with_sign(percent, fixed(percent, 2)) + "%"; }

// Only a change that grew or appeared counts, and only strictly above the limit: with a limit of
// 10, a change of 10.0 passes and 10.01 fails.
bool grew_above(const Change& change, double limit) {
  const bool grew = change.status == ChangeStatus::Grew || change.status == ChangeStatus::Appeared;
  return grew && change.percent > limit;
}

// Run length comes first, then the kernels in the comparison's order.
std::vector<std::string> grown_items(const ReportComparison& comparison, double limit) {
  std::vector<std::string> grown;
  if (grew_above(comparison.run_length, limit)) {
    grown.push_back("run length " + signed_percent(comparison.run_length.percent));
  }
  for (const NamedChange& kernel : comparison.kernels) {
    if (grew_above(kernel.change, limit)) {
      grown.push_back("kernel \"" + kernel.name + "\" " + signed_percent(kernel.change.percent));
    }
  }
  return grown;
}

std::string balance_failure(const SuperstepComparison& supersteps, double limit) {
  return "load balance fell by more than " + number(limit) +
         " points: " + fixed(100.0 * supersteps.base.load_balance, 2) + "% -> " +
         fixed(100.0 * supersteps.next.load_balance, 2) + "% (" +
         with_sign(supersteps.load_balance_points, fixed(supersteps.load_balance_points, 2)) +
         " points)";
}

std::string critical_path_failure(const SuperstepComparison& supersteps, double limit) {
  return "critical path grew by more than " + number(limit) +
         "%: " + std::to_string(supersteps.base.critical_path) + " -> " +
         std::to_string(supersteps.next.critical_path) + " cycles (" +
         signed_percent(supersteps.critical_path_percent) + ")";
}

// The separator goes only between items, never before the first.
void append(std::string& line, const std::string& item, const char* separator) {
  line += (line.empty() ? "" : separator) + item;
}

GateVerdict judged(const ReportComparison& comparison, const SuperstepComparison& supersteps,
                   const RunGates& gates) {
  GateVerdict verdict;
  if (gates.fail_above) {
    const double limit = *gates.fail_above;
    verdict.grown = grown_items(comparison, limit);
    std::string items;
    for (const std::string& item : verdict.grown) {
      append(items, item, ", ");
    }
    const bool passed = verdict.grown.empty();
    verdict.gates.push_back(
        {RunGate::FailAbove, limit, passed,
         passed ? "nothing grew by more" : "grew by more than " + number(limit) + "%: " + items});
  }
  if (gates.fail_balance_drop) {
    const double limit = *gates.fail_balance_drop;
    // Written as a negated comparison. With a limit of 5, a change of -5 points passes and -5.01
    // fails; a NaN makes the comparison false, so it passes.
    const bool passed = !(supersteps.load_balance_points < -limit);
    verdict.gates.push_back({RunGate::FailBalanceDrop, limit, passed,
                             passed ? "load balance changed by " +
                                          with_sign(supersteps.load_balance_points,
                                                    fixed(supersteps.load_balance_points, 2)) +
                                          " points"
                                    : balance_failure(supersteps, limit)});
  }
  if (gates.fail_critical_path_above) {
    const double limit = *gates.fail_critical_path_above;
    // A rise exactly at the limit passes, as in the other two gates.
    const bool passed = !(supersteps.critical_path_percent > limit);
    verdict.gates.push_back(
        {RunGate::FailCriticalPathAbove, limit, passed,
         passed ? "critical path changed by " + signed_percent(supersteps.critical_path_percent)
                : critical_path_failure(supersteps, limit)});
  }
  for (const GateOutcome& outcome : verdict.gates) {
    if (outcome.passed) {
      continue;
    }
    // FailAbove's grown items are already in verdict.grown, so only the superstep gates' details
    // go to supersteps.
    if (outcome.gate != RunGate::FailAbove) {
      verdict.supersteps.push_back(outcome.detail);
    }
    append(verdict.line, outcome.detail, "; ");
  }
  return verdict;
}

}  // namespace

Result<GateVerdict> judge_runs(const ReportComparison& comparison,
                               const SuperstepComparison& supersteps, const RunGates& gates) {
  // guarded turns anything thrown while building the texts, such as running out of memory, into
  // the Result's error.
  return guarded([&]() -> Result<GateVerdict> { return judged(comparison, supersteps, gates); });
}

}  // namespace zor_package
