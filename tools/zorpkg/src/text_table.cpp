/*
 * Renders aligned text tables and formats percentages, ranked-list counts and CSV fields.
 */
#include "text_table.hpp"

#include <algorithm>

namespace zorpkg {

// Two passes: the first finds each column's widest cell, with rows allowed to differ in length,
// and the second pads the cells. For example, "ab" in a column 4 wide becomes two separator
// spaces, two pad spaces, then "ab".
void Table::render(std::ostream& out) const {
  std::vector<std::size_t> widths;
  for (const auto& row : rows_) {
    widths.resize(std::max(widths.size(), row.size()));
    for (std::size_t i = 0; i < row.size(); ++i) {
      widths[i] = std::max(widths[i], row[i].size());
    }
  }
  for (const auto& row : rows_) {
    std::string text;
    for (std::size_t i = 0; i < row.size(); ++i) {
      std::string pad(widths[i] - row[i].size(), ' ');
      text += i == 0 ? row[i] + pad : "  " + pad + row[i];
    }
    out << text << '\n';
  }
}

std::string percent(double share) { return fixed(100.0 * share, 1) + "%"; }

std::string shown_of(std::size_t shown, std::size_t all) {
  return shown == all ? "all " + std::to_string(all)
                      : "top " + std::to_string(shown) + " of " + std::to_string(all);
}

// Text without a comma, quote or line break is returned unchanged. Otherwise each quote is doubled
// and the whole is wrapped in quotes, so a"b becomes "a""b".
std::string csv_field(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
    return std::string(text);
  }
  std::string quoted = "\"";
  for (char c : text) {
    quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  }
  return quoted + "\"";
}

}  // namespace zorpkg
