// zorpkg profile: builds the cycle profile report of a profiled run and writes the report file.
#include <vector>

#include "commands.hpp"
#include "file_io.hpp"
#include "loading.hpp"
#include "zor_package/view.hpp"

namespace zorpkg {

Outcome<void> run_profile(const ProfileOptions& options) {
  if (options.package == kStandardStream && options.run_output == kStandardStream) {
    return fail("-", "the package and the run output cannot both come from standard input",
                kExitUsage);
  }
  auto package = open_package(options.package);
  if (!package) {
    return std::unexpected(package.error());
  }
  auto run_output = map_input(options.run_output);
  if (!run_output) {
    return std::unexpected(run_output.error());
  }
  // The report is written from the package's bytes as it is built: no records in between, so the
  // bytes of the report are the only memory that grows with the run.
  std::vector<std::uint8_t> bytes;
  auto written = package->view.write_profile_report(run_output->bytes(), options.clock_hz, bytes);
  if (!written) {
    // The one complaint about the run output itself, and the encoding's about the report; every
    // other one is about the package.
    const zor_package::PackageError& error = written.error();
    const std::string& about = error.is_invalid("profile binding exceeds runtime output")
                                   ? options.run_output
                               : error.kind() == zor_package::ErrorKind::Capnp ? options.output
                                                                               : options.package;
    return std::unexpected(library_failure(about, error));
  }
  return write_file(options.output, bytes);
}

}  // namespace zorpkg
