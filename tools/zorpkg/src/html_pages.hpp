// --html of report, diff and memory: the library's self-contained pages
// (zor_package/html_report.hpp) written as one file, which replaces an existing one only when the
// whole page is written.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "failure.hpp"
#include "zor_package/analysis.hpp"
#include "zor_package/html_report.hpp"
#include "zor_package/memory_map.hpp"
#include "zor_package/report_view.hpp"
#include "zor_package/supersteps.hpp"

namespace zorpkg {

// The page of the report at `path`, written to `output`.
[[nodiscard]] Outcome<void> write_profile_page(const std::string& path, const std::string& output,
                                               const zor_package::ReportView& report);

// The page comparing the reports at `base` and `next`, written to `output`.
[[nodiscard]] Outcome<void> write_comparison_page(
    const std::string& base, const std::string& next, const std::string& output,
    const zor_package::ReportComparison& comparison,
    const zor_package::SuperstepComparison& supersteps,
    const std::vector<zor_package::PageGate>& gates);

// The whole of `zorpkg memory PKG [NEW] --html` of `packages` (one, or the base and the new
// build), written to `output`. With two packages, `gates` judges the comparison
// by --fail-above and --min-free after the page is written, and fails the command as the text does.
using MemoryPageGates =
    std::function<Outcome<void>(const zor_package::MemoryComparison& comparison)>;
[[nodiscard]] Outcome<void> run_memory_page(const std::vector<std::string>& packages,
                                            const std::string& output,
                                            const MemoryPageGates& gates);

}  // namespace zorpkg
