#include "loading.hpp"

namespace zorpkg {

Outcome<zor_package::MappedFile> map_input(const std::string& path) {
  auto file = zor_package::MappedFile::open(path);
  if (!file) {
    // As read_input words it: the operating system's reason after what was being done.
    return fail(path, "cannot open: " + file.error().reason());
  }
  return std::move(*file);
}

}  // namespace zorpkg
