// Telling application packages and profile reports apart. Both are messages whose root starts
// with a schema version in the same place, so the library's report reader accepts a package (its
// compiler version text reads as a list of tiles) and its package reader refuses a report only for
// want of a target. The shape of the root settles it: a package's root holds its compiler version
// and target name in its first two pointers, a report's root has a single pointer, its tiles.
#pragma once

#include <cstdint>
#include <span>

namespace zorpkg {

// True when the root of the message in `bytes` has the shape of an application package: at least
// two pointers, the second a text naming a target of the catalogue.
[[nodiscard]] bool looks_like_package(std::span<const std::uint8_t> bytes);

// True when the root of the message in `bytes` has the shape of a profile report (at most one
// pointer) and the library reads it as one.
[[nodiscard]] bool looks_like_report(std::span<const std::uint8_t> bytes);

inline constexpr const char* kPackageNotReport =
    "the file is an application package, not a profile report";
inline constexpr const char* kReportNotPackage =
    "the file is a profile report, not an application package";

}  // namespace zorpkg
