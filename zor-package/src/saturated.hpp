// Saturated arithmetic of the analyses: sums and products of 64-bit counts taken in 128 bits and
// brought back to 64 at their ceiling; and the signed change between two unsigned counts
// (saturated_change, which the library's public numbers.hpp declares for its front ends too).
#pragma once

#include <cstdint>
#include <limits>

#include "zor_package/numbers.hpp"

namespace zor_package {

__extension__ typedef unsigned __int128 Uint128;  // NOLINT: GCC's 128-bit integer

// `value`, or 2^64 - 1 when it is larger.
[[nodiscard]] constexpr std::uint64_t saturated(Uint128 value) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  return value > kMax ? kMax : static_cast<std::uint64_t>(value);
}

}  // namespace zor_package
