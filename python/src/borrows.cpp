/*
 * Tracks which parts of a package's memory Python still points into, and refuses changes that
 * would free or move them. Storage gathers the address ranges of the vectors that a change would
 * release, and seal sorts them before any contains or overlaps query. ensure_unborrowed checks
 * those ranges against three process-wide sets, all read and changed only with the GIL held. The
 * first is pybind11's live instances that borrow their value. The second is the data pointers of
 * exported numpy arrays, counted by add_export and release_export. The third is the objects that
 * BusyScope marks as read by another thread.
 */
#include "borrows.hpp"

#include <algorithm>
#include <mutex>
#include <string>
#include <unordered_map>

namespace zor_python {
namespace py = pybind11;
namespace {

// One reader registered by a BusyScope. A null object marks a slot whose scope has ended but which
// still sits below a live one.
struct Busy {
  const void* object = nullptr;
  std::size_t size = 0;
  std::function<void(Storage&)> collect;
};

// Guarded by the GIL: exports and busy objects change only while it is held.
std::unordered_map<const void*, std::size_t>& exports() {
  // Allocated once and never freed, so no destructor runs on it at exit; busy() below works the
  // same way.
  static auto* instance = new std::unordered_map<const void*, std::size_t>;
  return *instance;
}

std::vector<Busy>& busy() {
  static auto* instance = new std::vector<Busy>;
  return *instance;
}

// The value pointers of the live Python objects that borrow rather than own their record.
std::vector<const void*> borrowed_pointers() {
  std::vector<const void*> pointers;
  // pybind11's registry maps each live instance's value pointer to its instance. An instance that
  // does not own its value is a reference into another object's storage.
  for (const auto& [pointer, instance] : py::detail::get_internals().registered_instances) {
    if (!instance->owned) {
      pointers.push_back(pointer);
    }
  }
  return pointers;
}

}  // namespace

void Storage::add(const void* begin, std::size_t bytes) {
  // An empty vector adds no range, so contains and overlaps never match it.
  if (bytes == 0) {
    return;
  }
  auto first = reinterpret_cast<std::uintptr_t>(begin);
  ranges_.emplace_back(first, first + bytes);
}

void Storage::add_owned(const zor_package::Segment& segment) {
  add(segment.data.data(), segment.data.size());
}
void Storage::add_owned(const zor_package::TileImage& tile) { add_list(tile.segments); }
void Storage::add_owned(const zor_package::Binding& binding) {
  add_list(binding.shape);
  add_list(binding.slices);
}
void Storage::add_owned(const zor_package::HostCall& call) {
  add_list(call.inputs);
  add_list(call.outputs);
  add_list(call.input_batch_ends);
  add_list(call.output_batch_ends);
}
void Storage::add_owned(const zor_package::HostExchange& exchange) {
  add_list(exchange.pages);
  add_list(exchange.attach_order);
  add_list(exchange.calls);
}
void Storage::add_owned(const zor_package::TileProfilePlan& plan) { add_list(plan.steps); }
void Storage::add_owned(const zor_package::ProfileStep& step) {
  add_list(step.metadata);
  add_list(step.exchange_activities);
}
void Storage::add_owned(const zor_package::CycleSample& sample) { add_owned(sample.step); }
void Storage::add_owned(const zor_package::TileProfile& tile) { add_list(tile.samples); }
void Storage::add_owned(const zor_package::ProfileReport& report) { add_list(report.tiles); }
void Storage::add_owned(const zor_package::Application& application) {
  add_list(application.tiles);
  add_list(application.inputs);
  add_list(application.outputs);
  add_list(application.weights);
  add_owned(application.host_exchange);
  add_list(application.entry_points);
  add_list(application.device_config_writes);
  add_list(application.profile_tiles);
  add_list(application.debug_symbols);
  add_list(application.debug_regions);
}

// Ranges sort by start, then by end. contains and overlaps binary-search this order, so every add
// must come before seal.
void Storage::seal() { std::sort(ranges_.begin(), ranges_.end()); }

bool Storage::contains(const void* address) const {
  auto point = reinterpret_cast<std::uintptr_t>(address);
  // The last range starting at or before `point`; ranges of one tree never overlap.
  auto after = std::upper_bound(ranges_.begin(), ranges_.end(), std::pair{point, UINTPTR_MAX});
  // Example: with [100,200) and [300,350), point 320 stops after the second range and 320 < 350
  // holds. Point 250 falls back to [100,200) and fails 250 < 200.
  return after != ranges_.begin() && point < std::prev(after)->second;
}

bool Storage::overlaps(const Storage& other) const {
  return std::any_of(other.ranges_.begin(), other.ranges_.end(), [this](const auto& range) {
    // For each range of other, the last own range that starts before its end overlaps it exactly
    // when that own range ends after the other range's start.
    auto after = std::lower_bound(ranges_.begin(), ranges_.end(),
                                  std::pair{range.second, std::uintptr_t{0}});
    return after != ranges_.begin() && std::prev(after)->second > range.first;
  });
}

void ensure_unborrowed(const void* changed, std::string_view what,
                       const std::function<void(Storage&)>& collect) {
  std::vector<const void*> borrowed = borrowed_pointers();
  // When nothing at all is borrowed, exported or busy, no Python object can point into the
  // released storage, so collect is not run.
  if (borrowed.empty() && exports().empty() && busy().empty()) {
    return;
  }
  Storage released;
  collect(released);
  released.seal();
  bool in_use = std::any_of(borrowed.begin(), borrowed.end(),
                            [&](const void* pointer) { return released.contains(pointer); }) ||
                std::any_of(exports().begin(), exports().end(),
                            [&](const auto& entry) { return released.contains(entry.first); });
  if (in_use) {
    throw py::buffer_error("cannot change " + std::string(what) +
                           " while a record or array taken from it is in use; copy it first "
                           "(copy.copy(record), array.copy())");
  }
  // A reader blocks the change when the changed object lies inside what the reader reads, or when
  // the storage the reader owns meets what the change would free or move.
  for (const Busy& reader : busy()) {
    if (reader.object == nullptr) {
      continue;
    }
    Storage owned;
    owned.add(reader.object, reader.size);
    reader.collect(owned);
    owned.seal();
    if (owned.contains(changed) || owned.overlaps(released)) {
      throw py::buffer_error("cannot change " + std::string(what) +
                             " while another thread reads it");
    }
  }
}

// Counted per data pointer, so two arrays over the same bytes keep it exported until both are
// released. Releasing an unknown pointer does nothing.
void add_export(const void* data) { ++exports()[data]; }

void release_export(const void* data) {
  auto found = exports().find(data);
  if (found != exports().end() && --found->second == 0) {
    exports().erase(found);
  }
}

BusyScope::BusyScope(const void* object, std::size_t size, std::function<void(Storage&)> collect)
    : slot_(busy().size()) {
  busy().push_back(Busy{object, size, std::move(collect)});
}

BusyScope::~BusyScope() {
  // Scopes end in any order on different threads, but always with the GIL held.
  py::gil_scoped_acquire held;
  busy()[slot_].object = nullptr;
  // Example: scopes A at slot 0 and B at slot 1. If A ends first, only slot 0 is nulled; when B
  // ends, both slots are popped and the list is empty.
  while (!busy().empty() && busy().back().object == nullptr) {
    busy().pop_back();
  }
}

}  // namespace zor_python
