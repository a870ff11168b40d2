// numpy arrays that own a C++ byte vector, without copying it.
#pragma once

#include <pybind11/numpy.h>

#include <memory>

#include "zor_package/model.hpp"

namespace zor_python {

namespace py = pybind11;

inline py::array_t<std::uint8_t> owning_array(zor_package::Bytes&& bytes) {
  auto owned = std::make_unique<zor_package::Bytes>(std::move(bytes));
  auto size = static_cast<py::ssize_t>(owned->size());
  const std::uint8_t* data = owned->data();
  py::capsule owner(owned.get(), [](void* p) { delete static_cast<zor_package::Bytes*>(p); });
  owned.release();
  return py::array_t<std::uint8_t>({size}, {py::ssize_t{1}}, data, owner);
}

// The bytes as a Python bytes object: one copy, made with the GIL held.
inline py::bytes bytes_object(const zor_package::Bytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace zor_python
