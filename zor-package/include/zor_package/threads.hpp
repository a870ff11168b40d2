// How many threads the library spreads its work over.
//
// Checking packages, the analyses and comparisons of reports, memory maps, traces and profile
// construction work tile by tile on up to thread_count() threads and merge what the tiles give in
// tile order. Every record, figure, error and byte written is therefore the same for every count
// (the first error is the one a single thread meets first); only the time changes. With one
// thread everything runs on the calling thread and no pool is started. Reading a large file reads
// its tiles, bindings and plans on the threads too, each within a share of the message's traversal
// limit; when any share does not suffice or anything fails, the file is read again in order, and
// that reading's error is the one returned. Work too small to gain from threads stays on the
// calling thread.
//
// The count in force on a thread is, first found: that of the innermost ThreadCountScope alive on
// the thread; the process-wide count of set_thread_count; ZOR_THREADS from the environment; the
// processors this process may run on.
#pragma once

#include <cstddef>
#include <string_view>

#include "zor_package/error.hpp"
#include "zor_package/export.hpp"

namespace ZOR_PACKAGE_EXPORT zor_package {

// The largest count the library takes; ZOR_THREADS, --jobs and set_thread_count stay within it.
inline constexpr std::size_t kMaxThreads = 1024;

// The count that operations started on the calling thread use: at least 1, at most kMaxThreads.
[[nodiscard]] std::size_t thread_count();

// Sets the process-wide count, capped at kMaxThreads; 0 restores the default (ZOR_THREADS, else
// the processors this process may run on). Safe to call from any thread.
void set_thread_count(std::size_t count);

// The count given by ZOR_THREADS: a whole number from 1 to kMaxThreads; an Argument error for any
// other text; 0 when the variable is unset or empty. The library reads it once and uses it only
// when it is well formed; front ends call this to refuse a malformed value.
[[nodiscard]] Result<std::size_t> thread_count_from_environment();

// A thread count written as text (ZOR_THREADS, zorpkg's --jobs): a whole number from 1 to
// kMaxThreads, else the Argument error "malformed thread count: <text>".
[[nodiscard]] Result<std::size_t> parse_thread_count(std::string_view text);

// For its life, operations started on the thread that made it use `count` threads (capped at
// kMaxThreads); 0 leaves the count that was in force. Scopes nest and end in reverse order.
class ZOR_PACKAGE_EXPORT ThreadCountScope {
 public:
  explicit ThreadCountScope(std::size_t count);
  ~ThreadCountScope();
  ThreadCountScope(const ThreadCountScope&) = delete;
  ThreadCountScope& operator=(const ThreadCountScope&) = delete;

 private:
  std::size_t previous_;
};

}  // namespace zor_package
