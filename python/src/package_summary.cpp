// zor.summarise_package: the summary of a package that `zorpkg info` shows (how full its tiles
// are, its segments, bindings, host pages and profiling plan), as read-only records.
#include "zor_package/package_summary.hpp"

#include <pybind11/stl.h>

#include <optional>
#include <vector>

#include "bindings.hpp"
#include "borrows.hpp"
#include "errors.hpp"
#include "records.hpp"
#include "threads.hpp"

namespace zor_python {
namespace {

using namespace zor_package;

// A read-only field, handed out as a copy in Python's own types.
template <class T, class F>
void readonly(py::class_<T>& cls, const char* name, F T::*member) {
  // Each access casts the member anew. A vector or string member therefore arrives as a new Python
  // object, and changing it does not reach the record.
  cls.def_property_readonly(name, [member](const T& self) { return py::cast(self.*member); });
}

// Gives a record value equality from T's operator==. It removes hashing, so instances cannot be
// set members or dict keys, and makes repr show the library's rendering.
template <class T>
void finish(py::class_<T>& cls) {
  cls.def(py::self == py::self);
  cls.def(py::self != py::self);
  cls.attr("__hash__") = py::none();
  cls.def("__repr__", [](const T& self) { return rendering(self); });
}

// Same dispatch as the other package readers: the summary of a view or an Application is built
// without the GIL, and anything else raises TypeError.
PackageSummary summary_of(const py::object& package) {
  std::optional<Result<PackageSummary>> summary;
  if (const PackageView* view = as_package_view(package)) {
    py::gil_scoped_release released;
    summary.emplace(summarise_package(*view));
  } else if (py::isinstance<Application>(package)) {
    const auto& application = package.cast<const Application&>();
    // The application stays marked busy until after the GIL is reacquired, since `busy` is
    // destroyed after `released`.
    BusyScope busy(application);
    py::gil_scoped_release released;
    summary.emplace(summarise_package(application));
  } else {
    throw py::type_error("expected an Application or a PackageView");
  }
  return value_or_raise(std::move(*summary));
}

}  // namespace

void bind_package_summary(py::module_& m) {
  py::class_<TileUse> tile_use(m, "TileUse", "A tile and the bytes of its window it uses.");
  readonly(tile_use, "physical_tile", &TileUse::physical_tile);
  readonly(tile_use, "bytes", &TileUse::bytes);
  finish(tile_use);
  // `tiles` holds one tile for an odd count and the two middle tiles for an even count.
  py::class_<MedianUse> median(m, "MedianUse",
                               "The median of the tiles' use: the middle tile, or the two middle "
                               "tiles of an even count, and the bytes.");
  readonly(median, "tiles", &MedianUse::tiles);
  readonly(median, "bytes", &MedianUse::bytes);
  finish(median);
  py::class_<BindingSummary> binding(
      m, "BindingSummary", "A binding's extent, and an output's base in a run's output buffer.");
  readonly(binding, "name", &BindingSummary::name);
  readonly(binding, "extent", &BindingSummary::extent);
  readonly(binding, "base", &BindingSummary::base);
  finish(binding);
  py::class_<PackageSummary> summary(m, "PackageSummary",
                                     "The figures of `zorpkg info`: tiles' use, segments, "
                                     "bindings, host pages and the profiling plan.");
  readonly(summary, "window_bytes", &PackageSummary::window_bytes);
  // `smallest`, `median` and `largest` are cast through the TileUse and MedianUse classes
  // registered above.
  readonly(summary, "smallest", &PackageSummary::smallest);
  readonly(summary, "median", &PackageSummary::median);
  readonly(summary, "largest", &PackageSummary::largest);
  readonly(summary, "segments", &PackageSummary::segments);
  readonly(summary, "segment_memory_bytes", &PackageSummary::segment_memory_bytes);
  readonly(summary, "segment_data_bytes", &PackageSummary::segment_data_bytes);
  readonly(summary, "inputs", &PackageSummary::inputs);
  readonly(summary, "outputs", &PackageSummary::outputs);
  readonly(summary, "weights", &PackageSummary::weights);
  readonly(summary, "page_bytes", &PackageSummary::page_bytes);
  readonly(summary, "profile_steps", &PackageSummary::profile_steps);
  readonly(summary, "steps_by_kind", &PackageSummary::steps_by_kind);
  finish(summary);
  // The threaded wrapper and threads_arg add the `threads` keyword that follows `package`.
  m.def("summarise_package", threaded(&summary_of), py::arg("package"), py::kw_only(),
        threads_arg(),
        "The summary of a package (an Application or a PackageView) that `zorpkg info` shows.");
}

}  // namespace zor_python
