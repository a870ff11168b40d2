// The HTML pages of zor_package/html_report.hpp from Python: the same pages as zorpkg report, diff
// and memory with --html, written through the library's file layer (an existing file is replaced
// only by a whole page). The GIL is released while the library analyses and writes.
#include <pybind11/pybind11.h>

#include <optional>
#include <string>
#include <vector>

#include "bindings.hpp"
#include "borrows.hpp"
#include "errors.hpp"
#include "files.hpp"
#include "report_view.hpp"
#include "threads.hpp"
#include "zor_package/html_report.hpp"

namespace zor_python {
namespace {

using namespace zor_package;

// An object without a path attribute, or whose path is None, is named by its type's name.
std::string name_of_source(const py::object& object) {
  const py::object name = py::getattr(object, "path", py::none());
  return name.is_none() ? std::string(py::str(py::type::of(object).attr("__name__")))
                        : std::string(py::str(name));
}

void write(const std::string& path, const std::string& page) {
  write_file(path, {reinterpret_cast<const std::uint8_t*>(page.data()), page.size()});
}

// With no title, the page is titled by the report's path or type name. The page is built within
// with_report, which hands over the report as r.
void html_report(const py::object& report, const py::object& path, const py::object& title) {
  const std::string file =
      title.is_none() ? name_of_source(report) : py::str(title).cast<std::string>();
  std::string page = value_or_raise(
      with_report(report, [&](const auto& r) { return profile_page({.files = {file}}, r); }));
  write(path_of(path), page);
}

void html_comparison(const py::object& base, const py::object& next, const py::object& path) {
  const PageSource source{.files = {name_of_source(base), name_of_source(next)}};
  // compare_supersteps runs only after compare_reports succeeds. The first error found is returned
  // and raised, and no page is built or written.
  std::string page = value_or_raise(
      with_reports(base, next, [&](const auto& b, const auto& n) -> Result<std::string> {
        auto comparison = compare_reports(b, n);
        if (!comparison) {
          return std::unexpected(comparison.error());
        }
        auto supersteps = compare_supersteps(b, n);
        if (!supersteps) {
          return std::unexpected(supersteps.error());
        }
        return comparison_page(source, *comparison, *supersteps);
      }));
  write(path_of(path), page);
}

// The map of a package or view and the layout of its fullest tile.
std::pair<MemoryMap, std::vector<LayoutEntry>> map_and_layout(const py::object& package) {
  // The layout is attempted only when the map succeeds, and it is built from that map. Either
  // error is returned unchanged.
  auto build = [](const auto& p) -> Result<std::pair<MemoryMap, std::vector<LayoutEntry>>> {
    auto map = memory_map(p);
    if (!map) {
      return std::unexpected(map.error());
    }
    auto layout = fullest_tile_layout(p, *map);
    if (!layout) {
      return std::unexpected(layout.error());
    }
    return std::pair{std::move(*map), std::move(*layout)};
  };
  // A view is built from with the GIL released.
  if (const PackageView* view = as_package_view(package)) {
    py::gil_scoped_release released;
    auto built = build(*view);
    // The GIL is taken back inside the released scope because value_or_raise must run with it
    // held.
    py::gil_scoped_acquire held;
    return value_or_raise(std::move(built));
  }
  // The Application is marked busy before the GIL is released, so another thread cannot change its
  // structure while it is mapped. The result is kept outside the scope so that it is raised with
  // the GIL held.
  if (py::isinstance<Application>(package)) {
    const auto& application = package.cast<const Application&>();
    std::optional<Result<std::pair<MemoryMap, std::vector<LayoutEntry>>>> built;
    {
      BusyScope busy(application);
      py::gil_scoped_release released;
      built.emplace(build(application));
    }
    return value_or_raise(std::move(*built));
  }
  // Any object other than a PackageView or an Application is rejected before anything is written.
  throw py::type_error("expected an Application or a PackageView");
}

void html_memory(const py::object& package, const py::object& path, const py::object& next) {
  auto base = map_and_layout(package);
  std::string page;
  if (next.is_none()) {
    page =
        value_or_raise(memory_page({.files = {name_of_source(package)}}, base.first, base.second));
  } else {
    auto newer = map_and_layout(next);
    // Both packages are mapped before comparing. The page receives the base map, the new build's
    // layout, and pointers to the new map and comparison, which live until memory_page returns.
    auto comparison = value_or_raise(compare_memory(base.first, newer.first));
    page = value_or_raise(memory_page({.files = {name_of_source(package), name_of_source(next)}},
                                      base.first, newer.second,
                                      MemoryPageNext{&newer.first, &comparison}));
  }
  write(path_of(path), page);
}

// The history page of zor.runs: the figures are assembled in Python, the page is the library's.
void html_history(const std::string& database, const std::string& title,
                  const std::string& figures_json, const py::object& path) {
  // The page names the database as its only file and zor.runs as its program.
  const PageSource source{.files = {database}, .program = "zor.runs"};
  write(path_of(path), value_or_raise(history_page(source, title, figures_json)));
}

}  // namespace

void bind_html(py::module_& m) {
  m.def("html_report", threaded(&html_report), py::arg("report"), py::arg("path"), py::kw_only(),
        py::arg("title") = py::none(), threads_arg(),
        "Writes the self-contained HTML page of a ProfileReport or ReportView to path.");
  m.def("html_comparison", threaded(&html_comparison), py::arg("base"), py::arg("next"),
        py::arg("path"), py::kw_only(), threads_arg(),
        "Writes the HTML page comparing two runs (ProfileReports or ReportViews) to path.");
  m.def("html_memory", threaded(&html_memory), py::arg("package"), py::arg("path"),
        py::arg("new") = py::none(), py::kw_only(), threads_arg(),
        "Writes the HTML page of a package's memory (an Application or PackageView), compared "
        "with the new build when given, to path.");
  // Unlike the other three functions, this one is bound directly, without threaded or a threads
  // argument.
  m.def("_html_history", &html_history, py::arg("database"), py::arg("title"),
        py::arg("figures_json"), py::arg("path"),
        "Writes the history page of an index of runs, whose figures are a JSON object, to path.");
}

}  // namespace zor_python
