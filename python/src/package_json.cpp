// zor.dump and zor.assemble: a package as its JSON text and such a text as a package, the forms
// of `zorpkg dump` and `zorpkg assemble`.
#include "zor_package/package_json.hpp"

#include <pybind11/stl.h>

#include <optional>
#include <string>
#include <string_view>

#include "bindings.hpp"
#include "borrows.hpp"
#include "errors.hpp"
#include "threads.hpp"

namespace zor_python {
namespace {

using namespace zor_package;

// The JSON text of a package (a model or an opened view); the GIL is released while it is made.
std::string dump(const py::object& package, bool data) {
  const SegmentData segment_data = data ? SegmentData::Base64 : SegmentData::Size;
  std::optional<Result<std::string>> text;
  if (const PackageView* view = as_package_view(package)) {
    py::gil_scoped_release released;
    text.emplace(package_json(*view, segment_data));
  } else if (py::isinstance<Application>(package)) {
    const auto& application = package.cast<const Application&>();
    BusyScope busy(application);
    py::gil_scoped_release released;
    text.emplace(package_json(application, segment_data));
  } else {
    throw py::type_error("expected an Application or a PackageView");
  }
  return value_or_raise(std::move(*text));
}

Application assemble(std::string_view text) {
  std::optional<Result<Application>> package;
  {
    py::gil_scoped_release released;
    package.emplace(package_from_json(text));
  }
  return value_or_raise(std::move(*package));
}

}  // namespace

void bind_package_json(py::module_& m) {
  m.def("dump", threaded(&dump), py::arg("package"), py::kw_only(), py::arg("data") = true,
        threads_arg(),
        "The package's JSON text, as `zorpkg dump` writes it. With data=False each segment holds "
        "its byte count in place of its bytes: a description that cannot be assembled.");
  m.def("assemble", &assemble, py::arg("text"),
        "The package that a JSON text (str or bytes) describes, as `zorpkg assemble` reads it; "
        "ValueError names the path of its first mistake.");
}

}  // namespace zor_python
