// The protobuf wire format, as the Perfetto trace writer (trace_perfetto.cpp) encodes its
// messages: fields appended to a reusable byte buffer, nested messages written with the length
// that their fields add up to, so that a message is never built twice to learn its size.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace zor_package::protobuf {

enum WireType : std::uint32_t { kVarint = 0, kFixed64 = 1, kLengthDelimited = 2 };

[[nodiscard]] constexpr std::size_t varint_size(std::uint64_t value) {
  return static_cast<std::size_t>(std::bit_width(value | 1) + 6) / 7;
}

[[nodiscard]] constexpr std::uint32_t tag(int field, WireType type) {
  return (static_cast<std::uint32_t>(field) << 3) | type;
}

[[nodiscard]] constexpr std::size_t varint_field_size(int field, std::uint64_t value) {
  return varint_size(tag(field, kVarint)) + varint_size(value);
}

[[nodiscard]] constexpr std::size_t length_delimited_size(int field, std::size_t length) {
  return varint_size(tag(field, kLengthDelimited)) + varint_size(length) + length;
}

// One field of a message and its value, which knows its encoded size.
struct Field {
  int number = 0;
  WireType type = kVarint;
  std::uint64_t value = 0;  // of a varint or fixed64 field
  std::string_view bytes;   // of a length-delimited field

  [[nodiscard]] static constexpr Field varint(int number, std::uint64_t value) {
    return {.number = number, .type = kVarint, .value = value};
  }
  [[nodiscard]] static constexpr Field fixed64(int number, std::uint64_t value) {
    return {.number = number, .type = kFixed64, .value = value};
  }
  [[nodiscard]] static constexpr Field length_delimited(int number, std::string_view bytes) {
    return {.number = number, .type = kLengthDelimited, .bytes = bytes};
  }

  [[nodiscard]] constexpr std::size_t size() const {
    switch (type) {
      case kFixed64:
        return varint_size(tag(number, kFixed64)) + 8;
      case kLengthDelimited:
        return length_delimited_size(number, bytes.size());
      case kVarint:
        break;
    }
    return varint_field_size(number, value);
  }
};

// Protobuf fields appended to a byte buffer that grows as needed and is reused after clear().
class FieldBuffer {
 public:
  [[nodiscard]] const std::uint8_t* data() const { return bytes_.data(); }
  [[nodiscard]] std::size_t size() const { return size_; }
  [[nodiscard]] bool empty() const { return size_ == 0; }
  void clear() {
    size_ = 0;
    marks_.clear();
  }

  void put(const Field& field) {
    switch (field.type) {
      case kVarint:
        tagged(field.number, kVarint, field.value);
        return;
      case kFixed64: {
        std::uint8_t* at = room(kMaxVarint + 8);
        at = put_varint(tag(field.number, kFixed64), at);
        for (int byte = 0; byte < 8; ++byte) {
          *at++ = static_cast<std::uint8_t>(field.value >> (8 * byte));
        }
        size_ = static_cast<std::size_t>(at - bytes_.data());
        return;
      }
      case kLengthDelimited:
        length_header(field.number, field.bytes.size());
        append(field.bytes.data(), field.bytes.size());
        return;
    }
  }

  void varint(int field, std::uint64_t value) { put(Field::varint(field, value)); }
  void bytes(int field, std::string_view value) { put(Field::length_delimited(field, value)); }

  // A varint field whose value is marked: its offset is kept in marks(), so that it can be
  // rewritten in place by a value of as many bytes (rewrite_varint).
  void marked_varint(int field, std::uint64_t value) {
    std::uint8_t* at = put_varint(tag(field, kVarint), room(kMaxVarint * 2));
    marks_.push_back(static_cast<std::size_t>(at - bytes_.data()));
    size_ = static_cast<std::size_t>(put_varint(value, at) - bytes_.data());
  }

  // The offsets of the marked varints, those of nested messages' included, in order.
  [[nodiscard]] const std::vector<std::size_t>& marks() const { return marks_; }

  // The varint at `offset`, a mark.
  [[nodiscard]] std::uint64_t varint_at(std::size_t offset) const {
    std::uint64_t value = 0;
    for (int shift = 0;; shift += 7) {
      const std::uint8_t byte = bytes_[offset++];
      value |= std::uint64_t{byte & 0x7fU} << shift;
      if (byte < 0x80) {
        return value;
      }
    }
  }

  // Writes `value` over the varint at `offset`, a mark; it takes as many bytes.
  void rewrite_varint(std::size_t offset, std::uint64_t value) {
    put_varint(value, bytes_.data() + offset);
  }

  // The tag and length of a length-delimited field whose `length` bytes come next.
  void length_header(int field, std::size_t length) { tagged(field, kLengthDelimited, length); }

  // A nested message of the fields in `body`.
  void message(int field, const FieldBuffer& body) {
    length_header(field, body.size());
    for (const std::size_t mark : body.marks_) {
      marks_.push_back(size_ + mark);
    }
    append(body.data(), body.size());
  }

  // A nested message of `fields`, in order.
  template <class... Fields>
  void message(int field, const Fields&... fields) {
    length_header(field, (fields.size() + ...));
    (put(fields), ...);
  }

 private:
  static constexpr std::size_t kMaxVarint = 10;

  // A tag and a varint after it: a varint field's value or a length.
  void tagged(int field, WireType type, std::uint64_t value) {
    std::uint8_t* at = room(kMaxVarint * 2);
    at = put_varint(tag(field, type), at);
    size_ = static_cast<std::size_t>(put_varint(value, at) - bytes_.data());
  }

  static std::uint8_t* put_varint(std::uint64_t value, std::uint8_t* at) {
    while (value >= 0x80) {
      *at++ = static_cast<std::uint8_t>(value | 0x80);
      value >>= 7;
    }
    *at++ = static_cast<std::uint8_t>(value);
    return at;
  }

  void append(const void* data, std::size_t size) {
    if (size != 0) {
      std::memcpy(room(size), data, size);
      size_ += size;
    }
  }

  // Room for `size` more bytes at the end.
  std::uint8_t* room(std::size_t size) {
    if (bytes_.size() - size_ < size) {
      bytes_.resize(std::max(bytes_.size() * 2, size_ + size));
    }
    return bytes_.data() + size_;
  }

  std::vector<std::uint8_t> bytes_;
  std::size_t size_ = 0;
  std::vector<std::size_t> marks_;
};

}  // namespace zor_package::protobuf
