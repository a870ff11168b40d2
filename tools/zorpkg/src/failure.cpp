#include "failure.hpp"

#include <sstream>

#include "zor_package/profile.hpp"

namespace zorpkg {

std::string Failure::line() const {
  std::string out = "zorpkg: error: ";
  if (!file.empty()) {
    out += file;
    out += ": ";
  }
  out += text;
  return out;
}

Failure library_failure(std::string file, const zor_package::PackageError& error) {
  for (const char* other_kind : {zor_package::kReportNotPackage, zor_package::kPackageNotReport}) {
    if (error.is_invalid(other_kind)) {
      return Failure{std::move(file), other_kind, kExitFailure};
    }
  }
  std::ostringstream rendering;
  rendering << error;
  return Failure{std::move(file), rendering.str(), kExitFailure};
}

}  // namespace zorpkg
