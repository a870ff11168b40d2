// numpy arrays that own a C++ byte vector, without copying it, and columns of records.
#pragma once

#include <pybind11/numpy.h>

#include <iterator>
#include <memory>
#include <type_traits>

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

// A numpy column of one field of each record, which `get` reads; the tables of the analyses and of
// the memory map are built from such columns.
template <class Records, class Get>
py::array column(const Records& records, Get get) {
  using Value = std::decay_t<decltype(get(*std::begin(records)))>;
  py::array_t<Value> values(static_cast<py::ssize_t>(std::size(records)));
  Value* out = values.mutable_data();
  for (const auto& record : records) {
    *out++ = get(record);
  }
  return values;
}

}  // namespace zor_python
