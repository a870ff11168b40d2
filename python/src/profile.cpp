// zor.ProfileReport: reading, writing, its records, and its samples as arrays.
#include <pybind11/stl.h>

#include <sstream>

#include "arrays.hpp"
#include "bindings.hpp"
#include "errors.hpp"
#include "files.hpp"
#include "lists.hpp"
#include "records.hpp"
#include "samples.hpp"

namespace zor_python {
namespace {

using namespace zor_package;

std::string summary(const ProfileReport& report) {
  std::size_t samples = 0;
  for (const auto& tile : report.tiles) {
    samples += tile.samples.size();
  }
  std::ostringstream text;
  text << "ProfileReport { clock_hz: " << report.clock_hz << ", tiles: " << report.tiles.size()
       << ", samples: " << samples << " }";
  return text.str();
}

SampleTable table_of(const ProfileReport& report) {
  BusyScope busy(report);
  return sample_table(report);
}

}  // namespace

void bind_profile_report(py::module_& m) {
  register_sample_dtype();
  RecordBinder<ProfileReport> report(m, "ProfileReport", "A cycle profile report.");
  report.field("clock_hz", &ProfileReport::clock_hz).field("tiles", &ProfileReport::tiles);
  auto& cls = report.finish();
  cls.attr("__repr__") = py::cpp_function([](const ProfileReport& self) { return summary(self); },
                                          py::name("__repr__"), py::is_method(cls));
  cls.def_static(
      "read",
      [](const py::object& source) {
        return value_or_raise(parse_input(source, [](std::span<const std::uint8_t> bytes) {
          return ProfileReport::read(bytes);
        }));
      },
      py::arg("source"), "Reads a report from a path or a bytes-like object.");
  cls.def(
      "write",
      [](const ProfileReport& self, const py::object& path) -> py::object {
        Bytes bytes;
        Result<void> written;
        {
          BusyScope busy(self);
          py::gil_scoped_release released;
          written = self.write(bytes);
        }
        value_or_raise(std::move(written));
        if (path.is_none()) {
          return bytes_object(bytes);
        }
        std::string file = path_of(path);
        int error = 0;
        {
          py::gil_scoped_release released;
          error = write_file(file, bytes);
        }
        if (error != 0) {
          raise_os_error(error, file);
        }
        return py::none();
      },
      py::arg("path") = py::none(), "Writes the report to `path`, or returns its bytes.");
  cls.def(
      "samples", [](const ProfileReport& self) { return table_of(self).samples; },
      "Every sample as a row of a numpy structured array (see SAMPLE_FIELDS).");
  cls.def(
      "kernel_names", [](const ProfileReport& self) { return table_of(self).kernels; },
      "The sorted kernel names that the `kernel` codes of samples() index.");
  cls.def(
      "operation_names", [](const ProfileReport& self) { return table_of(self).operations; },
      "The sorted operation names that the `operation` codes of samples() index.");
  cls.def("_sample_table", [](const ProfileReport& self) {
    SampleTable table = table_of(self);
    return py::make_tuple(table.samples, table.kernels, table.operations);
  });
  m.attr("read_report") = cls.attr("read");
}

}  // namespace zor_python
