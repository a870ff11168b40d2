// Pieces of the tables that report and diff print: aligned text columns, numbers as text, tile
// names and CSV fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace zorpkg {

// Columns padded to their widest cell: the first left-aligned, the others right-aligned.
class Table {
 public:
  void add(std::vector<std::string> row) { rows_.push_back(std::move(row)); }
  void render(std::ostream& out) const;

 private:
  std::vector<std::vector<std::string>> rows_;
};

// The shortest text without an exponent that reads back as the same double.
[[nodiscard]] std::string number(double value);

[[nodiscard]] std::string fixed(double value, int decimals);

// A field quoted as RFC 4180 asks when it holds a comma, a quote or a line break.
[[nodiscard]] std::string csv_field(std::string_view text);

}  // namespace zorpkg
