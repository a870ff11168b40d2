// The one place that starts threads: an OpenMP loop with dynamic scheduling, since tiles differ
// widely in their work (one tile may hold most of a package's bindings or a report's samples).
#include "parallel.hpp"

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

}  // namespace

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
#ifdef _OPENMP
  std::mutex mutex;
  std::exception_ptr thrown;
  std::size_t thrown_at = std::numeric_limits<std::size_t>::max();
  // Items in small chunks, handed out as threads come free; a chunk a few items long keeps the
  // hand-out cheap when there are many small items, as a package's bindings are.
  const auto chunk = static_cast<int>(std::clamp<std::size_t>(count / (threads * 64), 1, 64));
#pragma omp parallel for num_threads(static_cast <int>(threads)) schedule(dynamic, chunk)
  for (std::size_t index = 0; index < count; ++index) {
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
