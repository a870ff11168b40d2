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

// {"field": value, ...} in the fields' order.
template <zor_package::Described Record>
[[nodiscard]] nlohmann::ordered_json record_json(const Record& record) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  zor_package::for_each_field<Record>(
      [&](const auto& field) { out[std::string(field.key)] = field.of(record); });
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

// The CSV header of a table of records: the fields' keys, separated by commas.
template <zor_package::Described Record>
[[nodiscard]] std::string csv_header() {
  std::string header;
  zor_package::for_each_field<Record>([&](const auto& field) {
    header += header.empty() ? "" : ",";
    header += field.key;
  });
  return header;
}

// The fields of a CSV row of numbers, separated by commas: integers as they are, fractions as
// number_text writes them.
template <zor_package::Described Record>
void csv_values(std::ostream& out, const Record& record) {
  bool first = true;
  zor_package::for_each_field<Record>([&](const auto& field) {
    using Value = typename std::remove_cvref_t<decltype(field)>::Type;
    static_assert(std::is_arithmetic_v<Value>, "a CSV row holds numbers");
    out << (first ? "" : ",");
    first = false;
    if constexpr (std::is_floating_point_v<Value>) {
      out << zor_package::number_text(field.of(record));
    } else {
      out << field.of(record);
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
