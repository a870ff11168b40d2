// zor.Target and zor.Application: building, reading, writing and querying packages.
#include <pybind11/numpy.h>

#include <sstream>

#include "arrays.hpp"
#include "bindings.hpp"
#include "errors.hpp"
#include "files.hpp"
#include "lists.hpp"
#include "records.hpp"
#include "threads.hpp"

namespace zor_python {
namespace {

using namespace zor_package;
using zor_target::AddressRange;
using zor_target::Target;

// An output binding as Python holds it: the binding is a reference into the package, kept by a
// Python object so that the package cannot drop it while it is in use.
struct FoundOutput {
  // Made with reference_internal, this object keeps the Python package alive for as long as the
  // found output exists.
  py::object binding;
  // Byte offset of the output's data in a run's output, as output_binding gives it.
  std::uint64_t base = 0;
};

// Only counts are printed for the lists, so the repr of a large package stays one line; the
// compiler version is quoted.
std::string summary(const Application& app) {
  std::ostringstream text;
  text << "Application { target: " << app.target << ", compiler_version: \"" << app.compiler_version
       << "\", tiles: " << app.tiles.size() << ", inputs: " << app.inputs.size()
       << ", outputs: " << app.outputs.size() << ", weights: " << app.weights.size()
       << ", entry_points: " << app.entry_points.size()
       << ", profile_tiles: " << app.profile_tiles.size() << " }";
  return text.str();
}

void bind_found_output(py::module_& m) {
  py::class_<FoundOutput>(m, "OutputBinding",
                          "An output found by name and where its data starts in a run's output.")
      .def_readonly("binding", &FoundOutput::binding, "The binding, a reference into the package.")
      .def_readonly("base", &FoundOutput::base,
                    "Byte offset of the output's data in a run's output buffer.")
      .def("__repr__", [](const FoundOutput& self) {
        // A temporary OutputBinding that points at the referenced Binding reuses the library's
        // rendering; the pointer stays valid because self.binding holds the package.
        return rendering(OutputBinding{&self.binding.cast<const Binding&>(), self.base});
      });
}

}  // namespace

void bind_target(py::module_& m) {
  py::class_<AddressRange>(m, "AddressRange", "A half-open range [start, end) of tile addresses.")
      .def_readonly("start", &AddressRange::start)
      .def_readonly("end", &AddressRange::end)
      .def("size", &AddressRange::size)
      .def(py::self == py::self)
      .def("__hash__",
           [](const AddressRange& r) { return py::hash(py::make_tuple(r.start, r.end)); })
      .def("__repr__", [](const AddressRange& r) {
        std::ostringstream text;
        text << "AddressRange { start: " << r.start << ", end: " << r.end << " }";
        return text.str();
      });
  py::class_<Target>(m, "Target", "A catalogued processor.")
      .def_readonly_static("Zor21", &Target::Zor21)
      .def("name", [](Target t) { return std::string(t.name()); })
      .def("tile_memory", &Target::tile_memory)
      .def_static(
          "from_str",
          [](std::string_view name) {
            // A name that is not catalogued raises ValueError with the library's error text.
            auto target = Target::from_str(name);
            if (!target) {
              throw py::value_error(std::string(target.error()));
            }
            return *target;
          },
          py::arg("name"), "The target named `name` in package files, such as \"zor21\".")
      .def(py::self == py::self)
      .def("__hash__", [](Target t) { return py::hash(py::str(std::string(t.name()))); })
      .def("__repr__", [](Target t) { return "Target." + rendering(t); });
}

void bind_application(py::module_& m) {
  bind_found_output(m);
  // The default constructor builds an empty Zor21 package through create.
  RecordBinder<Application> app(m, "Application", "A whole package.",
                                [] { return Application::create(Target::Zor21); });
  app.field("target", &Application::target)
      .field("compiler_version", &Application::compiler_version)
      .field("tiles", &Application::tiles)
      .field("inputs", &Application::inputs)
      .field("outputs", &Application::outputs)
      .field("weights", &Application::weights)
      .field("host_exchange", &Application::host_exchange)
      .field("entry_points", &Application::entry_points)
      .field("device_config_writes", &Application::device_config_writes)
      .field("profile_tiles", &Application::profile_tiles)
      .field("debug_symbols", &Application::debug_symbols)
      .field("debug_regions", &Application::debug_regions);
  // __repr__ is set after finish, so it replaces any repr the binder gave the class.
  auto& cls = app.finish();
  cls.attr("__repr__") = py::cpp_function([](const Application& self) { return summary(self); },
                                          py::name("__repr__"), py::is_method(cls));
  cls.def_static("create", &Application::create, py::arg("target") = Target::Zor21,
                 "A package for `target` with compiler version \"0.1.0\" and every list empty.");
  cls.def_static(
      "read", threaded([](const py::object& source) {
        // parse_input accepts a path or a bytes-like object and hands the bytes to
        // Application::read; a failure raises.
        return value_or_raise(parse_input(
            source, [](std::span<const std::uint8_t> bytes) { return Application::read(bytes); }));
      }),
      py::arg("source"), py::kw_only(), threads_arg(),
      "Reads and validates a package from a path or a bytes-like object.");
  cls.def("write", threaded(&write_to<Application>), py::arg("path") = py::none(), py::kw_only(),
          threads_arg(), "Validates the package and writes it to `path`, or returns its bytes.");
  // The package is marked busy while the GIL is released for validation; the result is kept and
  // raised only after the GIL is back.
  cls.def("validate", threaded([](const Application& self) {
            Result<void> valid;
            {
              BusyScope busy(self);
              py::gil_scoped_release released;
              valid = self.validate();
            }
            value_or_raise(std::move(valid));
          }),
          py::kw_only(), threads_arg(), "Raises InvalidError with the first broken rule.");
  cls.def(
      "tile_image",
      [](const Application& self, std::uint32_t tile) {
        // Same pattern as validate; owning_array hands the image's bytes to a new numpy array.
        Result<Bytes> image;
        {
          BusyScope busy(self);
          py::gil_scoped_release released;
          image = self.tile_image(tile);
        }
        return owning_array(value_or_raise(std::move(image)));
      },
      py::arg("physical_tile"), "The tile's memory image as a new uint8 array.");
  cls.def(
      "output_binding",
      [](const py::object& self, std::string_view name) {
        // self is taken as a Python object, not a reference, so the cast below can tie the
        // binding's life to the Python package with reference_internal.
        auto found = value_or_raise(self.cast<const Application&>().output_binding(name));
        py::object binding =
            py::cast(found.binding, py::return_value_policy::reference_internal, self);
        return FoundOutput{binding, found.base};
      },
      py::arg("name"), "The first output named `name` and its base.");
  cls.def(
      "profile_report",
      threaded([](const Application& self, const py::object& run_output, std::uint64_t clock_hz) {
        // The package stays marked busy for the whole parse of the run output and the building of
        // the report.
        BusyScope busy(self);
        return value_or_raise(parse_input(run_output, [&](std::span<const std::uint8_t> bytes) {
          return self.profile_report(bytes, clock_hz);
        }));
      }),
      py::arg("run_output"), py::arg("clock_hz"), py::kw_only(), threads_arg(),
      "The cycle profile report of a profiled run's output (a path or a bytes-like object).");
  // The module-level read is the same function object as Application.read.
  m.attr("read") = cls.attr("read");
  m.def(
      "validate_host_batch_ends",
      [](const HostCall& call, std::string_view direction, const std::vector<std::uint32_t>& ends,
         std::size_t slice_count) {
        // Raises on bad batch ends and returns None otherwise.
        value_or_raise(validate_host_batch_ends(call, direction, ends, slice_count));
      },
      py::arg("call"), py::arg("direction"), py::arg("ends"), py::arg("slice_count"),
      "Checks the batch ends of one direction (\"input\" or \"output\") of a host call.");
}

}  // namespace zor_python
