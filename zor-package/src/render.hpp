// Developer-readable rendering of records: `Name { field: value, ... }`.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "zor_package/fields.hpp"

// Header-only, so that every library that renders its records has it without an exported symbol.
namespace zor_package::render {

inline constexpr char kHex[] = "0123456789abcdef";
inline constexpr std::size_t kShownBytes = 32;

inline void quoted(std::ostream& os, std::string_view text) {
  os << '"';
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      os << '\\' << c;
    } else if (byte < 0x20 || byte == 0x7f) {
      os << "\\x" << kHex[byte >> 4] << kHex[byte & 0xf];
    } else {
      os << c;
    }
  }
  os << '"';
}

// Byte sequences show their length and at most their first 32 bytes in hexadecimal, so that a
// segment of a full tile stays readable in a test failure.
inline void bytes(std::ostream& os, std::span<const std::uint8_t> data) {
  os << '<' << data.size() << " bytes";
  std::size_t shown = std::min(data.size(), kShownBytes);
  for (std::size_t i = 0; i < shown; ++i) {
    os << (i == 0 ? ": " : " ") << kHex[data[i] >> 4] << kHex[data[i] & 0xf];
  }
  if (shown < data.size()) {
    os << " ...";
  }
  os << '>';
}

template <class T>
void value(std::ostream& os, const T& v);

template <class T>
void value(std::ostream& os, const std::vector<T>& list) {
  os << '[';
  for (std::size_t i = 0; i < list.size(); ++i) {
    os << (i == 0 ? "" : ", ");
    value(os, list[i]);
  }
  os << ']';
}

inline void value(std::ostream& os, const std::vector<std::uint8_t>& data) { bytes(os, data); }
inline void value(std::ostream& os, std::span<const std::uint8_t> data) { bytes(os, data); }

template <class T, std::size_t N>
void value(std::ostream& os, const std::array<T, N>& list) {
  os << '[';
  for (std::size_t i = 0; i < N; ++i) {
    os << (i == 0 ? "" : ", ");
    value(os, list[i]);
  }
  os << ']';
}

template <class T>
void value(std::ostream& os, const T& v) {
  if constexpr (std::is_same_v<T, std::string>) {
    quoted(os, v);
  } else if constexpr (std::is_same_v<T, bool>) {
    os << (v ? "true" : "false");
  } else if constexpr (std::is_unsigned_v<T>) {
    os << std::uint64_t{v};
  } else {
    os << v;
  }
}

// Writes `Name { a: 1, b: "x" }` one field at a time.
class Record {
 public:
  Record(std::ostream& os, std::string_view name) : os_(os) { os_ << name << " {"; }
  Record(const Record&) = delete;
  Record& operator=(const Record&) = delete;
  ~Record() { os_ << (first_ ? "}" : " }"); }

  template <class T>
  Record& field(std::string_view name, const T& v) {
    os_ << (first_ ? " " : ", ") << name << ": ";
    first_ = false;
    value(os_, v);
    return *this;
  }

 private:
  std::ostream& os_;
  bool first_ = true;
};

// Writes a described record (zor_package/fields.hpp) field by field.
template <Described R>
void described(std::ostream& os, const R& record) {
  Record out(os, RecordFields<R>::kName);
  for_each_field<R>([&](const auto& field) { out.field(field.name, field.of(record)); });
}

}  // namespace zor_package::render
