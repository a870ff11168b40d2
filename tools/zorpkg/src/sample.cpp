// zorpkg sample: writes the embedded sample package, or a profiled variant of it together with
// the output of a profiled run of it, for trying the profile commands; or the report of a
// generated bulk-synchronous run, for trying the superstep analysis.
#include <memory>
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

// Settings filled in by add_sample's parser. The bulk-synchronous fields apply only with
// --bulk-synchronous, which the parser enforces with needs and excludes.
struct SampleOptions {
  std::string output;
  bool profiled = false;
  std::string run_output;  // where --profiled puts the run output; empty: OUTPUT.run
  // Instead, the report of a generated bulk-synchronous run, its tiles, supersteps and seed.
  bool bulk_synchronous = false;
  std::uint32_t tiles = 16;
  std::uint32_t supersteps = 20;
  std::uint64_t seed = 1;
};

// The largest bulk-synchronous sample: its run is generated in memory, about four samples a
// tile and superstep.
constexpr std::uint32_t kMostSampleTiles = 65536;
constexpr std::uint32_t kMostSampleSupersteps = 100000;
// Bounds the product of tiles and supersteps, which the callback checks because each per-option
// range alone allows 65536 x 100000. For example, 64 x 50 = 3200 passes, while 1000 x 300 = 300000
// is refused.
constexpr std::uint64_t kMostSampleTileSupersteps = 250000;

// The package is serialised into memory first, so a failing write sends nothing to `output` and is
// reported against its path. Committing is left to the caller.
Outcome<void> write_package(const Application& package, Output& output) {
  std::vector<std::uint8_t> bytes;
  if (auto written = package.write(bytes); !written) {
    return std::unexpected(library_failure(output.path(), written.error()));
  }
  output.write(bytes.data(), bytes.size());
  return {};
}

// The run is generated before the output is opened, and the report is written straight into it.
// The output is committed only once the write has succeeded.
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

// Three cases: the bulk-synchronous report, the plain sample package, or the profiled package with
// its run output in a second file.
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
  // The default run path is derived from the output path, which standard output does not have. In
  // that case --run-output must name the file.
  if (options.output == kStandardStream && options.run_output.empty()) {
    return fail("-", "a profiled sample on standard output needs --run-output FILE", kExitUsage);
  }
  // Without --run-output, "-o sample.zpkg" puts the run output in "sample.zpkg.run".
  std::string run_path = options.run_output.empty() ? options.output + ".run" : options.run_output;
  // Refuses, for example, "-o sample.zpkg --run-output sample.zpkg", where the second output would
  // overwrite the first.
  if (run_path == options.output) {
    return fail(run_path, "the package and the run output cannot share one file", kExitUsage);
  }
  samples::ProfiledSample sample = samples::profiled_sample();
  // Both outputs are opened before any bytes are written, so a failure to open either stops the
  // command before anything is written.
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
  // The run output is committed first. If the package commit then fails, the committed run file is
  // removed (unless it went to standard output), which leaves no run output without its package.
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

}  // namespace

void add_sample(CLI::App& app, CommandRun& run) {
  auto options = std::make_shared<SampleOptions>();
  CLI::App* command = app.add_subcommand(
      "sample", "Write the embedded sample package, or a generated bulk-synchronous report");
  command->add_option("-o,--output", options->output, "package file, or report file, to write")
      ->required();
  CLI::Option* profiled =
      command->add_flag("--profiled", options->profiled, "the profiled sample and its run output");
  // needs makes --run-output an error without --profiled.
  command
      ->add_option("--run-output", options->run_output,
                   "where --profiled writes the run output (default: PKG.run)")
      ->needs(profiled);
  CLI::Option* bulk =
      command->add_flag("--bulk-synchronous", options->bulk_synchronous,
                        "instead, the cycle profile report of a generated bulk-synchronous run");
  // The two samples are alternatives, and the parser rejects both flags together.
  bulk->excludes(profiled);
  std::vector<CLI::Option*> bulk_options{
      command->add_option("--tiles", options->tiles, "with --bulk-synchronous: how many tiles")
          ->capture_default_str()
          ->check(CLI::Range(1U, kMostSampleTiles)),
      command
          ->add_option("--supersteps", options->supersteps,
                       "with --bulk-synchronous: how many supersteps")
          ->capture_default_str()
          ->check(CLI::Range(1U, kMostSampleSupersteps)),
      command
          ->add_option("--seed", options->seed,
                       "with --bulk-synchronous: the seed of its random figures")
          ->capture_default_str()};
  // Each of --tiles, --supersteps and --seed is rejected without --bulk-synchronous.
  for (CLI::Option* option : bulk_options) {
    option->needs(bulk);
  }
  command->footer(wrapped(
      "\nWith --profiled: a package of four tiles with a profiling plan, and beside it the "
      "output buffer of a profiled run of it, whose counters wrap, for trying the profile "
      "commands.\n\n"
      "With --bulk-synchronous: the report (clock 1.5 GHz) of a run in which every tile computes "
      "(two or three samples of kernels compute/kernel_N, now and then an idle one), "
      "synchronises (a Synchronization sample as long as it waits, plus 100 cycles) and "
      "exchanges, superstep after superstep; in each superstep one tile chosen at random runs "
      "the kernel " +
      std::string(zor_package::samples::kStragglerKernel) +
      " for 6000 cycles more than the others' work of about 4000, and is its straggler. The same "
      "options give the same report; every other tile's counter wraps. At most " +
      std::to_string(kMostSampleTileSupersteps) +
      " tiles x supersteps, since the run is generated in memory.\n\n"
      "Examples:\n  zorpkg sample --profiled -o sample.zpkg\n"
      "  zorpkg sample --bulk-synchronous --tiles 64 --supersteps 50 --seed 7 -o bsp.zprof"));
  command->callback([options, &run] {
    // Widened to 64 bits before multiplying, because 65536 x 100000 = 6553600000 does not fit in
    // 32 bits.
    const std::uint64_t tile_supersteps = std::uint64_t{options->tiles} * options->supersteps;
    // Checked at parse time and thrown as a CLI11 validation error, so it is reported like the
    // range checks. Without --bulk-synchronous the defaults 16 x 20 are not checked.
    if (options->bulk_synchronous && tile_supersteps > kMostSampleTileSupersteps) {
      throw CLI::ValidationError("--tiles x --supersteps",
                                 "at most " + std::to_string(kMostSampleTileSupersteps) + ", got " +
                                     std::to_string(tile_supersteps));
    }
    run = [options] { return finished(run_sample(*options)); };
  });
}

}  // namespace zorpkg
