// Shared declarations of the `zor` extension: the list types bound opaque, so that Python sees
// the package's own vectors rather than copies, and the functions that bind each part.
#pragma once

#include <pybind11/pybind11.h>
#include <pybind11/stl_bind.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "zor_package/model.hpp"
#include "zor_package/profile.hpp"
#include "zor_package/view.hpp"

// Every record list is the model's own vector: `app.tiles[0].entry_point = x` changes the
// package, and reading `app.tiles` copies nothing. Segment data is exposed as a numpy array
// instead (see records.cpp), so std::vector<std::uint8_t> keeps pybind11's byte conversions.
PYBIND11_MAKE_OPAQUE(std::vector<std::uint32_t>)
PYBIND11_MAKE_OPAQUE(std::vector<zor_package::Segment>)
PYBIND11_MAKE_OPAQUE(std::vector<zor_package::TileImage>)
PYBIND11_MAKE_OPAQUE(std::vector<zor_package::RegionSlice>)
PYBIND11_MAKE_OPAQUE(std::vector<zor_package::Binding>)
PYBIND11_MAKE_OPAQUE(std::vector<zor_package::HostPage>)
PYBIND11_MAKE_OPAQUE(std::vector<zor_package::HostSlice>)
PYBIND11_MAKE_OPAQUE(std::vector<zor_package::HostCall>)
PYBIND11_MAKE_OPAQUE(std::vector<zor_package::EntryPoint>)
PYBIND11_MAKE_OPAQUE(std::vector<zor_package::DeviceConfigWrite>)
PYBIND11_MAKE_OPAQUE(std::vector<zor_package::TileProfilePlan>)
PYBIND11_MAKE_OPAQUE(std::vector<zor_package::DebugSymbol>)
PYBIND11_MAKE_OPAQUE(std::vector<zor_package::DebugRegion>)
PYBIND11_MAKE_OPAQUE(std::vector<zor_package::ProfileMetadata>)
PYBIND11_MAKE_OPAQUE(std::vector<zor_package::ProfileExchangeActivity>)
PYBIND11_MAKE_OPAQUE(std::vector<zor_package::ProfileStep>)
PYBIND11_MAKE_OPAQUE(std::vector<zor_package::CycleSample>)
PYBIND11_MAKE_OPAQUE(std::vector<zor_package::TileProfile>)

namespace zor_python {

namespace py = pybind11;

void bind_errors(py::module_& m);
void bind_target(py::module_& m);
void bind_package_records(py::module_& m);
void bind_profile_records(py::module_& m);
void bind_application(py::module_& m);
void bind_profile_report(py::module_& m);
void bind_package_view(py::module_& m);
void bind_report_view(py::module_& m);
void bind_analysis(py::module_& m);
void bind_supersteps(py::module_& m);
void bind_memory(py::module_& m);
void bind_html(py::module_& m);
void bind_package_json(py::module_& m);
void bind_package_summary(py::module_& m);
void bind_threads(py::module_& m);

// A tuple of the library's names of an enumeration, indexed by the values' numbers.
template <std::size_t N>
[[nodiscard]] py::tuple names_tuple(const std::array<std::string_view, N>& names) {
  py::tuple tuple(N);
  for (std::size_t i = 0; i < N; ++i) {
    tuple[i] = py::str(names[i].data(), names[i].size());
  }
  return tuple;
}

// The view of a zor.PackageView, or null for any other object.
[[nodiscard]] const zor_package::PackageView* as_package_view(const py::handle& object);

}  // namespace zor_python
