// zor.ProfileReport: reading, writing, its records, and its samples as arrays.
#include <pybind11/stl.h>

#include <optional>
#include <sstream>

#include "arrays.hpp"
#include "bindings.hpp"
#include "errors.hpp"
#include "files.hpp"
#include "lists.hpp"
#include "records.hpp"
#include "samples.hpp"
#include "threads.hpp"
#include "zor_package/files.hpp"
#include "zor_package/trace.hpp"

namespace zor_python {
namespace {

using namespace zor_package;

// Adds up the samples of every tile for the repr. Two tiles with 3 and 5 samples give `samples:
// 8`.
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

// The report is marked busy while sample_table reads it. The GIL stays held here, so Python code
// cannot run alongside.
SampleTable table_of(const ProfileReport& report) {
  BusyScope busy(report);
  return sample_table(report);
}

// The trace options of write_trace's keyword arguments.
TraceOptions trace_options(const std::string& format, const py::object& tiles,
                           std::optional<double> from, std::optional<double> to,
                           const std::string& unit, std::optional<std::string> kernel,
                           const py::object& supersteps, std::optional<std::size_t> stragglers,
                           std::optional<std::size_t> slowest, const std::string& align,
                           const std::string& arguments, std::uint64_t clock_hz,
                           std::string title) {
  // Clock rate and title are taken as given. Every other option keeps its default unless a keyword
  // below changes it.
  TraceOptions options{.clock_hz = clock_hz, .title = std::move(title)};
  if (std::optional<TraceFormat> named = trace_format_from_name(format)) {
    options.format = *named;
  } else {
    throw py::value_error("format is \"perfetto\", \"speedscope\" or \"json\", not \"" + format +
                          "\"");
  }
  // "us" keeps the default unit; any spelling other than the two raises ValueError.
  if (unit == "cycles") {
    options.selection.unit = TraceTimeUnit::Cycles;
  } else if (unit != "us") {
    throw py::value_error("unit is \"us\" or \"cycles\", not \"" + unit + "\"");
  }
  if (align == "sync") {
    options.alignment = TraceAlignment::Synchronization;
  } else if (align != "counters") {
    throw py::value_error("align is \"counters\" or \"sync\", not \"" + align + "\"");
  }
  // Only names that trace_arguments_from_name knows are accepted.
  if (std::optional<TraceArguments> named = trace_arguments_from_name(arguments)) {
    options.arguments = *named;
  } else {
    throw py::value_error("arguments is \"full\" or \"grouped\", not \"" + arguments + "\"");
  }
  // A string is parsed as a range list such as "0-63,100". Numbers become one-tile ranges, so [3,
  // 7] gives {3,3} and {7,7}. None leaves the selection empty.
  if (py::isinstance<py::str>(tiles)) {
    options.selection.tiles = value_or_raise(parse_tile_list(tiles.cast<std::string>()));
  } else if (!tiles.is_none()) {
    for (std::uint32_t tile : tiles.cast<std::vector<std::uint32_t>>()) {
      options.selection.tiles.push_back({tile, tile});
    }
    // An empty sequence is refused outright, not read as no selection.
    if (options.selection.tiles.empty()) {
      throw py::value_error("tiles is an empty list");
    }
  }
  // Supersteps follow the same three cases as tiles.
  if (py::isinstance<py::str>(supersteps)) {
    options.selection.supersteps =
        value_or_raise(parse_superstep_list(supersteps.cast<std::string>()));
  } else if (!supersteps.is_none()) {
    for (std::uint64_t superstep : supersteps.cast<std::vector<std::uint64_t>>()) {
      options.selection.supersteps.push_back({superstep, superstep});
    }
    if (options.selection.supersteps.empty()) {
      throw py::value_error("supersteps is an empty list");
    }
  }
  options.selection.stragglers = stragglers;
  options.selection.from = from;
  options.selection.to = to;
  // A kernel of None becomes the empty string.
  options.selection.kernel = kernel.value_or("");
  options.selection.slowest = slowest;
  return options;
}

// Handles three kinds of target. None returns the bytes. A path is written through a file. Any
// other object is treated as a file and given the bytes through its write method.
py::object write_trace(const ProfileReport& report, const py::object& target,
                       const TraceOptions& options) {
  Result<void> written;
  // The trace is first built in memory without the GIL. The object's write is called only after
  // the GIL is back.
  if (target.is_none() || !is_path(target)) {
    Bytes bytes;
    {
      BusyScope busy(report);
      py::gil_scoped_release released;
      written = zor_package::write_trace(report, options, bytes);
    }
    // Raises before writing, so a failed trace sends nothing to the file object.
    value_or_raise(std::move(written));
    if (target.is_none()) {
      return bytes_object(bytes);
    }
    target.attr("write")(bytes_object(bytes));
    return py::none();
  }
  // A temporary file beside the destination, buffered, renamed over it by commit(), so that a
  // failed or refused trace leaves the destination as it was.
  std::string path = path_of(target);
  // The file error is kept as an errno because no Python exception may be made while the GIL is
  // released.
  int error = 0;
  {
    BusyScope busy(report);
    py::gil_scoped_release released;
    auto file = OutputFileStream::create(path);
    if (!file) {
      error = errno_of(file.error());
    } else {
      written = zor_package::write_trace(report, options, *file);
      // commit is called only after the whole trace has been written.
      if (written) {
        auto committed = file->commit();
        error = committed ? 0 : errno_of(committed.error());
      }
    }
  }
  // A trace error is raised ahead of any file error.
  value_or_raise(std::move(written));
  if (error != 0) {
    raise_os_error(error, path);
  }
  return py::none();
}

}  // namespace

void bind_profile_report(py::module_& m) {
  // The sample dtype is registered before any method that returns samples is bound.
  register_sample_dtype();
  RecordBinder<ProfileReport> report(m, "ProfileReport", "A cycle profile report.");
  report.field("clock_hz", &ProfileReport::clock_hz).field("tiles", &ProfileReport::tiles);
  auto& cls = report.finish();
  // Assigning the attribute replaces any `__repr__` that finish defined.
  cls.attr("__repr__") = py::cpp_function([](const ProfileReport& self) { return summary(self); },
                                          py::name("__repr__"), py::is_method(cls));
  cls.def_static(
      "read", threaded([](const py::object& source) {
        // parse_input turns a path or a bytes-like source into a byte span for
        // ProfileReport::read.
        return value_or_raise(parse_input(source, [](std::span<const std::uint8_t> bytes) {
          return ProfileReport::read(bytes);
        }));
      }),
      py::arg("source"), py::kw_only(), threads_arg(),
      "Reads a report from a path or a bytes-like object.");
  cls.def("write", threaded(&write_to<ProfileReport>), py::arg("path") = py::none(), py::kw_only(),
          threads_arg(), "Writes the report to `path`, or returns its bytes.");
  cls.def(
      "write_trace",
      threaded([](const ProfileReport& self, const py::object& target, const std::string& format,
                  const py::object& tiles, std::optional<double> from, std::optional<double> to,
                  const std::string& unit, std::optional<std::string> kernel,
                  const py::object& supersteps, std::optional<std::size_t> stragglers,
                  std::optional<std::size_t> slowest, const std::string& align,
                  const std::string& arguments, std::uint64_t clock_hz, std::string title) {
        // Options are parsed before writing begins, so a bad keyword raises before a file is
        // created or anything is written.
        return write_trace(
            self, target,
            trace_options(format, tiles, from, to, unit, std::move(kernel), supersteps, stragglers,
                          slowest, align, arguments, clock_hz, std::move(title)));
      }),
      py::arg("path_or_file") = py::none(), py::arg("format") = "perfetto", py::kw_only(),
      py::arg("tiles") = py::none(), py::arg("from_") = py::none(), py::arg("to") = py::none(),
      py::arg("unit") = "us", py::arg("kernel") = py::none(), py::arg("supersteps") = py::none(),
      py::arg("stragglers") = py::none(), py::arg("slowest") = py::none(),
      py::arg("align") = "counters", py::arg("arguments") = "full", py::arg("clock_hz") = 0,
      py::arg("title") = "cycle profile", threads_arg(),
      "Writes the report as a trace (\"perfetto\", \"speedscope\" or \"json\") to a path or "
      "a binary file "
      "object, or returns its bytes; a report with supersteps gets a row of them above the "
      "tiles. The selection narrows it: tiles (\"0-63,100\" or a list of numbers), a time window "
      "from_/to from the run's start (microseconds, or cycles with unit=\"cycles\"), a regular "
      "expression searched in kernel names, supersteps (\"0-9,12\" or a list of numbers), the N "
      "tiles that straggled most, and the slowest N tiles. align=\"sync\" shifts each tile so "
      "that all leave their first Synchronization sample at the same moment. "
      "\"speedscope\" is speedscope's own format: a profile per row and a frame per kernel, "
      "back-to-back samples of a kernel siblings. arguments=\"grouped\" leaves the arguments "
      "out of a JSON trace's samples, activities and supersteps, so that a viewer that names "
      "events by name and arguments adds up time per kernel; Perfetto's viewer takes "
      "\"perfetto\" or \"json\" with every argument. A malformed "
      "selection, or one that names supersteps the report lacks or keeps no sample, raises "
      "ValueError. A path is written as a stream without the GIL.");
  // Each of these three methods builds the whole sample table and keeps one part. `_sample_table`
  // returns all three parts from a single build.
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
  // `zor.read_report` is the same function object as `ProfileReport.read`.
  m.attr("read_report") = cls.attr("read");
}

}  // namespace zor_python
