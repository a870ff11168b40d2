// How the comparisons of two runs or two builds count a change, and how the gates' verdicts word
// their numbers, so that a front end that prints the same figures prints them alike.
//
// Example:
//   saturated_change(10, 4)        // -6
//   signed_percent_text(36.7153)   // "+36.72%"
//   number_text(35.5)              // "35.5"
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

#include "zor_package/export.hpp"

namespace ZOR_PACKAGE_EXPORT zor_package {

// to - from, saturated at the ends of std::int64_t: a change larger than the type can hold is
// given as its largest value of that sign, never wrapped.
[[nodiscard]] constexpr std::int64_t saturated_change(std::uint64_t from, std::uint64_t to) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (to >= from) {
    return static_cast<std::int64_t>(std::min(to - from, kMax));
  }
  const std::uint64_t down = from - to;
  return down > kMax ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(down);
}

// The shortest digits without an exponent that read back as the same number: a limit as given
// ("5", "35.5"). "0" for what has no such text (not a number).
[[nodiscard]] std::string number_text(double value);

// `decimals` digits after the point: fixed_text(36.7153, 2) is "36.72".
[[nodiscard]] std::string fixed_text(double value, int decimals);

// A change with "+" before a positive one: "+36.72", "-1.25", "0.00"; "+312", "-48", "0".
[[nodiscard]] std::string signed_text(double value, int decimals);
[[nodiscard]] std::string signed_text(std::int64_t value);

// A change in percent with two decimals: "+36.72%".
[[nodiscard]] std::string signed_percent_text(double percent);

}  // namespace zor_package
