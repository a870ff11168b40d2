// zor.open_report: a cycle profile report used where it lies. Its samples come out as the same
// structured array as ProfileReport.samples(), built from the mapped file without a record per
// sample; zor.summarise and zor.compare take it as they take a report.
#include "report_view.hpp"

#include <pybind11/stl.h>

#include <optional>
#include <string>

#include "bindings.hpp"
#include "errors.hpp"
#include "samples.hpp"
#include "threads.hpp"

namespace zor_python {
using namespace zor_package;

void bind_report_view(py::module_& m) {
  // The properties read straight through self.view. Each of samples(), kernel_names() and
  // operation_names() builds the whole sample table and keeps one part of it.
  py::class_<OpenedReport>(m, "ReportView",
                           "A cycle profile report read where it lies (see open_report).")
      .def_property_readonly("clock_hz",
                             [](const OpenedReport& self) { return self.view->clock_hz(); })
      .def_property_readonly("tile_count",
                             [](const OpenedReport& self) { return self.view->tile_count(); })
      .def_property_readonly("sample_count",
                             [](const OpenedReport& self) { return self.view->sample_count(); })
      .def(
          "samples", [](const OpenedReport& self) { return sample_table(*self.view).samples; },
          "Every sample as a row of a numpy structured array (see SAMPLE_FIELDS).")
      .def(
          "kernel_names", [](const OpenedReport& self) { return sample_table(*self.view).kernels; },
          "The sorted kernel names that the `kernel` codes of samples() index.")
      .def(
          "operation_names",
          [](const OpenedReport& self) { return sample_table(*self.view).operations; },
          "The sorted operation names that the `operation` codes of samples() index.")
      .def("_sample_table",
           [](const OpenedReport& self) {
             // One build gives all three parts, so the kernel and operation codes in the samples
             // index the very lists returned with them.
             SampleTable table = sample_table(*self.view);
             return py::make_tuple(table.samples, table.kernels, table.operations);
           })
      .def("to_report", threaded([](const OpenedReport& self) {
             // The Result is kept in an optional declared outside the block so it outlives the GIL
             // release; value_or_raise then runs with the GIL held again, which raising a Python
             // exception needs.
             std::optional<Result<ProfileReport>> report;
             {
               py::gil_scoped_release released;
               report.emplace(self.view->to_report());
             }
             return value_or_raise(std::move(*report));
           }),
           py::kw_only(), threads_arg(), "The whole report as a ProfileReport of its own.")
      .def("__repr__", [](const OpenedReport& self) {
        // The repr reads the three counts straight from the view, without building the sample
        // table.
        return "ReportView { clock_hz: " + std::to_string(self.view->clock_hz()) +
               ", tiles: " + std::to_string(self.view->tile_count()) +
               ", samples: " + std::to_string(self.view->sample_count()) + " }";
      });
  // open_view<ReportFile> is wrapped by threaded as to_report is, with threads_arg() giving the
  // keyword-only threads parameter.
  m.def("open_report", threaded(&open_view<ReportFile>), py::arg("source"), py::kw_only(),
        threads_arg(),
        "Opens a report where it lies: a path (mapped) or a bytes-like object (kept), with the "
        "checks and errors of read_report().");
}

}  // namespace zor_python
