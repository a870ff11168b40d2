// zorpkg sample: writes the embedded sample package, or a profiled variant of it together with
// the output of a profiled run of it, for trying the profile commands; or the report of a
// generated bulk-synchronous run, for trying the superstep analysis.
#include <string>
#include <vector>

#include "commands.hpp"
#include "file_io.hpp"
#include "zor_package/model.hpp"
#include "zor_samples/bulk_synchronous.hpp"
#include "zor_samples/samples.hpp"

namespace zorpkg {

using namespace zor_package;

namespace {

Outcome<void> write_package(const Application& package, Output& output) {
  std::vector<std::uint8_t> bytes;
  if (auto written = package.write(bytes); !written) {
    return std::unexpected(library_failure(output.path(), written.error()));
  }
  output.write(bytes.data(), bytes.size());
  return {};
}

Outcome<void> write_bulk_synchronous(const SampleOptions& options) {
  samples::BulkSynchronousRun run = samples::bulk_synchronous_run(
      {.tiles = options.tiles, .supersteps = options.supersteps, .seed = options.seed});
  auto output = Output::open(options.output);
  if (!output) {
    return std::unexpected(output.error());
  }
  if (auto written = run.report.write(*output); !written) {
    return std::unexpected(library_failure(options.output, written.error()));
  }
  return output->commit();
}

}  // namespace

Outcome<void> run_sample(const SampleOptions& options) {
  if (options.bulk_synchronous) {
    return write_bulk_synchronous(options);
  }
  if (!options.profiled) {
    auto output = Output::open(options.output);
    if (!output) {
      return std::unexpected(output.error());
    }
    if (auto written = write_package(samples::sample(), *output); !written) {
      return written;
    }
    return output->commit();
  }
  if (options.output == kStandardStream && options.run_output.empty()) {
    return fail("-", "a profiled sample on standard output needs --run-output FILE", kExitUsage);
  }
  std::string run_path = options.run_output.empty() ? options.output + ".run" : options.run_output;
  if (run_path == options.output) {
    return fail(run_path, "the package and the run output cannot share one file", kExitUsage);
  }
  samples::ProfiledSample sample = samples::profiled_sample();
  auto package_output = Output::open(options.output);
  if (!package_output) {
    return std::unexpected(package_output.error());
  }
  auto run_output = Output::open(run_path);
  if (!run_output) {
    return std::unexpected(run_output.error());
  }
  if (auto written = write_package(sample.package, *package_output); !written) {
    return written;
  }
  run_output->write(sample.run_output.data(), sample.run_output.size());
  if (auto committed = run_output->commit(); !committed) {
    return committed;
  }
  if (auto committed = package_output->commit(); !committed) {
    if (!run_output->is_standard_output()) {
      remove_file(run_path);
    }
    return committed;
  }
  return {};
}

}  // namespace zorpkg
