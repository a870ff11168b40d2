// Self-contained HTML pages of a profile report, of the comparison of two runs and of a package's
// memory map: one file each, with its scripts, styles and data inside, that opens in a browser
// without a network and reads no other file.
//
// The pages draw their charts with Chart.js (Debian's libjs-chart.js, embedded at build time) and
// a small script of their own for what no chart library draws (a tile x superstep heatmap, a
// tile's memory in address order). They hold the summaries the analyses compute, never samples:
// a page grows with the tiles, supersteps, kernels, operations and bindings, not with the run's
// length. The figures go in as JSON inside <script type="application/json"> with <, > and &
// escaped, and the page's script puts every name into the document as text, so a kernel or
// binding name holding markup shows as what it is and runs nothing.
//
// Example:
//   auto page = profile_page({.files = {"run.zprof"}}, view);
//   // then write_file("run.html", ...) (zor_package/files.hpp) with the page's bytes
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zor_package/analysis.hpp"
#include "zor_package/error.hpp"
#include "zor_package/export.hpp"
#include "zor_package/memory_map.hpp"
#include "zor_package/profile.hpp"
#include "zor_package/report_view.hpp"
#include "zor_package/supersteps.hpp"

namespace ZOR_PACKAGE_EXPORT zor_package {

// --- Pages
// ----------------------------------------------------------------------------------------

// What a page names: the file (or the base and the new file) its figures come from, and the
// version of the program that wrote it (zor_package::kVersion when empty).
struct PageSource {
  std::vector<std::string> files;
  std::string program = "zorpkg";
  std::string version;

  bool operator==(const PageSource&) const = default;
};

// One gate of a comparison as the page shows it (zorpkg diff --fail-above ...), and its verdict.
struct PageGate {
  std::string gate;  // e.g. "--fail-above 5%"
  bool passed = true;
  std::string detail;  // what passed the limit, when it failed

  bool operator==(const PageGate&) const = default;
};

// The page of one run: its figures, load balance per superstep, the heatmap of waiting, the
// stragglers, the delay costs, cycles by step kind per tile, and the kernels and operations as
// tables. Fails only when memory runs out.
[[nodiscard]] Result<std::string> profile_page(const PageSource& source,
                                               const ReportSummary& summary,
                                               const SuperstepAnalysis& supersteps,
                                               const SuperstepGrid& grid);

// The page of one run, its figures computed here: the summary, the supersteps and the grid of the
// analysed supersteps, as `zorpkg report --html` shows them. Fails only when memory runs out.
[[nodiscard]] Result<std::string> profile_page(const PageSource& source, const ReportView& report);
[[nodiscard]] Result<std::string> profile_page(const PageSource& source,
                                               const ProfileReport& report);

// The page of two runs: their figures side by side, max work per superstep of both, and what
// changed per kernel, operation and tile; the gates' verdicts when there are any.
[[nodiscard]] Result<std::string> comparison_page(const PageSource& source,
                                                  const ReportComparison& comparison,
                                                  const SuperstepComparison& supersteps,
                                                  const std::vector<PageGate>& gates = {});

// The page of a package's memory: use per tile, the histogram, the bindings, and the fullest
// tile's layout (`fullest_layout`: tile_layout of that tile). With a new build, the page shows the
// new build's map (and `fullest_layout` is of its fullest tile) and, from the comparison with
// `map`, what changed per tile and per binding.
struct MemoryPageNext {
  const MemoryMap* map = nullptr;
  const MemoryComparison* comparison = nullptr;
};

[[nodiscard]] Result<std::string> memory_page(const PageSource& source, const MemoryMap& map,
                                              const std::vector<LayoutEntry>& fullest_layout,
                                              std::optional<MemoryPageNext> next = std::nullopt);

// The history page of many runs, whose figures an index of runs gathers (Python's zor.runs):
// `figures_json` is one JSON object, whose members follow the page's head ("kind" "history",
// the title, the source); the page's script draws each model's figures over time with their change
// points, and the change points as a table. Fails with an Argument error "history figures are not
// a JSON object" when they are not, and when memory runs out.
[[nodiscard]] Result<std::string> history_page(const PageSource& source, std::string_view title,
                                               std::string_view figures_json);

}  // namespace zor_package
