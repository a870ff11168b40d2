// Described records (zor_package/fields.hpp) as the tool's JSON objects and CSV rows: a field's
// key names its member and its column.
#pragma once

#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

#include "zor_package/fields.hpp"
#include "zor_package/numbers.hpp"

namespace zorpkg {

// The value of a leaf as the tool writes it: an enumeration by its name, anything else as it is.
template <class Value>
[[nodiscard]] auto output_value(const Value& value) {
  if constexpr (std::is_enum_v<Value>) {
    return std::string(name_of(value));
  } else {
    return value;
  }
}

// Calls `visit(leaf)` for the record's untimed leaves in order, then, when `times`, its timed
// ones.
template <zor_package::Described Record, class Visit>
void for_each_output(bool times, Visit&& visit) {
  zor_package::for_each_leaf<Record>([&](const auto& leaf) {
    if (!leaf.timed) {
      visit(leaf);
    }
  });
  if (times) {
    zor_package::for_each_leaf<Record>([&](const auto& leaf) {
      if (leaf.timed) {
        visit(leaf);
      }
    });
  }
}

// {"key": value, ...}, nested records flattened; timed fields last, and only with `times`.
template <zor_package::Described Record>
[[nodiscard]] nlohmann::ordered_json record_json(const Record& record, bool times = true) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for_each_output<Record>(times,
                          [&](const auto& leaf) { out[leaf.key] = output_value(leaf.of(record)); });
  return out;
}

template <zor_package::Described Record>
[[nodiscard]] nlohmann::ordered_json records_json(const std::vector<Record>& records) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const Record& record : records) {
    out.push_back(record_json(record));
  }
  return out;
}

// The CSV header of a table of records: the leaves' keys, separated by commas, timed ones last.
template <zor_package::Described Record>
[[nodiscard]] std::string csv_header() {
  std::string header;
  for_each_output<Record>(true, [&](const auto& leaf) {
    header += header.empty() ? "" : ",";
    header += leaf.key;
  });
  return header;
}

// The fields of a CSV row, separated by commas, in csv_header's order: integers as they are,
// fractions as number_text writes them, enumerations by name; the timed fields empty without
// `times`.
template <zor_package::Described Record>
void csv_values(std::ostream& out, const Record& record, bool times = true) {
  bool first = true;
  for_each_output<Record>(true, [&](const auto& leaf) {
    using Value = typename std::remove_cvref_t<decltype(leaf)>::Type;
    out << (first ? "" : ",");
    first = false;
    if (leaf.timed && !times) {
      return;
    }
    static_assert(std::is_arithmetic_v<Value> || std::is_enum_v<Value>,
                  "a CSV row holds numbers and names");
    if constexpr (std::is_floating_point_v<Value>) {
      out << zor_package::number_text(leaf.of(record));
    } else {
      out << output_value(leaf.of(record));
    }
  });
}

// A CSV row of the fields alone.
template <zor_package::Described Record>
void csv_row(std::ostream& out, const Record& record) {
  csv_values(out, record);
  out << '\n';
}

}  // namespace zorpkg
