// What keeps Python's references into the package's memory sound.
//
// A record taken from a list (`tile = app.tiles[0]`) and a segment's data array point into the
// model's vectors. Changing a list's length, replacing a list or record, or removing records
// would move or free what they point to, so such a change first checks that no live Python
// object points into the storage it releases, and fails with BufferError otherwise (as Python's
// bytearray refuses to resize while a memoryview of it exists). Likewise nothing may change the
// structure of a package or report while an operation on another thread reads it without the
// GIL.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "zor_package/model.hpp"
#include "zor_package/profile.hpp"

namespace zor_python {

// Address ranges of memory that a change frees or moves.
class Storage {
 public:
  void add(const void* begin, std::size_t bytes);

  // The vector's elements and, recursively, the storage they own.
  template <class T>
  void add_list(const std::vector<T>& list) {
    add(list.data(), list.size() * sizeof(T));
    add_elements(list);
  }

  // Only what the elements own: their own places stay where they are.
  template <class T>
  void add_elements(const std::vector<T>& list) {
    if constexpr (!std::is_arithmetic_v<T>) {
      for (const T& element : list) {
        add_owned(element);
      }
    }
  }

  // The storage that `record` owns through its lists and byte fields.
  void add_owned(const zor_package::Segment& segment);
  void add_owned(const zor_package::TileImage& tile);
  void add_owned(const zor_package::RegionSlice&) {}
  void add_owned(const zor_package::Binding& binding);
  void add_owned(const zor_package::HostPage&) {}
  void add_owned(const zor_package::HostSlice&) {}
  void add_owned(const zor_package::HostCall& call);
  void add_owned(const zor_package::HostExchange& exchange);
  void add_owned(const zor_package::EntryPoint&) {}
  void add_owned(const zor_package::DeviceConfigWrite&) {}
  void add_owned(const zor_package::TileProfilePlan& plan);
  void add_owned(const zor_package::DebugSymbol&) {}
  void add_owned(const zor_package::DebugRegion&) {}
  void add_owned(const zor_package::ProfileMetadata&) {}
  void add_owned(const zor_package::ProfileExchangeActivity&) {}
  void add_owned(const zor_package::ProfileStep& step);
  void add_owned(const zor_package::CycleSample& sample);
  void add_owned(const zor_package::TileProfile& tile);
  void add_owned(const zor_package::ProfileReport& report);
  void add_owned(const zor_package::Application& application);
  template <class T>
  requires std::is_arithmetic_v<T>
  void add_owned(const T&) {}
  template <class T>
  void add_owned(const std::vector<T>& list) {
    add_list(list);
  }

  // Whether [begin, begin + bytes) meets a range; call after the last add.
  [[nodiscard]] bool contains(const void* address) const;
  [[nodiscard]] bool overlaps(const Storage& other) const;
  void seal();

 private:
  std::vector<std::pair<std::uintptr_t, std::uintptr_t>> ranges_;  // [first, last) by first
};

// Fails with BufferError, naming `what`, when a live Python object points into the storage that
// `collect` adds, or when the object at `changed` lies inside a package or report that another
// thread reads. `collect` runs only when some such reference exists at all.
void ensure_unborrowed(const void* changed, std::string_view what,
                       const std::function<void(Storage&)>& collect);

// A numpy array over `data` exists until the matching release.
void add_export(const void* data);
void release_export(const void* data);

// Marks `object` (of `size` bytes, owning what `collect` adds) as read by this thread without the
// GIL for the scope's lifetime. Construct it with the GIL held.
class BusyScope {
 public:
  template <class T>
  explicit BusyScope(const T& object)
      : BusyScope(&object, sizeof(T), [&object](Storage& storage) { storage.add_owned(object); }) {}
  BusyScope(const void* object, std::size_t size, std::function<void(Storage&)> collect);
  ~BusyScope();
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

 private:
  std::size_t slot_;
};

}  // namespace zor_python
