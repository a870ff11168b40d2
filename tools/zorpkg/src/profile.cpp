// zorpkg profile: builds the cycle profile report of a profiled run and writes the report file.
#include <vector>

#include "commands.hpp"
#include "file_io.hpp"
#include "loading.hpp"
#include "zor_package/view.hpp"

namespace zorpkg {

namespace {

struct ProfileOptions {
  std::string package;
  std::string run_output;
  std::uint64_t clock_hz = 0;
  std::string output;
};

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

}  // namespace

void add_profile(CLI::App& app, CommandRun& run) {
  auto options = std::make_shared<ProfileOptions>();
  CLI::App* command =
      app.add_subcommand("profile", "Build the cycle profile report of a profiled run");
  command->add_option("PKG", options->package, "package file")->required();
  command->add_option("RUN_OUTPUT", options->run_output, "output buffer of the run")->required();
  command->add_option("--clock", options->clock_hz, "clock rate in hertz")
      ->required()
      ->check(positive_clock());
  command->add_option("-o,--output", options->output, "report file to write")->required();
  command->footer(wrapped(
      "\nPairs each step of the package's profiling plan with its counter values in the run's "
      "output buffer, and writes the report file.\n\n"
      "Example:\n  zorpkg profile sample.zpkg sample.zpkg.run --clock 1500000000 -o run.zprof"));
  command->callback(
      [options, &run] { run = [options] { return finished(run_profile(*options)); }; });
}

}  // namespace zorpkg
