// The one place that starts threads: an OpenMP loop with dynamic scheduling, since tiles differ
// widely in their work (one tile may hold most of a package's bindings or a report's samples).
#include "parallel.hpp"

#include <atomic>
#include <chrono>
#include <exception>
#include <limits>

#include "zor_package/threads.hpp"

#ifdef _OPENMP
#include <omp.h>
#endif

namespace zor_package::parallel {
namespace {

void run_in_order(std::size_t count, void* context, void (*call)(void*, std::size_t)) {
  for (std::size_t index = 0; index < count; ++index) {
    call(context, index);
  }
}

// Threads are there to start outside any parallel loop of OpenMP; a loop inside one runs in order
// on its thread, and without OpenMP every loop does.
bool threads_available() {
#ifdef _OPENMP
  return omp_in_parallel() == 0;
#else
  return false;
#endif
}

std::atomic<bool> floors{true};

// Items of a loop of many run on the calling thread until they have taken this long; a loop that
// is done by then never starts threads, whose start and join would take longer than its work.
constexpr auto kSerialFloor = std::chrono::microseconds(50);
constexpr std::size_t kManyItems = 16;

// Runs items from 0 on the calling thread while they take less than kSerialFloor in all, and
// gives the number run. A loop of few items starts its threads at once: each of its items may be
// long, and one of them alone on the calling thread would leave the other threads idle.
std::size_t run_serial_floor(std::size_t count, void* context, void (*call)(void*, std::size_t)) {
  if (count < kManyItems || !floors_in_force()) {
    return 0;
  }
  const auto start = std::chrono::steady_clock::now();
  std::size_t done = 0;
  while (done < count) {
    call(context, done);
    ++done;
    if (std::chrono::steady_clock::now() - start >= kSerialFloor) {
      break;
    }
  }
  return done;
}

}  // namespace

bool floors_in_force() { return floors.load(std::memory_order_relaxed); }

FloorsScope::FloorsScope(bool in_force)
    : previous_(floors.exchange(in_force, std::memory_order_relaxed)) {}

FloorsScope::~FloorsScope() { floors.store(previous_, std::memory_order_relaxed); }

std::size_t threads_for(std::size_t count) {
  if (count <= 1 || !threads_available()) {
    return 1;
  }
  return std::min(thread_count(), count);
}

void run(std::size_t count, void* context, void (*call)(void*, std::size_t)) {
  const std::size_t threads = threads_for(count);
  if (threads == 1) {
    run_in_order(count, context, call);
    return;
  }
  // A throw here is that of the lowest index, as every item before it is done.
  const std::size_t first = run_serial_floor(count, context, call);
  if (first == count) {
    return;
  }
#ifdef _OPENMP
  std::mutex mutex;
  std::exception_ptr thrown;
  std::size_t thrown_at = std::numeric_limits<std::size_t>::max();
  // Items in small chunks, handed out as threads come free; a chunk a few items long keeps the
  // hand-out cheap when there are many small items, as a package's bindings are.
  const auto chunk =
      static_cast<int>(std::clamp<std::size_t>((count - first) / (threads * 64), 1, 64));
#pragma omp parallel for num_threads(static_cast <int>(threads)) schedule(dynamic, chunk)
  for (std::size_t index = first; index < count; ++index) {
    try {
      call(context, index);
    } catch (...) {
      const std::lock_guard lock(mutex);
      if (index < thrown_at) {
        thrown_at = index;
        thrown = std::current_exception();
      }
    }
  }
  if (thrown) {
    std::rethrow_exception(thrown);
  }
#endif
}

}  // namespace zor_package::parallel
