// zorpkg trace: a cycle profile report as a trace file, in the format its name or --format asks
// for.
#include <string_view>

#include "commands.hpp"
#include "file_io.hpp"
#include "loading.hpp"
#include "trace_writers.hpp"

namespace zorpkg {
namespace {

// Perfetto's format for a name ending in ".pftrace" (before any ".gz"), otherwise JSON.
TraceFormat format_for(std::string_view path) {
  if (path.ends_with(".gz")) {
    path.remove_suffix(3);
  }
  return path.ends_with(".pftrace") ? TraceFormat::Perfetto : TraceFormat::Json;
}

}  // namespace

Outcome<void> run_trace(const TraceOptions& options) {
  auto report = load_report(options.report);
  if (!report) {
    return std::unexpected(report.error());
  }
  std::uint64_t clock_hz = options.clock_hz != 0 ? options.clock_hz : report->clock_hz;
  if (clock_hz == 0) {
    return fail(options.report, "the report has no clock rate (0 Hz); give one with --clock HZ");
  }
  auto output = Output::open(options.output, compression_for(options.output));
  if (!output) {
    return std::unexpected(output.error());
  }
  TraceFormat format = options.format.value_or(format_for(options.output));
  std::string title = "cycle profile " + options.report;
  if (format == TraceFormat::Perfetto) {
    write_perfetto_trace(*report, clock_hz, title, *output);
  } else {
    write_json_trace(*report, clock_hz, title, *output);
  }
  return output->commit();
}

}  // namespace zorpkg
