// zorpkg dump and zorpkg assemble: a package to its JSON form and back.
#include <string>
#include <vector>

#include "commands.hpp"
#include "file_io.hpp"
#include "loading.hpp"
#include "zor_package/package_json.hpp"

namespace zorpkg {

Outcome<void> run_dump(const DumpOptions& options) {
  auto package = open_package(options.package);
  if (!package) {
    return std::unexpected(package.error());
  }
  auto text = zor_package::package_json(
      package->view,
      options.no_data ? zor_package::SegmentData::Size : zor_package::SegmentData::Base64);
  if (!text) {
    return std::unexpected(library_failure(options.package, text.error()));
  }
  return write_file(options.output, *text);
}

Outcome<void> run_assemble(const AssembleOptions& options) {
  auto input = read_input(options.json);
  if (!input) {
    return std::unexpected(input.error());
  }
  const auto bytes = input->bytes();
  auto package = zor_package::package_from_json(
      {reinterpret_cast<const char*>(bytes.data()), bytes.size()});
  if (!package) {
    // A mistake in the document is named by its path alone, as the document's own.
    if (package.error().kind() == zor_package::ErrorKind::Argument) {
      return fail(options.json, package.error().reason());
    }
    return std::unexpected(library_failure(options.json, package.error()));
  }
  std::vector<std::uint8_t> written;
  if (auto result = package->write(written); !result) {
    return std::unexpected(library_failure(options.json, result.error()));
  }
  return write_file(options.output, written);
}

}  // namespace zorpkg
