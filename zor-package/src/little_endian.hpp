// Numbers stored little-endian in a file's bytes, loaded whatever the host's byte order.
#pragma once

#include <cstdint>

namespace zor_package {

// The 32-bit number whose little-endian bytes start at `bytes` (4 readable bytes, any alignment).
[[nodiscard]] inline std::uint32_t load_u32_le(const std::uint8_t* bytes) {
  return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
         std::uint32_t{bytes[3]} << 24;
}

}  // namespace zor_package
