// The names of enumerations. Each enumeration that front ends print or parse has one table of
// names indexed by its numbers (kStepKindNames, kChangeStatusNames, kTraceFormatNames, ...), and
// both directions are read from it: name_of(value) with name_in, VALUE_from_name(text) with
// value_named.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "zor_package/export.hpp"

namespace ZOR_PACKAGE_EXPORT zor_package {

// The name of `value` in `names`, indexed by the enumeration's numbers; empty for a number past
// them.
template <class Enum, std::size_t N>
[[nodiscard]] constexpr std::string_view name_in(const std::array<std::string_view, N>& names,
                                                 Enum value) {
  const auto index = static_cast<std::size_t>(value);
  return index < names.size() ? names[index] : std::string_view{};
}

// The value named exactly `name` in `names`; none for any other text.
template <class Enum, std::size_t N>
[[nodiscard]] constexpr std::optional<Enum> value_named(
    const std::array<std::string_view, N>& names, std::string_view name) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) {
      return static_cast<Enum>(i);
    }
  }
  return std::nullopt;
}

}  // namespace zor_package
