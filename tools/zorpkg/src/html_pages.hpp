// --html of report, diff and memory: the library's self-contained pages
// (zor_package/html_report.hpp) written as one file, which replaces an existing one only when the
// whole page is written.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "commands.hpp"
#include "zor_package/analysis.hpp"
#include "zor_package/html_report.hpp"
#include "zor_package/memory_map.hpp"
#include "zor_package/report_view.hpp"
#include "zor_package/supersteps.hpp"

namespace zorpkg {

[[nodiscard]] Outcome<void> write_profile_page(const ReportOptions& options,
                                               const zor_package::ReportView& report,
                                               const zor_package::ReportSummary& summary,
                                               const zor_package::SuperstepAnalysis& supersteps);

[[nodiscard]] Outcome<void> write_comparison_page(
    const DiffOptions& options, const zor_package::ReportComparison& comparison,
    const zor_package::SuperstepComparison& supersteps,
    const std::vector<zor_package::PageGate>& gates);

// The whole of `zorpkg memory PKG [NEW] --html`. With two packages, `gates` judges the comparison
// by --fail-above and --min-free after the page is written, and fails the command as the text does.
using MemoryPageGates =
    std::function<Outcome<void>(const zor_package::MemoryComparison& comparison)>;
[[nodiscard]] Outcome<void> run_memory_page(const MemoryOptions& options,
                                            const MemoryPageGates& gates);

}  // namespace zorpkg
