// Pieces of the tables that report and diff print: aligned text columns, numbers as text, tile
// names and CSV fields.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zor_package/numbers.hpp"

namespace zorpkg {

// Columns padded to their widest cell: the first left-aligned, the others right-aligned.
class Table {
 public:
  void add(std::vector<std::string> row) { rows_.push_back(std::move(row)); }
  void render(std::ostream& out) const;

 private:
  std::vector<std::vector<std::string>> rows_;
};

// The shortest text without an exponent that reads back as the same double, and `decimals` digits
// after the point: the library's texts of numbers, which its verdicts use too.
[[nodiscard]] inline std::string number(double value) { return zor_package::number_text(value); }

[[nodiscard]] inline std::string fixed(double value, int decimals) {
  return zor_package::fixed_text(value, decimals);
}

// A share of 1 as a percentage with one decimal: "12.5%".
[[nodiscard]] std::string percent(double share);

// The first `count` items of a ranked list, or all of them when `count` is 0.
template <class T>
[[nodiscard]] std::span<const T> top(const std::vector<T>& ranked, std::size_t count) {
  return std::span(ranked).first(count == 0 ? ranked.size() : std::min(count, ranked.size()));
}

// "all 12", or "top 5 of 12": how many of a ranked list a table shows.
[[nodiscard]] std::string shown_of(std::size_t shown, std::size_t all);

// A field quoted as RFC 4180 asks when it holds a comma, a quote or a line break.
[[nodiscard]] std::string csv_field(std::string_view text);

}  // namespace zorpkg
