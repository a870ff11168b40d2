// zor.open: a package used where it lies. Segment data comes out as read-only numpy arrays over
// the mapped file (or the caller's bytes), each keeping the mapping alive.
#include "zor_package/view.hpp"

#include <pybind11/numpy.h>

#include <optional>

#include "arrays.hpp"
#include "bindings.hpp"
#include "errors.hpp"
#include "files.hpp"
#include "records.hpp"
#include "threads.hpp"

namespace zor_python {
namespace {

using namespace zor_package;

using OpenedPackage = OpenedView<PackageView>;

// Holds the binding by value, copied out of the lookup at output_binding, so the Python object
// does not point into the view; __repr__ rebuilds an OutputBinding over this copy.
struct FoundViewOutput {
  Binding binding;
  std::uint64_t base = 0;
};

const PackageView& view_of(const OpenedPackage& opened) { return *opened.view; }

// A read-only array over `data`, which lies in memory that `owner` keeps alive.
py::array shared_array(std::span<const std::uint8_t> data, const py::object& owner) {
  // One dimension of data.size() bytes with a stride of 1, over data.data(). Because `owner` is
  // given as the array's base, numpy keeps a reference to it for as long as the array lives, and
  // the bytes are not copied.
  py::array_t<std::uint8_t> array({static_cast<py::ssize_t>(data.size())}, {py::ssize_t{1}},
                                  data.data(), owner);
  // Writes through the array would land in the mapped file or the caller's bytes, so numpy is told
  // to refuse them.
  array.attr("setflags")(py::arg("write") = false);
  return array;
}

// The span points into the view; the vector owns its records, so what is returned no longer
// depends on the view.
template <class T>
std::vector<T> copied(std::span<const T> records) {
  return {records.begin(), records.end()};
}

void bind_views(py::module_& m) {
  py::class_<SegmentView>(m, "SegmentView", "A segment whose data lies in the opened file.")
      .def_readonly("address", &SegmentView::address)
      .def_readonly("memory_size", &SegmentView::memory_size)
      .def_readonly("flags", &SegmentView::flags)
      .def_property_readonly(
          "data",
          [](const py::object& self) {
            // The array's owner is this SegmentView's Python object, which is itself held by its
            // TileView and, through it, by the PackageView. The chain keeps the mapping alive
            // while the array lives.
            return shared_array(self.cast<const SegmentView&>().data, self);
          },
          "The segment's bytes as a read-only uint8 array over the file, without a copy.")
      .def("__repr__", [](const SegmentView& self) { return rendering(self); });
  py::class_<TileView>(m, "TileView", "A tile of an opened package.")
      .def_readonly("physical_tile", &TileView::physical_tile)
      .def_readonly("entry_point", &TileView::entry_point)
      .def_readonly("command_address", &TileView::command_address)
      .def_readonly("diagnostic_address", &TileView::diagnostic_address)
      .def_property_readonly("segments",
                             [](const py::object& self) {
                               py::list segments;
                               // Each segment is a reference into the tile, not a copy;
                               // reference_internal with `self` as parent keeps the TileView
                               // object alive while any segment object exists.
                               for (const auto& segment : self.cast<const TileView&>().segments) {
                                 segments.append(py::cast(
                                     &segment, py::return_value_policy::reference_internal, self));
                               }
                               return segments;
                             })
      .def("__repr__", [](const TileView& self) { return rendering(self); });
  py::class_<TileImageExtent>(m, "TileImageExtent", "Where a tile's image lies in tile memory.")
      .def_readonly("load_base", &TileImageExtent::load_base)
      .def_readonly("size", &TileImageExtent::size)
      .def("__repr__", [](const TileImageExtent& self) { return rendering(self); });
  py::class_<FoundViewOutput>(m, "ViewOutputBinding", "An output of an opened package.")
      .def_readonly("binding", &FoundViewOutput::binding, "A copy of the binding.")
      .def_readonly("base", &FoundViewOutput::base)
      .def("__repr__", [](const FoundViewOutput& self) {
        // The OutputBinding points at this object's own copy and lives only for the rendering.
        return rendering(OutputBinding{&self.binding, self.base});
      });
}

}  // namespace

// Returns nullptr for any object that is not a PackageView. The pointer is only good while
// `object` lives, since the view belongs to it.
const PackageView* as_package_view(const py::handle& object) {
  return py::isinstance<OpenedPackage>(object) ? &view_of(object.cast<const OpenedPackage&>())
                                               : nullptr;
}

void bind_package_view(py::module_& m) {
  bind_views(m);
  py::class_<OpenedPackage> cls(
      m, "PackageView",
      "A validated package over a mapped file or bytes; nothing is copied until asked for.");
  cls.def_property_readonly("target",
                            [](const OpenedPackage& self) { return view_of(self).target(); })
      .def_property_readonly(
          "compiler_version",
          [](const OpenedPackage& self) { return std::string(view_of(self).compiler_version()); })
      .def_property_readonly(
          "tiles",
          [](const py::object& self) {
            py::list tiles;
            // Same ownership chain as the segments: each TileView keeps this PackageView, and so
            // the mapping, alive.
            for (const auto& tile : view_of(self.cast<const OpenedPackage&>()).tiles()) {
              tiles.append(py::cast(&tile, py::return_value_policy::reference_internal, self));
            }
            return tiles;
          },
          "The tiles, each a reference into the view that keeps it alive.")
      .def_property_readonly(
          "inputs", [](const OpenedPackage& self) { return copied(view_of(self).inputs()); })
      .def_property_readonly(
          "outputs", [](const OpenedPackage& self) { return copied(view_of(self).outputs()); })
      .def_property_readonly(
          "weights", [](const OpenedPackage& self) { return copied(view_of(self).weights()); })
      .def_property_readonly(
          "host_exchange", [](const OpenedPackage& self) { return view_of(self).host_exchange(); })
      .def_property_readonly(
          "entry_points",
          [](const OpenedPackage& self) { return copied(view_of(self).entry_points()); })
      .def_property_readonly(
          "device_config_writes",
          [](const OpenedPackage& self) { return copied(view_of(self).device_config_writes()); })
      .def_property_readonly(
          "debug_symbols",
          [](const OpenedPackage& self) { return copied(view_of(self).debug_symbols()); })
      .def_property_readonly(
          "debug_regions",
          [](const OpenedPackage& self) { return copied(view_of(self).debug_regions()); })
      .def(
          "profile_tiles",
          [](const OpenedPackage& self) {
            // Declared outside the block so the result outlives the release; value_or_raise runs
            // once the block closes and the GIL is held again.
            Result<std::vector<TileProfilePlan>> plans;
            {
              py::gil_scoped_release released;
              plans = view_of(self).profile_tiles();
            }
            return value_or_raise(std::move(plans));
          },
          "The profiling plans, read from the file now.")
      .def("validate", threaded([](const OpenedPackage& self) {
             // threaded() sets the thread count of this thread before the GIL is released, so the
             // count still holds while validate runs without it.
             Result<void> valid;
             {
               py::gil_scoped_release released;
               valid = view_of(self).validate();
             }
             value_or_raise(std::move(valid));
           }),
           py::kw_only(), threads_arg())
      .def(
          "output_binding",
          [](const OpenedPackage& self, std::string_view name) {
            // Runs with the GIL held; the binding the lookup points to is copied into
            // FoundViewOutput.
            auto found = value_or_raise(view_of(self).output_binding(name));
            return FoundViewOutput{*found.binding, found.base};
          },
          py::arg("name"))
      .def(
          "profile_report",
          threaded([](const OpenedPackage& self, const py::object& run_output,
                      std::uint64_t clock_hz) {
            // parse_input passes the run output's bytes as a span to the lambda, so the span is
            // only used inside it.
            return value_or_raise(parse_input(run_output, [&](std::span<const std::uint8_t> bytes) {
              return view_of(self).profile_report(bytes, clock_hz);
            }));
          }),
          py::arg("run_output"), py::arg("clock_hz"), py::kw_only(), threads_arg())
      .def(
          "tile_image_extent",
          [](const OpenedPackage& self, std::uint32_t tile) {
            return value_or_raise(view_of(self).tile_image_extent(tile));
          },
          py::arg("physical_tile"))
      .def(
          "tile_image",
          [](const OpenedPackage& self, std::uint32_t tile) {
            // The extent is read first to size the new array; a failed lookup raises before
            // anything is allocated.
            auto extent = value_or_raise(view_of(self).tile_image_extent(tile));
            // The array is created while the GIL is held; only the filling below runs without it.
            py::array_t<std::uint8_t> image(static_cast<py::ssize_t>(extent.size));
            std::span<std::uint8_t> memory(image.mutable_data(), extent.size);
            Result<TileImageExtent> written;
            {
              py::gil_scoped_release released;
              // Fills the array's own buffer through the span; the returned extent is only checked
              // for an error and then dropped.
              written = view_of(self).write_tile_image(tile, memory);
            }
            value_or_raise(std::move(written));
            return image;
          },
          py::arg("physical_tile"),
          "The tile's memory image, assembled from its segments into a new uint8 array.")
      .def("to_application", threaded([](const OpenedPackage& self) {
             // emplace builds the result inside the released block, so no Result<Application> has
             // to exist before it.
             std::optional<Result<Application>> app;
             {
               py::gil_scoped_release released;
               app.emplace(view_of(self).to_application());
             }
             return value_or_raise(std::move(*app));
           }),
           py::kw_only(), threads_arg())
      .def("__repr__", [](const OpenedPackage& self) {
        const PackageView& view = view_of(self);
        return "PackageView { target: " + rendering(view.target()) + ", compiler_version: \"" +
               std::string(view.compiler_version()) +
               "\", tiles: " + std::to_string(view.tiles().size()) + " }";
      });
  // threaded() appends `threads` after `source`, and py::kw_only() makes it a keyword-only
  // argument.
  m.def("open", threaded(&open_view<PackageFile>), py::arg("source"), py::kw_only(), threads_arg(),
        "Opens a package where it lies: a path (mapped) or a bytes-like object (kept), with the "
        "checks and errors of read().");
}

}  // namespace zor_python
