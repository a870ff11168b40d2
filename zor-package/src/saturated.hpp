// The signed change between two unsigned counts, for the comparisons of two runs or two builds.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

namespace zor_package {

// to - from, saturated at the ends of std::int64_t: a change larger than the type can hold is
// shown as its largest value of that sign, never wrapped.
[[nodiscard]] inline std::int64_t saturated_change(std::uint64_t from, std::uint64_t to) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (to >= from) {
    return static_cast<std::int64_t>(std::min(to - from, kMax));
  }
  const std::uint64_t down = from - to;
  return down > kMax ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(down);
}

}  // namespace zor_package
