// zorpkg trace: a cycle profile report as a trace file, in the format its name or --format asks
// for, with the tiles, times, kernels and supersteps that the options select, its tiles placed by
// their counters or aligned at their first synchronisation.
#include "commands.hpp"
#include "file_io.hpp"
#include "loading.hpp"
#include "zor_package/trace.hpp"

namespace zorpkg {

Outcome<void> run_trace(const TraceOptions& options) {
  zor_package::TraceOptions trace{
      .format = options.format.value_or(zor_package::trace_format_for_path(options.output)),
      .clock_hz = options.clock_hz,
      .title = "cycle profile " + options.report,
      .selection = options.selection,
      .alignment = options.alignment,
      .arguments = options.arguments};
  if (!options.tiles.empty()) {
    auto tiles = zor_package::parse_tile_list(options.tiles);
    if (!tiles) {
      return fail("", "--tiles: " + tiles.error().reason(), kExitUsage);
    }
    trace.selection.tiles = std::move(*tiles);
  }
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
  if (trace.clock_hz == 0 && report->view.clock_hz() == 0) {
    return fail(options.report, "the report has no clock rate (0 Hz); give one with --clock HZ");
  }
  auto output = Output::open(options.output, compression_for(options.output));
  if (!output) {
    return std::unexpected(output.error());
  }
  // The selection is checked before anything is written: its errors are the user's, and a
  // broken report's are the report's.
  auto written = zor_package::write_trace(report->view, trace, *output);
  if (!written) {
    if (written.error().kind() == zor_package::ErrorKind::Argument) {
      return fail(options.report, written.error().reason(), kExitUsage);
    }
    return std::unexpected(library_failure(options.output, written.error()));
  }
  return output->commit();
}

}  // namespace zorpkg
