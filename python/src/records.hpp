// Binds a model record as a Python class: its fields under the C++ names, a constructor taking
// any of them by keyword, equality, copies and a repr from the C++ rendering.
#pragma once

#include <pybind11/operators.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "borrows.hpp"
#include "zor_target/target.hpp"

namespace zor_python {

namespace py = pybind11;

template <class F>
inline constexpr bool kPlainField =
    std::is_arithmetic_v<F> || std::is_enum_v<F> || std::is_same_v<F, std::string> ||
    std::is_same_v<F, zor_target::Target>;

template <class T>
std::string rendering(const T& value) {
  std::ostringstream text;
  text << value;
  return text.str();
}

template <class T>
class RecordBinder {
 public:
  // `make` gives the value that the constructor starts from before it sets the keywords.
  RecordBinder(
      py::module_& m, const char* name, const char* doc, T (*make)() = [] { return T{}; })
      : name_(name), cls_(m, name, doc), make_(make) {}

  // A field that Python reads and writes as a value: a number, an enumerant or a text.
  // Lists and records are returned by reference; assigning one replaces the value in place.
  template <class F>
  RecordBinder& field(const char* name, F T::*member) {
    if constexpr (kPlainField<F>) {
      cls_.def_readwrite(name, member);
    } else {
      std::string what = name_ + "." + name;
      cls_.def_property(
          name, [member](T& self) -> F& { return self.*member; },
          [member, what](T& self, const F& value) {
            F copy = value;
            ensure_unborrowed(&(self.*member), what,
                              [&](Storage& storage) { storage.add_owned(self.*member); });
            self.*member = std::move(copy);
          },
          py::return_value_policy::reference_internal);
    }
    fields_.push_back(name);
    return *this;
  }

  py::class_<T>& cls() { return cls_; }

  // Names a field that the caller bound on cls() itself, so that the constructor takes it.
  RecordBinder& bound_field(const char* name) {
    fields_.push_back(name);
    return *this;
  }

  // Adds the constructor, equality, copies and repr once every field is known.
  py::class_<T>& finish() {
    std::vector<std::string> fields = fields_;
    std::string name = name_;
    cls_.def(py::init([fields, name, make = make_](const py::kwargs& values) {
      T record = make();
      set_fields(record, values, fields, name);
      return record;
    }));
    cls_.def(py::self == py::self);
    cls_.def(py::self != py::self);
    cls_.attr("__hash__") = py::none();
    cls_.def("__copy__", [](const T& self) { return T(self); });
    cls_.def(
        "__deepcopy__", [](const T& self, const py::dict&) { return T(self); }, py::arg("memo"));
    cls_.def("__repr__", [](const T& self) { return rendering(self); });
    return cls_;
  }

 private:
  static void set_fields(T& record, const py::kwargs& values,
                         const std::vector<std::string>& fields, const std::string& name) {
    // The fields are set through their Python setters on a borrowed view of `record`, so that
    // every conversion is the one assignment uses.
    py::object view = py::cast(&record, py::return_value_policy::reference);
    for (const auto& [key, value] : values) {
      std::string field = py::str(key);
      if (std::find(fields.begin(), fields.end(), field) == fields.end()) {
        throw py::type_error(name + "() got an unexpected keyword argument '" + field + "'");
      }
      view.attr(key) = value;
    }
  }

  std::string name_;
  py::class_<T> cls_;
  T (*make_)();
  std::vector<std::string> fields_;
};

}  // namespace zor_python
