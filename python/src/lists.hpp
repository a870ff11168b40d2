// Binds a model vector as a Python list type of its own (`TileImageList`, ...). Elements are
// returned by reference, so changing one changes the package; every change that moves or frees
// elements first checks that nothing taken from the list is still in use (borrows.hpp), and
// iteration goes by index, so that a list changed during a loop never leaves a dangling
// iterator behind.
#pragma once

#include <pybind11/pybind11.h>
#include <pybind11/stl_bind.h>

#include <cstddef>
#include <string>
#include <vector>

#include "borrows.hpp"

namespace zor_python {

namespace py = pybind11;

// Wraps pybind11's bound vector for List and then overwrites every method that adds, removes or
// replaces elements. Each replacement converts and range-checks its arguments first. It then asks
// the borrow check whether the elements may change, and only then changes the vector. A refused
// change therefore leaves the list as it was.
template <class T>
class ListBinder {
 public:
  using List = std::vector<T>;

  // bind_vector must run first: it defines the default methods that the replace_* calls below
  // overwrite, and the `__iter__` that is then deleted.
  ListBinder(py::module_& m, const char* name) : name_(name), cls_(py::bind_vector<List>(m, name)) {
    // A Python list or tuple passed where a List is expected is converted into a new vector
    // element by element, so the model never keeps the caller's object.
    py::implicitly_convertible<py::list, List>();
    py::implicitly_convertible<py::tuple, List>();
    replace_growth();
    replace_removal();
    replace_assignment();
    // With no `__iter__`, Python iterates through `__getitem__` with indices 0, 1, 2, ... until
    // IndexError. Each step looks the item up afresh, so an append or pop inside the loop only
    // changes where it stops.
    py::delattr(cls_, "__iter__");
  }

 private:
  // Fails when anything points into the list's elements or what they own; the list object itself
  // may be referenced, since it stays where it is.
  static void ensure_free(const std::string& name, const List& list) {
    // The callback tells ensure_unborrowed that the list's whole element storage is what must be
    // free. Growth can reallocate that storage, and removal can shift or free it.
    ensure_unborrowed(&list, name, [&list](Storage& storage) { storage.add_list(list); });
  }

  // Python-style indexing, where a negative index counts from the end. With size 5, i = -1 gives
  // 4, while i = -6 (still negative after adding 5) and i = 5 both raise IndexError.
  static std::size_t index(const List& list, std::ptrdiff_t i) {
    auto size = static_cast<std::ptrdiff_t>(list.size());
    if (i < 0) {
      i += size;
    }
    if (i < 0 || i >= size) {
      throw py::index_error();
    }
    return static_cast<std::size_t>(i);
  }

  // A new cpp_function without a sibling replaces the attribute outright, so none of bind_vector's
  // overloads of that name survive.
  template <class F, class... Extra>
  void replace(const char* name, F&& f, const Extra&... extra) {
    cls_.attr(name) =
        py::cpp_function(std::forward<F>(f), py::name(name), py::is_method(cls_), extra...);
  }

  // Chains f onto the function already bound under this name, so that function's overloads stay
  // and f is one more of them.
  template <class F, class... Extra>
  void overload(const char* name, F&& f, const Extra&... extra) {
    cls_.attr(name) = py::cpp_function(std::forward<F>(f), py::name(name), py::is_method(cls_),
                                       py::sibling(cls_.attr(name)), extra...);
  }

  void replace_growth() {
    replace(
        "append",
        [name = name_](List& list, const T& value) {
          // The copy is taken before anything can reallocate, so x may itself be an item of this
          // same list.
          T copy = value;
          ensure_free(name, list);
          list.push_back(std::move(copy));
        },
        py::arg("x"), "Adds a copy of x at the end.");
    replace(
        "extend",
        [name = name_](List& list, const py::iterable& values) {
          // The whole iterable is converted up front. A bad item raises before the list changes,
          // and `l.extend(l)` adds a snapshot instead of reading a growing vector.
          auto added = values.cast<List>();
          ensure_free(name, list);
          list.insert(list.end(), std::make_move_iterator(added.begin()),
                      std::make_move_iterator(added.end()));
        },
        py::arg("L"), "Adds copies of the items of L at the end.");
    replace(
        "insert",
        [name = name_](List& list, std::ptrdiff_t i, const T& value) {
          T copy = value;
          auto size = static_cast<std::ptrdiff_t>(list.size());
          // Clamps i the way Python's list.insert does. With size 3, i = -5 becomes max(-2, 0) =
          // 0, i = -1 becomes 2, and i = 10 becomes 3.
          i = i < 0 ? std::max<std::ptrdiff_t>(i + size, 0) : std::min(i, size);
          ensure_free(name, list);
          list.insert(list.begin() + i, std::move(copy));
        },
        py::arg("i"), py::arg("x"), "Inserts a copy of x before position i.");
  }

  void replace_removal() {
    replace(
        "pop",
        [name = name_](List& list, std::ptrdiff_t i) {
          // The index is checked before the borrow check, so an empty list or a bad i raises
          // IndexError rather than a borrow error. The default -1 takes the last item.
          std::size_t at = index(list, i);
          ensure_free(name, list);
          // The item is moved out before erase shifts the tail down over its slot, and it is
          // returned by value.
          T removed = std::move(list[at]);
          list.erase(list.begin() + static_cast<std::ptrdiff_t>(at));
          return removed;
        },
        py::arg("i") = -1, "Removes and returns the item at position i (the last by default).");
    replace(
        "remove",
        [name = name_](List& list, const T& value) {
          // Matches with T's operator==. The search comes before ensure_free, so a missing item
          // raises ValueError without the borrow check being consulted.
          auto found = std::find(list.begin(), list.end(), value);
          if (found == list.end()) {
            throw py::value_error("x not in list");
          }
          ensure_free(name, list);
          list.erase(found);
        },
        py::arg("x"), "Removes the first item equal to x.");
    replace(
        "clear",
        [name = name_](List& list) {
          ensure_free(name, list);
          list.clear();
        },
        "Removes every item.");
    replace("__delitem__", [name = name_](List& list, std::ptrdiff_t i) {
      std::size_t at = index(list, i);
      ensure_free(name, list);
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(at));
    });
    // `slice.compute` normalises the slice against the current size. A negative step is stored as
    // its unsigned wrap, so `start + k * step` still walks downwards. With size 5, `[::-2]` gives
    // start 4 and length 3, which visits 4, 2 and 0.
    overload("__delitem__", [name = name_](List& list, const py::slice& slice) {
      std::size_t start = 0, stop = 0, step = 0, length = 0;
      if (!slice.compute(list.size(), &start, &stop, &step, &length)) {
        throw py::error_already_set();
      }
      ensure_free(name, list);
      // Marks the doomed slots, then compacts the survivors forward in one pass so their order is
      // kept. With size 5 and `del l[1::2]`, slots 1 and 3 go and items 0, 2 and 4 end up in slots
      // 0, 1 and 2.
      std::vector<bool> removed(list.size(), false);
      for (std::size_t k = 0; k < length; ++k) {
        removed[start + k * step] = true;
      }
      std::size_t kept = 0;
      for (std::size_t k = 0; k < list.size(); ++k) {
        if (!removed[k]) {
          if (kept != k) {
            list[kept] = std::move(list[k]);
          }
          ++kept;
        }
      }
      // Shrinking destroys the moved-from tail; no element before `kept` is touched again.
      list.resize(kept);
    });
  }

  // Assigning an item replaces its value in place: what it owned is freed, its place stays.
  void replace_assignment() {
    // Replacing one item never reallocates the vector. So only what that item owns has to be free,
    // and other items, or the list, may stay borrowed.
    replace("__setitem__", [name = name_](List& list, std::ptrdiff_t i, const T& value) {
      std::size_t at = index(list, i);
      // The copy comes after the index check but before the assignment, so x may be this item or
      // another item of the list.
      T copy = value;
      ensure_unborrowed(&list, name,
                        [&list, at](Storage& storage) { storage.add_owned(list[at]); });
      list[at] = std::move(copy);
    });
    overload("__setitem__", [name = name_](List& list, const py::slice& slice, const List& values) {
      std::size_t start = 0, stop = 0, step = 0, length = 0;
      if (!slice.compute(list.size(), &start, &stop, &step, &length)) {
        throw py::error_already_set();
      }
      // Unlike a Python list, an equal length is required, so slice assignment never grows or
      // shrinks the vector. A mismatch raises before anything changes.
      if (length != values.size()) {
        throw py::value_error("left and right hand sides of a slice assignment differ in size");
      }
      // All new values are copied before any slot is overwritten, so `values` may be this very
      // list or overlap it.
      List copies = values;
      // Every slot the slice touches is reported, in the same order the assignment loop below
      // walks them.
      ensure_unborrowed(&list, name, [&](Storage& storage) {
        for (std::size_t k = 0; k < length; ++k) {
          storage.add_owned(list[start + k * step]);
        }
      });
      for (std::size_t k = 0; k < length; ++k) {
        list[start + k * step] = std::move(copies[k]);
      }
    });
  }

  // Each lambda captures its own copy of this name, so the bound methods keep working after the
  // ListBinder is gone.
  std::string name_;
  // The Python class object returned by bind_vector; replace and overload set attributes on it.
  py::class_<List, std::unique_ptr<List>> cls_;
};

}  // namespace zor_python
