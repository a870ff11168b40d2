// zorpkg trace: a cycle profile report as a trace file, in the format its name or --format asks
// for, with the tiles, times, kernels and supersteps that the options select, its tiles placed by
// their counters or aligned at their first synchronisation.
#include "commands.hpp"
#include "file_io.hpp"
#include "loading.hpp"
#include "zor_package/trace.hpp"

namespace zorpkg {

namespace {

// The command's parsed options. The tile and superstep lists stay as text until run_trace parses
// them, so their errors are reported as usage errors.
struct TraceOptions {
  std::string report;
  std::string output;
  std::uint64_t clock_hz = 0;  // when not 0, replaces the report's clock rate
  // When empty, Perfetto's format for an output named *.pftrace or *.pftrace.gz, else JSON.
  std::optional<zor_package::TraceFormat> format;
  std::string tiles;                      // --tiles as given; empty: every tile
  std::string supersteps;                 // --supersteps as given; empty: every superstep
  zor_package::TraceSelection selection;  // the other parts of the selection
  zor_package::TraceAlignment alignment = zor_package::TraceAlignment::Counters;
  zor_package::TraceArguments arguments = zor_package::TraceArguments::Full;  // of a JSON trace
};

// Builds the library's trace options, parses the lists, opens the report, checks for a clock rate,
// opens the output, writes the trace and commits it. Each step's failure returns before the next
// step runs.
Outcome<void> run_trace(const TraceOptions& options) {
  // An explicit --format wins; otherwise the output's file name picks the format. A clock_hz of 0
  // is passed on as is and means the report's own rate.
  zor_package::TraceOptions trace{
      .format = options.format.value_or(zor_package::trace_format_for_path(options.output)),
      .clock_hz = options.clock_hz,
      .title = "cycle profile " + options.report,
      .selection = options.selection,
      .alignment = options.alignment,
      .arguments = options.arguments};
  // List errors are usage errors with an empty path, because they come from the command line and
  // not from a file.
  if (!options.tiles.empty()) {
    auto tiles = zor_package::parse_tile_list(options.tiles);
    if (!tiles) {
      return fail("", "--tiles: " + tiles.error().reason(), kExitUsage);
    }
    trace.selection.tiles = std::move(*tiles);
  }
  // Only a given --supersteps replaces the superstep part of the selection; an empty one leaves
  // every superstep selected.
  if (!options.supersteps.empty()) {
    auto supersteps = zor_package::parse_superstep_list(options.supersteps);
    if (!supersteps) {
      return fail("", "--supersteps: " + supersteps.error().reason(), kExitUsage);
    }
    trace.selection.supersteps = std::move(*supersteps);
  }
  // Opened in place: writing a trace holds neither the report nor the trace.
  auto report = open_report(options.report);
  if (!report) {
    return std::unexpected(report.error());
  }
  // Trace times are nanoseconds derived from a clock rate, so the run fails when neither --clock
  // nor the report gives one.
  if (trace.clock_hz == 0 && report->view.clock_hz() == 0) {
    return fail(options.report, "the report has no clock rate (0 Hz); give one with --clock HZ");
  }
  // The output is opened only after the report and the clock check succeed. Its compression comes
  // from the output's name.
  auto output = Output::open(options.output, compression_for(options.output));
  if (!output) {
    return std::unexpected(output.error());
  }
  // The selection is checked before anything is written: its errors are the user's, and a
  // broken report's are the report's.
  auto written = zor_package::write_trace(report->view, trace, *output);
  if (!written) {
    // Errors of kind Argument come from the selection, so they exit as usage errors against the
    // report. Every other error is reported against the output.
    if (written.error().kind() == zor_package::ErrorKind::Argument) {
      return fail(options.report, written.error().reason(), kExitUsage);
    }
    return std::unexpected(library_failure(options.output, written.error()));
  }
  // The trace is committed only after write_trace has succeeded; every earlier return skips the
  // commit.
  return output->commit();
}

}  // namespace

// Options given by name are kept as strings during parsing and turned into the library's enums in
// the callback.
void add_trace(CLI::App& app, CommandRun& run) {
  // The format, alignment and arguments are given by name, and become `options`' once parsed.
  struct Arguments {
    TraceOptions options;
    std::string format;
    std::string align;
    std::string arguments;
  };
  // Shared between the callback and the run closure, so the parsed values live until the deferred
  // run.
  auto arguments = std::make_shared<Arguments>();
  TraceOptions& options = arguments->options;
  CLI::App* command = app.add_subcommand(
      "trace", "Export a cycle profile report as a Perfetto, speedscope or trace event file");
  command->add_option("REPORT", options.report, "report file")->required();
  command->add_option("-o,--output", options.output, "trace file to write")->required();
  // positive_clock rejects values a user passes explicitly, so a clock_hz of 0 still means "not
  // given" in run_trace.
  command->add_option("--clock", options.clock_hz, "clock rate in hertz, instead of the report's")
      ->check(positive_clock());
  // An empty format string means the option was not given, and the callback then leaves the format
  // to the output's name.
  command
      ->add_option("--format", arguments->format,
                   "perfetto, speedscope or json; by default perfetto for a name ending in "
                   ".pftrace, speedscope for .speedscope.json (either before any .gz), json "
                   "otherwise")
      ->check(CLI::IsMember({"perfetto", "speedscope", "json"}));
  command->add_option("--tiles", options.tiles,
                      "only these tiles: numbers and ranges separated by commas, as 0-63,100");
  command->add_option("--from", options.selection.from,
                      "only samples that end after US microseconds from the run's start");
  command->add_option("--to", options.selection.to,
                      "only samples that start before US microseconds from the run's start");
  command->add_option("--kernel", options.selection.kernel,
                      "only samples whose kernel name contains a match of this regular "
                      "expression (ECMAScript)");
  command->add_option("--supersteps", options.supersteps,
                      "only the samples of these supersteps: numbers and ranges separated by "
                      "commas, as 0-9,12");
  // NonNegativeNumber accepts 0, so the parser lets --stragglers 0 through.
  command
      ->add_option("--stragglers", options.selection.stragglers,
                   "only the N tiles that straggled most (in the most supersteps, then by "
                   "excess cycles)")
      ->check(CLI::NonNegativeNumber);
  // --slowest is checked the same way as --stragglers: any value below 0 is rejected at parsing.
  command
      ->add_option("--slowest", options.selection.slowest,
                   "only the N tiles with the most cycles (among the samples the other options "
                   "select)")
      ->check(CLI::NonNegativeNumber);
  // An option that takes one of `names`, the first by default.
  auto add_choice = [&](const std::string& name, std::string& value, const std::string& help,
                        const std::vector<std::string>& names) {
    // The default is set before the option is added, so capture_default_str shows the first name
    // in the help.
    value = names.front();
    command->add_option(name, value, help)->capture_default_str()->check(CLI::IsMember(names));
  };
  // Defaults to counters. Only "sync" selects synchronisation alignment in the callback.
  add_choice("--align", arguments->align,
             "counters: place each tile by its counter values; sync: shift each tile so that "
             "every tile leaves its first Synchronization sample at the same moment",
             {"counters", "sync"});
  // Defaults to full, and the check limits the value to "full" or "grouped".
  add_choice("--arguments", arguments->arguments,
             "of a JSON trace, full: every figure of each event; grouped: none on samples, "
             "activities and supersteps, so that a viewer that names events by their arguments "
             "adds up time per kernel",
             {"full", "grouped"});
  command->footer(wrapped(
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
  // Runs after parsing. It turns the three names into enums on the shared options and then stores
  // the deferred run.
  command->callback([arguments, &run] {
    TraceOptions& parsed = arguments->options;
    // The format is set only when it was given, so an unset one stays empty and run_trace chooses
    // by the output's name.
    if (!arguments->format.empty()) {
      parsed.format = zor_package::trace_format_from_name(arguments->format);
    }
    parsed.alignment = arguments->align == "sync" ? zor_package::TraceAlignment::Synchronization
                                                  : zor_package::TraceAlignment::Counters;
    // The value is dereferenced without a check. add_choice's IsMember check limits it to "full"
    // or "grouped".
    parsed.arguments = *zor_package::trace_arguments_from_name(arguments->arguments);
    // The closure captures the shared arguments, so the options it passes to run_trace are the
    // ones parsed above.
    run = [arguments] { return finished(run_trace(arguments->options)); };
  });
}

}  // namespace zorpkg
