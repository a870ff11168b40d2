/*
 * Keeps a process-wide count of fallbacks, relaxed since nothing else is ordered by it.
 */
#include "item_reading.hpp"

namespace zor_package::items {
namespace {

std::atomic<std::uint64_t> fallback_count{0};

}  // namespace

std::uint64_t fallbacks() { return fallback_count.load(std::memory_order_relaxed); }

void count_fallback() { fallback_count.fetch_add(1, std::memory_order_relaxed); }

}  // namespace zor_package::items
