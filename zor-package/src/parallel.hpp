// Work spread over tiles (or any independent items) on the library's threads, with results that
// do not depend on how many threads ran it: each item's result is kept apart and merged by the
// caller in item order, and of several failures the one of the lowest item wins, as in a loop.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "boundary.hpp"
#include "wire.hpp"
#include "zor_package/error.hpp"
#include "zor_package/export.hpp"
#include "zor_package/threads.hpp"

namespace zor_package::parallel {

// Calls call(context, index) once for every index below `count` on up to thread_count()
// threads, and returns when all calls are done. With one thread, one item, or inside another
// parallel loop, the calls run in index order on the calling thread and no pool is started. A
// loop of many items starts on the calling thread too, in index order, and starts threads for the
// rest only once its first items have taken some tens of microseconds: a loop smaller than that
// never starts them. What a call throws is rethrown on the calling thread after the loop: that
// of the lowest index.
ZOR_PACKAGE_EXPORT void run(std::size_t count, void* context, void (*call)(void*, std::size_t));

// The threads a loop over `count` items would run on now: thread_count(), at most one an item.
[[nodiscard]] ZOR_PACKAGE_EXPORT std::size_t threads_for(std::size_t count);

// Whether the floors on work are in force: the serial start of a loop of many items, SmallWork,
// and the size below which files are read in order. They are, unless a FloorsScope says not.
[[nodiscard]] ZOR_PACKAGE_EXPORT bool floors_in_force();

// For its life, the floors are in force or not, process-wide: the tests turn them off so that
// small inputs run on every thread count as large ones do. Scopes nest and end in reverse order.
class ZOR_PACKAGE_EXPORT FloorsScope {
 public:
  explicit FloorsScope(bool in_force);
  ~FloorsScope();
  FloorsScope(const FloorsScope&) = delete;
  FloorsScope& operator=(const FloorsScope&) = delete;

 private:
  bool previous_;
};

// An operation's whole work below this many records (samples, slices, steps) is done on the
// calling thread: its loops are too small to gain from threads.
inline constexpr std::size_t kSmallWorkRecords = 2048;

// For its life, the loops started on this thread run on it alone when `records` is below
// kSmallWorkRecords and the floors are in force; otherwise the count in force stays.
class SmallWork {
 public:
  explicit SmallWork(std::size_t records)
      : scope_(floors_in_force() && records < kSmallWorkRecords ? 1 : 0) {}

 private:
  ThreadCountScope scope_;
};

// Calls body(index) for every index below `count`, as run() does.
template <class Body>
void for_each(std::size_t count, Body&& body) {
  run(count, &body, [](void* context, std::size_t index) {
    (*static_cast<std::remove_reference_t<Body>*>(context))(index);
  });
}

// Calls check(index), a Result<void>, for every index below `count`, and gives the error of the
// lowest index that fails: the error a loop in index order would stop at. Items above a failure
// already found may be skipped. A throw is a failure at its index, turned into its error as
// guarded() turns it.
template <class Check>
Result<void> first_error(std::size_t count, Check&& check) {
  std::atomic<std::size_t> lowest{count};  // the lowest failing index found so far
  std::mutex mutex;
  std::optional<PackageError> error;
  for_each(count, [&](std::size_t index) {
    if (index > lowest.load(std::memory_order_relaxed)) {
      return;
    }
    Result<void> result = guarded([&]() -> Result<void> { return check(index); });
    if (result) {
      return;
    }
    const std::lock_guard lock(mutex);
    if (index < lowest.load(std::memory_order_relaxed)) {
      lowest.store(index, std::memory_order_relaxed);
      error.emplace(std::move(result.error()));
    }
  });
  if (error) {
    return std::unexpected(std::move(*error));
  }
  return {};
}

// make(index) for every index below `count`, a Result<T> each, gathered in index order; or the
// error of the lowest index that fails, as first_error gives it.
template <class T, class Make>
Result<std::vector<T>> gather(std::size_t count, Make&& make) {
  std::vector<T> gathered(count);
  ZOR_TRY(first_error(count, [&](std::size_t index) -> Result<void> {
    ZOR_TRY_ASSIGN(gathered[index], make(index));
    return {};
  }));
  return gathered;
}

}  // namespace zor_package::parallel
