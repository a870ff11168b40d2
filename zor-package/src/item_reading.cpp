#include "item_reading.hpp"

namespace zor_package::items {
namespace {

std::atomic<std::uint64_t> floor_in_force{kParallelFloorWords};
std::atomic<std::uint64_t> fallback_count{0};

}  // namespace

std::uint64_t floor_words() { return floor_in_force.load(std::memory_order_relaxed); }

FloorScope::FloorScope(std::uint64_t words)
    : previous_(floor_in_force.exchange(words, std::memory_order_relaxed)) {}

FloorScope::~FloorScope() { floor_in_force.store(previous_, std::memory_order_relaxed); }

std::uint64_t fallbacks() { return fallback_count.load(std::memory_order_relaxed); }

void count_fallback() { fallback_count.fetch_add(1, std::memory_order_relaxed); }

}  // namespace zor_package::items
