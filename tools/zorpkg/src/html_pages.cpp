#include "html_pages.hpp"

#include <optional>

#include "file_io.hpp"
#include "loading.hpp"
#include "zor_package/memory_map.hpp"

namespace zorpkg {

using namespace zor_package;

namespace {

Outcome<void> write_page(const std::string& output, const std::string& file,
                         const Result<std::string>& page) {
  if (!page) {
    return std::unexpected(library_failure(file, page.error()));
  }
  return write_file(output, *page);
}

}  // namespace

Outcome<void> write_profile_page(const ReportOptions& options, const ReportView& report,
                                 const ReportSummary& summary,
                                 const SuperstepAnalysis& supersteps) {
  auto grid = superstep_grid(report, supersteps.count);
  if (!grid) {
    return std::unexpected(library_failure(options.report, grid.error()));
  }
  return write_page(options.output, options.report,
                    profile_page({.files = {options.report}}, summary, supersteps, *grid));
}

Outcome<void> write_comparison_page(const DiffOptions& options, const ReportComparison& comparison,
                                    const SuperstepComparison& supersteps,
                                    const std::vector<PageGate>& gates) {
  return write_page(
      options.output, options.next,
      comparison_page({.files = {options.base, options.next}}, comparison, supersteps, gates));
}

Outcome<void> run_memory_page(const MemoryOptions& options, const MemoryPageGates& gates) {
  // Each map is built, and the shown build's fullest tile laid out, before its package is closed.
  std::vector<MemoryMap> maps;
  std::vector<LayoutEntry> layout;
  for (const std::string& path : options.packages) {
    auto file = open_package(path);
    if (!file) {
      return std::unexpected(file.error());
    }
    auto map = memory_map(file->view);
    if (!map) {
      return std::unexpected(library_failure(path, map.error()));
    }
    if (&path == &options.packages.back() && !map->by_use.empty()) {
      auto laid = tile_layout(file->view, map->tiles[map->by_use.front()].physical_tile);
      if (!laid) {
        return std::unexpected(library_failure(path, laid.error()));
      }
      layout = std::move(*laid);
    }
    maps.push_back(std::move(*map));
  }
  const PageSource source{.files = options.packages};
  if (maps.size() == 1) {
    return write_page(options.output, options.packages.front(),
                      memory_page(source, maps.front(), layout));
  }
  auto comparison = compare_memory(maps[0], maps[1]);
  if (!comparison) {
    return std::unexpected(library_failure(options.packages[1], comparison.error()));
  }
  if (auto written =
          write_page(options.output, options.packages[1],
                     memory_page(source, maps[0], layout, MemoryPageNext{&maps[1], &*comparison}));
      !written) {
    return written;
  }
  return gates(*comparison);
}

}  // namespace zorpkg
