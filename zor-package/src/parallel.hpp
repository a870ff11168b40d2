// Work spread over tiles (or any independent items) on the library's threads, with results that
// do not depend on how many threads ran it: each item's result is kept apart and merged by the
// caller in item order, and of several failures the one of the lowest item wins, as in a loop.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "boundary.hpp"
#include "budget.hpp"
#include "wire.hpp"
#include "zor_package/error.hpp"

namespace zor_package::parallel {

// Calls call(context, index) once for every index below `count` on up to thread_count()
// threads, and returns when all calls are done. With one thread, one item, or inside another
// parallel loop, the calls run in index order on the calling thread and no pool is started.
// What a call throws is rethrown on the calling thread after the loop: that of the lowest index.
void run(std::size_t count, void* context, void (*call)(void*, std::size_t));

// The threads a loop over `count` items would run on now: thread_count(), at most one an item.
[[nodiscard]] std::size_t threads_for(std::size_t count);

// The number of the calling thread within the loop that runs it, from 0 to threads_for(count) - 1
// of that loop; 0 outside any loop.
[[nodiscard]] std::size_t worker();

// One T for each thread of a loop over `count` items, made by make() on the thread's first use:
// for what threads must not share.
template <class T>
class PerWorker {
 public:
  template <class Make>
  PerWorker(std::size_t count, Make make) : slots_(threads_for(count)), make_(std::move(make)) {}

  T& mine() {
    std::optional<T>& slot = slots_[worker()];
    if (!slot) {
      slot.emplace(make_());
    }
    return *slot;
  }

 private:
  std::vector<std::optional<T>> slots_;
  std::function<T()> make_;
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

// Calls check(index, budget), a Result<void> that charges what it reads to the budget it is given,
// for every index below `count`, with the outcome of calling it in index order against `budget`:
// the same error and the same budget left. Each index is checked in parallel by check_apart
// against a copy of `budget` as it is at the start, and the bytes it took are then charged to
// `budget` in index order. The first index that failed on its own, was not checked, or took more
// than `budget` has left is checked once more by check, against `budget` itself, as are all after
// it, which meets the error that a loop would. check_apart reads the message through a second
// reader (Parsed::second_reader), so that the traversal limit of the reader that `check` uses is
// left for that. Once the copies together have taken more than `budget` held, no further index is
// started: a message whose lists point at one another cannot make the parallel work larger than
// what a loop would do before running out of budget.
template <class CheckApart, class Check>
Result<void> check_charged(std::size_t count, RecordBudget& budget, CheckApart&& check_apart,
                           Check&& check) {
  constexpr std::uint64_t kNotChecked = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t available = budget.remaining();
  std::vector<std::uint64_t> charged(count, kNotChecked);
  std::atomic<std::size_t> lowest_failure{count};
  std::atomic<std::uint64_t> taken{0};
  for_each(count, [&](std::size_t index) {
    if (index > lowest_failure.load(std::memory_order_relaxed) ||
        taken.load(std::memory_order_relaxed) > available) {
      return;
    }
    RecordBudget own = budget;
    const Result<void> result = guarded([&]() -> Result<void> { return check_apart(index, own); });
    if (result) {
      charged[index] = available - own.remaining();
      taken.fetch_add(charged[index], std::memory_order_relaxed);
      return;
    }
    std::size_t lowest = lowest_failure.load(std::memory_order_relaxed);
    while (index < lowest && !lowest_failure.compare_exchange_weak(lowest, index)) {
    }
  });
  for (std::size_t index = 0; index < count; ++index) {
    if (charged[index] != kNotChecked && charged[index] <= budget.remaining()) {
      ZOR_TRY(budget.charge_bytes(charged[index]));
      continue;
    }
    for (std::size_t rest = index; rest < count; ++rest) {
      ZOR_TRY(check(rest, budget));
    }
    return {};
  }
  return {};
}

}  // namespace zor_package::parallel
