// The thread count in force: a scope's on this thread, the process's, ZOR_THREADS, the processors.
#include "zor_package/threads.hpp"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <thread>

#include "reason.hpp"

namespace zor_package {
namespace {

// 0 in each means "not set here": look further.
thread_local std::size_t scoped_count = 0;
std::atomic<std::size_t> process_count{0};

// The processors this process may run on, which a container or `taskset` may make fewer than
// the machine's.
std::size_t available_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    if (const int count = CPU_COUNT(&set); count > 0) {
      return static_cast<std::size_t>(count);
    }
  }
  return std::max(1U, std::thread::hardware_concurrency());
}

std::size_t default_count() {
  static const std::size_t count = [] {
    const auto configured = thread_count_from_environment();
    const std::size_t chosen =
        configured && *configured != 0 ? *configured : available_processors();
    return std::clamp<std::size_t>(chosen, 1, kMaxThreads);
  }();
  return count;
}

}  // namespace

std::size_t thread_count() {
  if (scoped_count != 0) {
    return scoped_count;
  }
  if (const std::size_t count = process_count.load(std::memory_order_relaxed); count != 0) {
    return count;
  }
  return default_count();
}

void set_thread_count(std::size_t count) {
  process_count.store(std::min(count, kMaxThreads), std::memory_order_relaxed);
}

Result<std::size_t> parse_thread_count(std::string_view text) {
  std::size_t count = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, count);
  if (text.empty() || error != std::errc() || stop != end || count == 0 || count > kMaxThreads) {
    return std::unexpected(reason::argument("malformed thread count: ", text));
  }
  return count;
}

Result<std::size_t> thread_count_from_environment() {
  const char* value = std::getenv("ZOR_THREADS");
  if (value == nullptr || *value == '\0') {
    return std::size_t{0};
  }
  return parse_thread_count(value);
}

ThreadCountScope::ThreadCountScope(std::size_t count) : previous_(scoped_count) {
  if (count != 0) {
    scoped_count = std::min(count, kMaxThreads);
  }
}

ThreadCountScope::~ThreadCountScope() { scoped_count = previous_; }

}  // namespace zor_package
