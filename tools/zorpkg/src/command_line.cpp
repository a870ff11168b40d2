#include "command_line.hpp"

#include <CLI/CLI.hpp>
#include <cstdint>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands.hpp"
#include "failure.hpp"
#include "superstep_figures.hpp"
#include "zor_package/threads.hpp"
#include "zor_package/version.hpp"
#include "zor_samples/bulk_synchronous.hpp"

namespace zorpkg {
namespace {

constexpr const char* kDescription =
    "zorpkg: inspect, validate, dump and assemble application packages, extract tile images, map "
    "and compare their tile memory, and "
    "build, summarise, compare and export cycle profiles, and analyse their supersteps.";

constexpr const char* kFooter = R"(
Examples:
  zorpkg sample --profiled -o sample.zpkg      # also writes the run output sample.zpkg.run
  zorpkg info sample.zpkg
  zorpkg validate sample.zpkg other.zpkg
  zorpkg dump sample.zpkg -o sample.json
  zorpkg assemble sample.json -o copy.zpkg
  zorpkg image sample.zpkg --tile 0 -o tile0.bin
  zorpkg image sample.zpkg --all -o images
  zorpkg memory sample.zpkg
  zorpkg memory before.zpkg after.zpkg --fail-above 4096
  zorpkg profile sample.zpkg sample.zpkg.run --clock 1500000000 -o run.zprof
  zorpkg report run.zprof --top 5
  zorpkg sample --bulk-synchronous -o bsp.zprof
  zorpkg supersteps bsp.zprof --csv -o supersteps.csv
  zorpkg diff before.zprof after.zprof --fail-above 5
  zorpkg diff before.zprof after.zprof --fail-balance-drop 2 --fail-critical-path-above 5
  zorpkg trace run.zprof -o run.pftrace
  zorpkg trace run.zprof -o run.trace.json.gz

A FILE given as "-" is standard input or standard output.
The cycle counters of a profiled run are 32 bits wide and wrap: a duration is the difference of
two counter values modulo 2^32, so a counter that wrapped still gives the right duration.
--jobs N, before or after the subcommand, spreads the work over N threads; by default over
ZOR_THREADS, else the processors this process may run on. The output is the same for every count.
A malformed --jobs or ZOR_THREADS is a usage error.
Exit status: 0 on success, 1 when a file or the library reports an error, 2 for a usage error.)";

std::string jobs_help() {
  return "threads to work on, 1 to " + std::to_string(zor_package::kMaxThreads) +
         " (default: ZOR_THREADS, else the processors this process may run on); the output is the "
         "same for every count";
}

constexpr const char* kDurationNote =
    "\nDurations are counter differences modulo 2^32: a step during which the 32-bit counter "
    "wrapped still gets its right duration.";

// Accepts a positive whole number of hertz.
CLI::Validator positive_clock() {
  return CLI::Validator(
      [](std::string& value) -> std::string {
        return value.find_first_not_of("0123456789") != std::string::npos ||
                       value.find_first_not_of('0') == std::string::npos
                   ? "a clock rate is a positive whole number of hertz, got " + value
                   : std::string();
      },
      "HZ");
}

// Fills the lines of a help text to 100 columns; indented lines (the examples) stay as they are.
std::string wrapped(std::string_view text) {
  constexpr std::size_t kWidth = 100;
  std::string out;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    while (line.size() > kWidth && !line.starts_with(' ')) {
      std::size_t cut = line.rfind(' ', kWidth);
      if (cut == std::string_view::npos || cut == 0) {
        break;
      }
      out.append(line.substr(0, cut)) += '\n';
      line.remove_prefix(cut + 1);
    }
    out.append(line);
    if (end != std::string_view::npos) {
      out += '\n';
    }
  }
  return out;
}

// The largest bulk-synchronous sample: its run is generated in memory, about four samples a
// tile and superstep.
constexpr std::uint32_t kMostSampleTiles = 65536;
constexpr std::uint32_t kMostSampleSupersteps = 100000;
constexpr std::uint64_t kMostSampleTileSupersteps = 250000;

std::string usage_line(const CLI::App* /*app*/, const CLI::Error& error) {
  return "zorpkg: error: " + std::string(error.what()) + " (see zorpkg --help)\n";
}

// Applies --jobs when given, for the whole process; without it the library takes ZOR_THREADS,
// which is checked here so that a malformed value is refused rather than passed over.
Outcome<void> apply_thread_count(const std::optional<std::string>& jobs) {
  if (jobs) {
    auto count = zor_package::parse_thread_count(*jobs);
    if (!count) {
      return fail("", "--jobs: " + count.error().reason(), kExitUsage);
    }
    zor_package::set_thread_count(*count);
    return {};
  }
  if (auto configured = zor_package::thread_count_from_environment(); !configured) {
    return fail("", "ZOR_THREADS: " + configured.error().reason(), kExitUsage);
  }
  return {};
}

}  // namespace

int run_command_line(int argc, char** argv) {
  CLI::App app(kDescription, "zorpkg");
  app.set_version_flag("--version", "zorpkg " + std::string(zor_package::kVersion));
  app.require_subcommand(1);
  app.failure_message(usage_line);
  std::function<Outcome<void>()> command;
  int validate_status = kExitOk;

  InfoOptions info;
  CLI::App* info_app = app.add_subcommand("info", "Summarise a package");
  info_app->add_option("PKG", info.package, "package file")->required();
  info_app->add_flag("--json", info.json, "the same figures as JSON");
  info_app->add_option("-o,--output", info.output, "where to write (default: standard output)");
  info_app->footer(wrapped(
      "\nShows the target, compiler version, tiles and their memory use (smallest, median and "
      "largest tile), segments, bindings with their extents, host exchange, entry points, "
      "configuration writes, profiling plan, debug symbols and regions.\n\n"
      "Example:\n  zorpkg info sample.zpkg --json"));
  info_app->callback([&] { command = [&] { return run_info(info); }; });

  ValidateOptions validate;
  CLI::App* validate_app = app.add_subcommand("validate", "Read and validate packages");
  validate_app->add_option("PKG", validate.packages, "package files")->required();
  validate_app->footer(wrapped(
      "\nReads each package, which checks and validates it, and prints one line a file: "
      "\"FILE: ok\" or \"FILE: error: \" followed by the error. Exit status 0 when every file is "
      "valid, 1 when any is not, 2 when a file cannot be opened.\n\n"
      "Example:\n  zorpkg validate a.zpkg b.zpkg"));
  validate_app->callback([&] {
    command = [&]() -> Outcome<void> {
      validate_status = run_validate(validate);
      return {};
    };
  });

  DumpOptions dump;
  CLI::App* dump_app = app.add_subcommand("dump", "Write a whole package as JSON");
  dump_app->add_option("PKG", dump.package, "package file")->required();
  dump_app->add_flag("--no-data", dump.no_data,
                     "leave out segment data (each segment then shows its data_size)");
  dump_app->add_option("-o,--output", dump.output, "where to write (default: standard output)");
  dump_app->footer(wrapped(
      "\nEvery field under its model name, numbers as exact integers, segment data as base64; "
      "\"zorpkg assemble\" turns it back into the same file.\n\n"
      "Example:\n  zorpkg dump sample.zpkg -o sample.json"));
  dump_app->callback([&] { command = [&] { return run_dump(dump); }; });

  AssembleOptions assemble;
  CLI::App* assemble_app =
      app.add_subcommand("assemble", "Build a package from the JSON of \"zorpkg dump\"");
  assemble_app->add_option("JSON", assemble.json, "dump JSON file")->required();
  assemble_app->add_option("-o,--output", assemble.output, "package file to write")->required();
  assemble_app->footer(wrapped(
      "\nWrites the package with the library's writer, which validates it. An error names its "
      "place in the JSON, for example tiles[3].segments[0].address, and nothing is written.\n\n"
      "Example:\n  zorpkg assemble sample.json -o sample.zpkg"));
  assemble_app->callback([&] { command = [&] { return run_assemble(assemble); }; });

  ImageOptions image;
  CLI::App* image_app =
      app.add_subcommand("image", "Write the memory image of a tile, or of every tile");
  image_app->add_option("PKG", image.package, "package file")->required();
  CLI::Option* tile_option = image_app->add_option("--tile", image.tile, "the tile to write");
  CLI::Option* all_option =
      image_app->add_flag("--all", image.all, "write every tile's image into the directory -o");
  tile_option->excludes(all_option);
  image_app
      ->add_option("-o,--output", image.output,
                   "image file, or with --all a directory of tile-NNNN.bin files")
      ->required();
  image_app->footer(wrapped(
      "\nAn image runs from the tile's lowest segment address to its highest segment end, zero "
      "where no segment data lies; its load base and length are printed.\n\n"
      "Examples:\n  zorpkg image sample.zpkg --tile 0 -o tile0.bin\n"
      "  zorpkg image sample.zpkg --all -o images"));
  image_app->callback([&] {
    if (tile_option->count() == 0 && !image.all) {
      throw CLI::RequiredError("--tile or --all");
    }
    command = [&] { return run_image(image); };
  });

  SampleOptions sample;
  CLI::App* sample_app = app.add_subcommand(
      "sample", "Write the embedded sample package, or a generated bulk-synchronous report");
  sample_app->add_option("-o,--output", sample.output, "package file, or report file, to write")
      ->required();
  CLI::Option* profiled_flag =
      sample_app->add_flag("--profiled", sample.profiled, "the profiled sample and its run output");
  sample_app
      ->add_option("--run-output", sample.run_output,
                   "where --profiled writes the run output (default: PKG.run)")
      ->needs(profiled_flag);
  CLI::Option* bulk_flag =
      sample_app->add_flag("--bulk-synchronous", sample.bulk_synchronous,
                           "instead, the cycle profile report of a generated bulk-synchronous run");
  bulk_flag->excludes(profiled_flag);
  std::vector<CLI::Option*> bulk_options{
      sample_app->add_option("--tiles", sample.tiles, "with --bulk-synchronous: how many tiles")
          ->capture_default_str()
          ->check(CLI::Range(1U, kMostSampleTiles)),
      sample_app
          ->add_option("--supersteps", sample.supersteps,
                       "with --bulk-synchronous: how many supersteps")
          ->capture_default_str()
          ->check(CLI::Range(1U, kMostSampleSupersteps)),
      sample_app
          ->add_option("--seed", sample.seed,
                       "with --bulk-synchronous: the seed of its random figures")
          ->capture_default_str()};
  for (CLI::Option* option : bulk_options) {
    option->needs(bulk_flag);
  }
  sample_app->footer(wrapped(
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
  sample_app->callback([&] {
    if (sample.bulk_synchronous &&
        std::uint64_t{sample.tiles} * sample.supersteps > kMostSampleTileSupersteps) {
      throw CLI::ValidationError(
          "--tiles x --supersteps",
          "at most " + std::to_string(kMostSampleTileSupersteps) + ", got " +
              std::to_string(std::uint64_t{sample.tiles} * sample.supersteps));
    }
    command = [&] { return run_sample(sample); };
  });

  ProfileOptions profile;
  CLI::App* profile_app =
      app.add_subcommand("profile", "Build the cycle profile report of a profiled run");
  profile_app->add_option("PKG", profile.package, "package file")->required();
  profile_app->add_option("RUN_OUTPUT", profile.run_output, "output buffer of the run")->required();
  profile_app->add_option("--clock", profile.clock_hz, "clock rate in hertz")
      ->required()
      ->check(positive_clock());
  profile_app->add_option("-o,--output", profile.output, "report file to write")->required();
  profile_app->footer(wrapped(
      "\nPairs each step of the package's profiling plan with its counter values in the run's "
      "output buffer, and writes the report file.\n\n"
      "Example:\n  zorpkg profile sample.zpkg sample.zpkg.run --clock 1500000000 -o run.zprof"));
  profile_app->callback([&] { command = [&] { return run_profile(profile); }; });

  ReportOptions report;
  bool report_json = false;
  bool report_csv = false;
  CLI::App* report_app = app.add_subcommand("report", "Summarise a cycle profile report");
  report_app->add_option("REPORT", report.report, "report file")->required();
  report_app
      ->add_option("--top", report.top,
                   "how many stragglers, supersteps, kernels, operations and tiles (0: all)")
      ->capture_default_str()
      ->check(CLI::NonNegativeNumber);
  report_app->add_flag("--all-tiles", report.all_tiles,
                       "every tile in the table of cycles by step kind, whatever --top says");
  CLI::Option* json_flag = report_app->add_flag("--json", report_json, "JSON for scripts");
  CLI::Option* csv_flag = report_app->add_flag(
      "--csv", report_csv, "one CSV table: group,tile,name,count,total_cycles,... per row");
  json_flag->excludes(csv_flag);
  report_app
      ->add_flag("--html", report.html,
                 "one self-contained HTML page with charts (no network needed to open it)")
      ->excludes(json_flag, csv_flag);
  report_app->add_option("-o,--output", report.output, "where to write (default: standard output)");
  report_app->footer(wrapped(
      "\nWhen the run has supersteps (tiles that synchronise), first their figures: load "
      "balance, critical path, recoverable cycles, wait and tail, the top stragglers, supersteps "
      "by imbalance and kernels by delay cost (\"zorpkg supersteps --help\" says what they are). "
      "Then the load imbalance, the slowest tiles; cycles by step kind and their shares, over "
      "all tiles and per tile (the --top slowest, in tile order, or with --all-tiles every "
      "tile); the top kernels and operations by total cycles with count, total, mean, median, "
      "smallest and largest duration, and share of all cycles. --json has every tile, and the "
      "object \"supersteps\" of \"zorpkg supersteps --json\" whatever --top says; --csv has "
      "every tile and no superstep figures." +
      std::string(kDurationNote) +
      "\n\nExamples:\n  zorpkg report run.zprof --top 5\n  zorpkg report run.zprof "
      "--all-tiles"));
  report_app->callback([&] {
    report.format = report_json  ? ReportFormat::Json
                    : report_csv ? ReportFormat::Csv
                                 : ReportFormat::Text;
    command = [&] { return run_report(report); };
  });

  SuperstepsOptions supersteps;
  bool supersteps_json = false;
  bool supersteps_csv = false;
  CLI::App* supersteps_app =
      app.add_subcommand("supersteps", "The figures of every superstep of a bulk-synchronous run");
  supersteps_app->add_option("REPORT", supersteps.report, "report file")->required();
  CLI::Option* supersteps_json_flag =
      supersteps_app->add_flag("--json", supersteps_json, "JSON for scripts");
  CLI::Option* supersteps_csv_flag = supersteps_app->add_flag(
      "--csv", supersteps_csv,
      "one CSV table: superstep,straggler_tile,max_work,mean_work,imbalance_cycles,"
      "load_balance,length");
  supersteps_json_flag->excludes(supersteps_csv_flag);
  supersteps_app->add_option("-o,--output", supersteps.output,
                             "where to write (default: standard output)");
  supersteps_app->footer(wrapped(
      "\nIn a bulk-synchronous run every tile computes, then all tiles synchronise, then they "
      "exchange: each superstep lasts as long as its slowest tile, its straggler. Prints the "
      "run's figures, then every superstep in order: superstep, straggler tile, max work, mean "
      "work, imbalance cycles, load balance and length. --json gives the run's figures "
      "(count, tiles, clock_hz, load_balance, critical_path, recoverable, wait_cycles, "
      "tail_cycles, unanalysed_cycles, synchronizations) and the lists by_superstep, stragglers "
      "(most supersteps first) and delay_costs (largest first); a report without supersteps "
      "gives count 0 and empty lists.\n\n" +
      std::string(kSuperstepDefinitions) + std::string(kDurationNote) +
      "\n\nExamples:\n  zorpkg supersteps run.zprof\n"
      "  zorpkg supersteps run.zprof --csv -o supersteps.csv"));
  supersteps_app->callback([&] {
    supersteps.format = supersteps_json  ? ReportFormat::Json
                        : supersteps_csv ? ReportFormat::Csv
                                         : ReportFormat::Text;
    command = [&] { return run_supersteps(supersteps); };
  });

  DiffOptions diff;
  bool diff_json = false;
  bool diff_csv = false;
  CLI::App* diff_app = app.add_subcommand("diff", "Compare two cycle profile reports");
  diff_app->add_option("BASE", diff.base, "report file of the earlier run")->required();
  diff_app->add_option("NEW", diff.next, "report file of the run to compare with it")->required();
  diff_app->add_option("--top", diff.top, "how many tiles, kernels and operations to list (0: all)")
      ->capture_default_str()
      ->check(CLI::NonNegativeNumber);
  diff_app
      ->add_option("--threshold", diff.threshold,
                   "hide changes smaller than PCT percent (items of one side stay listed)")
      ->check(CLI::NonNegativeNumber);
  diff_app
      ->add_option("--fail-above", diff.fail_above,
                   "exit status 1 when the run length or any kernel grew by more than PCT percent "
                   "(whatever --top and --threshold list)")
      ->check(CLI::NonNegativeNumber);
  diff_app
      ->add_option("--fail-balance-drop", diff.fail_balance_drop,
                   "exit status 1 when the supersteps' load balance fell by more than POINTS "
                   "percentage points")
      ->check(CLI::NonNegativeNumber);
  diff_app
      ->add_option("--fail-critical-path-above", diff.fail_critical_path_above,
                   "exit status 1 when the supersteps' critical path grew by more than PCT percent")
      ->check(CLI::NonNegativeNumber);
  CLI::Option* diff_json_flag = diff_app->add_flag("--json", diff_json, "JSON for scripts");
  CLI::Option* diff_csv_flag = diff_app->add_flag(
      "--csv", diff_csv, "one CSV table: group,tile,name,base_count,base_cycles,... per row");
  diff_json_flag->excludes(diff_csv_flag);
  diff_app
      ->add_flag("--html", diff.html,
                 "one self-contained HTML page with charts (no network needed to open it)")
      ->excludes(diff_json_flag, diff_csv_flag);
  diff_app->add_option("-o,--output", diff.output, "where to write (default: standard output)");
  diff_app->footer(wrapped(
      "\nThe run length (the slowest tile's cycles) and all tiles together, then per tile, per "
      "kernel and per operation: count and cycles in each report, the change in cycles and in "
      "percent of the base, and whether it appeared, vanished, grew, shrank or held, largest "
      "change first. Items found in one report only are listed too; one that appeared counts as "
      "+100%, one that vanished as -100%. When both reports carry a clock, times in microseconds "
      "too; when their clocks differ, times are what is compared. With --fail-above the "
      "comparison is written as usual, and then a line on standard error names what grew by more "
      "than the limit, with exit status 1.\n\n"
      "When either run has supersteps (\"zorpkg supersteps --help\" says what they are), both "
      "runs' count, load balance, critical path and recoverable cycles, the change of load "
      "balance in percentage points and of the critical path in percent, then the --top "
      "supersteps by the size of the change of their max work (compared in cycles, whatever the "
      "clocks), with each side's straggler and load balance; a superstep of one run only says "
      "so. --fail-balance-drop POINTS and --fail-critical-path-above PCT are gates like "
      "--fail-above on the whole comparison: exit status 1 when the load balance fell by more "
      "than POINTS points or the critical path grew by more than PCT percent (from none to some "
      "is +100%); a change of exactly the limit passes." +
      std::string(kDurationNote) +
      "\n\nExamples:\n  zorpkg diff before.zprof after.zprof --top 5 --threshold 1\n"
      "  zorpkg diff before.zprof after.zprof --fail-above 5 --json -o diff.json\n"
      "  zorpkg diff before.zprof after.zprof --fail-balance-drop 2 --fail-critical-path-above 5"));
  diff_app->callback([&] {
    diff.format = diff_json  ? ReportFormat::Json
                  : diff_csv ? ReportFormat::Csv
                             : ReportFormat::Text;
    command = [&] { return run_diff(diff); };
  });

  MemoryOptions memory;
  bool memory_json = false;
  bool memory_csv = false;
  CLI::App* memory_app = app.add_subcommand(
      "memory",
      "Where the tile memory of a package goes, or what changed from one build to another");
  std::string memory_package;
  std::string memory_next;
  memory_app->add_option("PKG", memory_package, "package file, or the base build's to compare")
      ->required();
  CLI::Option* memory_new =
      memory_app->add_option("NEW", memory_next, "the new build's package file, compared with PKG");
  CLI::Option* memory_tile =
      memory_app->add_option("--tile", memory.tile, "one tile's map in address order");
  memory_app->add_option("--top", memory.top, "how many tiles and bindings to list (0: all)")
      ->capture_default_str()
      ->check(CLI::NonNegativeNumber);
  CLI::Option* memory_threshold =
      memory_app
          ->add_option("--threshold", memory.threshold,
                       "two packages: hide changes of fewer BYTES (items of one side stay listed)")
          ->check(CLI::NonNegativeNumber);
  CLI::Option* memory_fail_above =
      memory_app
          ->add_option("--fail-above", memory.fail_above,
                       "two packages: exit status 1 when any tile's use grew by more than BYTES")
          ->check(CLI::NonNegativeNumber);
  CLI::Option* memory_min_free =
      memory_app
          ->add_option("--min-free", memory.min_free,
                       "two packages: exit status 1 when any tile of NEW has fewer than BYTES free")
          ->check(CLI::NonNegativeNumber);
  CLI::Option* memory_json_flag = memory_app->add_flag("--json", memory_json, "JSON for scripts");
  CLI::Option* memory_csv_flag =
      memory_app->add_flag("--csv", memory_csv, "one CSV table, a row per tile, binding, ...");
  memory_json_flag->excludes(memory_csv_flag);
  memory_app
      ->add_flag("--html", memory.html,
                 "one self-contained HTML page with charts (no network needed to open it)")
      ->excludes(memory_json_flag, memory_csv_flag, memory_tile);
  memory_app->add_option("-o,--output", memory.output, "where to write (default: standard output)");
  memory_app->footer(wrapped(
      "\nA tile's use is the union, within its memory window, of its segments (initialised from "
      "data, and zero-filled past it), its binding slices and its debug regions: bytes where they "
      "overlap (a slice inside a segment) count once in the use and in each attribution. For one "
      "package: the fullest tiles with their free bytes, largest gap and number of gaps, what "
      "fills the fullest tile (segments, slices by kind inside and outside segments, regions, its "
      "bindings), a histogram of use in tenths of the window, totals by kind and the bindings "
      "with the most bytes. --tile N lists one tile in address order: start, end, size, what lies "
      "there, and the gaps.\n\n"
      "For two packages: the fullest tile of each side and its headroom, then the tiles, bindings "
      "and debug regions whose bytes changed, largest change first: grew, shrank, appeared, "
      "vanished, or (bindings of the same size on other tiles) moved. With --fail-above or "
      "--min-free the comparison is written as usual, and then a line on standard error names "
      "the tiles past the limit, with exit status 1.\n\n"
      "Examples:\n  zorpkg memory model.zpkg --top 5\n  zorpkg memory model.zpkg --tile 7\n"
      "  zorpkg memory before.zpkg after.zpkg --fail-above 4096 --min-free 16384"));
  memory_app->callback([&] {
    memory.packages = {memory_package};
    if (memory_new->count() > 0) {
      memory.packages.push_back(memory_next);
    }
    const bool two = memory.packages.size() == 2;
    if (two && memory_tile->count() > 0) {
      throw CLI::ValidationError("--tile", "shows one package, not a comparison");
    }
    for (const CLI::Option* option : {memory_threshold, memory_fail_above, memory_min_free}) {
      if (!two && option->count() > 0) {
        throw CLI::ValidationError(option->get_name(), "compares two packages: BASE NEW");
      }
    }
    memory.format = memory_json  ? ReportFormat::Json
                    : memory_csv ? ReportFormat::Csv
                                 : ReportFormat::Text;
    command = [&] { return run_memory(memory); };
  });

  TraceOptions trace;
  CLI::App* trace_app = app.add_subcommand(
      "trace", "Export a cycle profile report as a Perfetto, speedscope or trace event file");
  trace_app->add_option("REPORT", trace.report, "report file")->required();
  trace_app->add_option("-o,--output", trace.output, "trace file to write")->required();
  trace_app->add_option("--clock", trace.clock_hz, "clock rate in hertz, instead of the report's")
      ->check(positive_clock());
  std::string trace_format;
  trace_app
      ->add_option("--format", trace_format,
                   "perfetto, speedscope or json; by default perfetto for a name ending in "
                   ".pftrace, speedscope for .speedscope.json (either before any .gz), json "
                   "otherwise")
      ->check(CLI::IsMember({"perfetto", "speedscope", "json"}));
  trace_app->add_option("--tiles", trace.tiles,
                        "only these tiles: numbers and ranges separated by commas, as 0-63,100");
  trace_app->add_option("--from", trace.selection.from,
                        "only samples that end after US microseconds from the run's start");
  trace_app->add_option("--to", trace.selection.to,
                        "only samples that start before US microseconds from the run's start");
  trace_app->add_option("--kernel", trace.selection.kernel,
                        "only samples whose kernel name contains a match of this regular "
                        "expression (ECMAScript)");
  trace_app->add_option("--supersteps", trace.supersteps,
                        "only the samples of these supersteps: numbers and ranges separated by "
                        "commas, as 0-9,12");
  trace_app
      ->add_option("--stragglers", trace.selection.stragglers,
                   "only the N tiles that straggled most (in the most supersteps, then by "
                   "excess cycles)")
      ->check(CLI::NonNegativeNumber);
  trace_app
      ->add_option("--slowest", trace.selection.slowest,
                   "only the N tiles with the most cycles (among the samples the other options "
                   "select)")
      ->check(CLI::NonNegativeNumber);
  // An option that takes one of `names`, the first by default.
  auto add_choice = [&](const std::string& name, std::string& value, const std::string& help,
                        const std::vector<std::string>& names) {
    value = names.front();
    trace_app->add_option(name, value, help)->capture_default_str()->check(CLI::IsMember(names));
  };
  std::string trace_align;
  add_choice("--align", trace_align,
             "counters: place each tile by its counter values; sync: shift each tile so that "
             "every tile leaves its first Synchronization sample at the same moment",
             {"counters", "sync"});
  std::string trace_arguments;
  add_choice("--arguments", trace_arguments,
             "of a JSON trace, full: every figure of each event; grouped: none on samples, "
             "activities and supersteps, so that a viewer that names events by their arguments "
             "adds up time per kernel",
             {"full", "grouped"});
  trace_app->footer(wrapped(
      "\nFor Perfetto or speedscope: a row per tile (\"tile 0042\", in tile order) with an "
      "event per sample named after its kernel (the step kind, operation, phase, epoch, "
      "metadata, raw counter values and cycles as arguments), and the tile's exchange "
      "activities on rows of their own, each placed at its step's start plus its own start "
      "cycle. Times are nanoseconds from the clock rate, starting at 0; each tile's counter "
      "values are unwrapped into 64 bits in order. When the report has supersteps, a row of them "
      "comes first (\"supersteps\"): a slice per superstep named \"superstep 12\", from the start "
      "of its straggler's superstep to the end of the straggler's Synchronization sample (its "
      "wait included), with the straggler tile, max and mean work, imbalance cycles, load "
      "balance and length as arguments. With --align sync each tile with a Synchronization "
      "sample is shifted so that all of them leave their first one at the same moment, for runs "
      "whose tiles' counters do not agree; a tile without one keeps its place.\n\n"
      "Three formats: Perfetto's native protobuf format (a name ending in .pftrace, or --format "
      "perfetto), several times smaller than JSON and the one to use for large runs; "
      "speedscope's own format (a name ending in .speedscope.json, or --format speedscope); and "
      "the Chrome trace event format (JSON, any other name). A name ending in .gz is compressed. "
      "For Perfetto's viewer (ui.perfetto.dev) write .pftrace or JSON, with every argument. For "
      "speedscope write its own format: a profile per row (the supersteps, each tile, its "
      "exchange lanes) and a frame per kernel (per operation or step kind where there is no "
      "kernel), so that Left Heavy and Sandwich add up time by kernel, and back-to-back samples "
      "of a kernel stay siblings; from a JSON trace speedscope nests a sample inside the one "
      "before it whenever the two touch and have the same name and arguments. JSON with "
      "--arguments grouped (no arguments, so that the samples of a kernel are alike) remains for "
      "tools that take only trace events and add up time by event name. speedscope does not open "
      ".pftrace files.\n\n"
      "The selection options narrow one another and are applied while writing; a sample that "
      "crosses an edge of the time window is kept whole, with its exchange activities, and "
      "times stay those of the whole run. --supersteps and --stragglers follow the superstep "
      "analysis of the whole report; naming a superstep past the last one analysed is an "
      "error, as is --stragglers 0. A selection that keeps no sample is an error." +
      std::string(kDurationNote) +
      "\n\nExamples:\n  zorpkg trace run.zprof -o run.pftrace\n"
      "  zorpkg trace run.zprof -o run.trace.json.gz\n"
      "  zorpkg trace run.zprof -o run.speedscope.json\n"
      "  zorpkg trace run.zprof --format perfetto -o - | gzip > run.pftrace.gz\n"
      "  zorpkg trace run.zprof --slowest 16 --from 2000 --to 2500 -o slow.pftrace\n"
      "  zorpkg trace run.zprof --tiles 0-63,100 --kernel 'matmul|softmax' -o some.pftrace\n"
      "  zorpkg trace run.zprof --supersteps 10-12 --stragglers 4 --align sync -o late.pftrace"));
  trace_app->callback([&] {
    if (!trace_format.empty()) {
      trace.format = zor_package::trace_format_from_name(trace_format);
    }
    trace.alignment = trace_align == "sync" ? zor_package::TraceAlignment::Synchronization
                                            : zor_package::TraceAlignment::Counters;
    trace.arguments = *zor_package::trace_arguments_from_name(trace_arguments);
    command = [&] { return run_trace(trace); };
  });

  app.footer(wrapped(kFooter));
  // --jobs before the subcommand, or on any subcommand after its name.
  std::optional<std::string> jobs;
  const auto keep_jobs = [&](const std::string& text) { jobs = text; };
  app.add_option_function<std::string>("--jobs", keep_jobs, jobs_help())->type_name("N");
  for (CLI::App* subcommand : app.get_subcommands([](CLI::App*) { return true; })) {
    subcommand->add_option_function<std::string>("--jobs", keep_jobs, jobs_help())->type_name("N");
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    int status = app.exit(error);
    return status == 0 ? kExitOk : kExitUsage;
  }
  auto outcome = apply_thread_count(jobs);
  if (outcome) {
    outcome = command();
  }
  std::cout.flush();
  if (!outcome) {
    std::cerr << outcome.error().line() << '\n';
    return outcome.error().exit_status;
  }
  return validate_status;
}

}  // namespace zorpkg
