/*
 * Writes the library's HTML pages for report, diff and memory as files. Each public function has
 * the library build a page and hands it to write_page, which turns a library failure into one
 * naming the given file, or writes the page whole. The memory page also opens packages itself and,
 * with two packages, compares them and runs the gates only once the page is written.
 */
#include "html_pages.hpp"

#include <optional>

#include "file_io.hpp"
#include "loading.hpp"
#include "zor_package/memory_map.hpp"

namespace zorpkg {

using namespace zor_package;

namespace {

// `file` names the input blamed for a failure to build the page, while `output` only receives the
// finished page.
Outcome<void> write_page(const std::string& output, const std::string& file,
                         const Result<std::string>& page) {
  if (!page) {
    return std::unexpected(library_failure(file, page.error()));
  }
  return write_file(output, *page);
}

}  // namespace

Outcome<void> write_profile_page(const std::string& path, const std::string& output,
                                 const ReportView& report) {
  return write_page(output, path, profile_page({.files = {path}}, report));
}

Outcome<void> write_comparison_page(const std::string& base, const std::string& next,
                                    const std::string& output, const ReportComparison& comparison,
                                    const SuperstepComparison& supersteps,
                                    const std::vector<PageGate>& gates) {
  return write_page(output, next,
                    comparison_page({.files = {base, next}}, comparison, supersteps, gates));
}

Outcome<void> run_memory_page(const std::vector<std::string>& packages, const std::string& output,
                              const MemoryPageGates& gates) {
  // Each map is built, and the shown build's fullest tile laid out, before its package is closed.
  std::vector<MemoryMap> maps;
  std::vector<LayoutEntry> layout;
  for (const std::string& path : packages) {
    auto file = open_package(path);
    if (!file) {
      return std::unexpected(file.error());
    }
    auto map = memory_map(file->view);
    if (!map) {
      return std::unexpected(library_failure(path, map.error()));
    }
    // Addresses are compared, not strings, so only the final element matches even when the same
    // path is given twice. The layout therefore always comes from the last package, the new build
    // when there are two.
    if (&path == &packages.back()) {
      auto laid = fullest_tile_layout(file->view, *map);
      if (!laid) {
        return std::unexpected(library_failure(path, laid.error()));
      }
      layout = std::move(*laid);
    }
    maps.push_back(std::move(*map));
  }
  const PageSource source{.files = packages};
  // One package gives a plain page; otherwise only the first two maps are used, as base and new
  // build.
  if (maps.size() == 1) {
    return write_page(output, packages.front(), memory_page(source, maps.front(), layout));
  }
  // A failure to compare is blamed on the new build, packages[1].
  auto comparison = compare_memory(maps[0], maps[1]);
  if (!comparison) {
    return std::unexpected(library_failure(packages[1], comparison.error()));
  }
  // The page is written before any gate runs, so a gate that fails the command still leaves the
  // page on disk; a failed write returns before the gates are judged.
  if (auto written =
          write_page(output, packages[1],
                     memory_page(source, maps[0], layout, MemoryPageNext{&maps[1], &*comparison}));
      !written) {
    return written;
  }
  return gates(*comparison);
}

}  // namespace zorpkg
