// Telling application packages and profile reports apart, by the library's rule: the report
// reader refuses a package with zor_package::kPackageNotReport, and the package reader refuses a
// report for want of a target, which the tool words as kReportNotPackage.
#pragma once

#include <cstdint>
#include <span>

#include "zor_package/profile.hpp"

namespace zorpkg {

// True when the library reads the message in `bytes` as a profile report.
[[nodiscard]] inline bool looks_like_report(std::span<const std::uint8_t> bytes) {
  return zor_package::ProfileReport::read(bytes).has_value();
}

inline constexpr const char* kPackageNotReport = zor_package::kPackageNotReport;
inline constexpr const char* kReportNotPackage =
    "the file is a profile report, not an application package";

}  // namespace zorpkg
