// numpy arrays that own a C++ byte vector, without copying it, and columns of records.
#pragma once

#include <pybind11/numpy.h>

#include <iterator>
#include <memory>
#include <string>
#include <type_traits>

#include "zor_package/fields.hpp"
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

// The columns of the described record that `project` gives of each of `records`, keyed by field
// name after `prefix` (a nested record's fields flattened, "base_count"), added to `columns`: a
// numpy array of each number field and of each enumeration's numbers, a list of each text field.
template <zor_package::Described Record, class Records, class Project>
void described_columns(py::dict& columns, const Records& records, Project project,
                       const std::string& prefix = "") {
  zor_package::for_each_leaf<Record>([&](const auto& leaf) {
    using Value = typename std::remove_cvref_t<decltype(leaf)>::Type;
    py::str name(prefix + leaf.name);
    if constexpr (std::is_enum_v<Value>) {
      columns[name] = column(records, [&](const auto& item) {
        return static_cast<std::underlying_type_t<Value>>(leaf.of(project(item)));
      });
    } else if constexpr (std::is_arithmetic_v<Value>) {
      columns[name] = column(records, [&](const auto& item) { return leaf.of(project(item)); });
    } else {
      static_assert(std::is_same_v<Value, std::string>, "a column holds numbers or texts");
      py::list texts;
      for (const auto& item : records) {
        texts.append(leaf.of(project(item)));
      }
      columns[name] = texts;
    }
  });
}

// The columns of a list of described records.
template <zor_package::Described Record>
py::dict record_columns(const std::vector<Record>& records) {
  py::dict columns;
  described_columns<Record>(columns, records,
                            [](const Record& record) -> const Record& { return record; });
  return columns;
}

// A described record as a dict keyed by field name, each value as pybind11 converts it.
template <zor_package::Described Record>
py::dict record_dict(const Record& record) {
  py::dict out;
  zor_package::for_each_field<Record>([&](const auto& field) {
    out[py::str(field.name.data(), field.name.size())] = py::cast(field.of(record));
  });
  return out;
}

}  // namespace zor_python
