// zorpkg validate: opens each package, which checks and validates it without touching segment
// data, and prints one verdict line per file on standard output.
#include <iostream>
#include <sstream>

#include "commands.hpp"
#include "loading.hpp"
#include "zor_package/view.hpp"

namespace zorpkg {

int run_validate(const ValidateOptions& options) {
  int status = kExitOk;
  for (const std::string& path : options.packages) {
    auto file = map_input(path);
    if (!file) {
      std::cout.flush();
      std::cerr << file.error().line() << '\n';
      status = kExitUsage;
      continue;
    }
    auto package = zor_package::PackageFile::open(std::move(*file));
    std::ostringstream line;
    line << path << ": ";
    if (package) {
      line << "ok";
    } else {
      line << "error: " << library_failure(path, package.error()).text;
      if (status == kExitOk) {
        status = kExitFailure;
      }
    }
    std::cout << line.str() << '\n';
  }
  std::cout.flush();
  return status;
}

}  // namespace zorpkg
