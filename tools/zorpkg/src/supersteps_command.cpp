// zorpkg supersteps: the figures of every superstep of a bulk-synchronous run, as a table for
// people, or as JSON or CSV.
#include <memory>
#include <sstream>
#include <string>

#include "commands.hpp"
#include "file_io.hpp"
#include "loading.hpp"
#include "superstep_figures.hpp"
#include "zor_package/supersteps.hpp"

namespace zorpkg {

using namespace zor_package;

namespace {

// Shared through a shared_ptr between the option parser and the deferred run, so the parsed values
// outlive the parse.
struct SuperstepsOptions {
  std::string report;
  ReportFormat format = ReportFormat::Text;
  std::string output = "-";
};

// The text form prints the report path, the run lines and then the full superstep table. When
// nothing was analysed it prints the reason instead of the table.
std::string render_text(const std::string& path, const SuperstepAnalysis& analysis) {
  std::ostringstream out;
  out << "report         " << path << '\n';
  std::size_t width = superstep_tile_width(analysis);
  superstep_run_lines(out, analysis, width);
  // When most is 0, no tile has a Synchronization sample. Otherwise at least one tile has none,
  // and since only the supersteps every tile has are analysed, none remain.
  if (analysis.count == 0) {
    out << "no supersteps: "
        << (analysis.synchronizations.most == 0 ? "the report has no Synchronization sample\n"
                                                : "a tile has no Synchronization sample\n");
    return out.str();
  }
  out << "\nevery superstep in order\n";
  superstep_table(out, analysis, width);
  return out.str();
}

// The report is opened, analysed and then written in the chosen format. An analysis failure is
// reported against the report's path.
Outcome<void> run_supersteps(const SuperstepsOptions& options) {
  auto report = open_report(options.report);
  if (!report) {
    return std::unexpected(report.error());
  }
  auto analysis = analyse_supersteps(report->view);
  if (!analysis) {
    return std::unexpected(library_failure(options.report, analysis.error()));
  }
  switch (options.format) {
    case ReportFormat::Json:
      // The JSON is indented by 2 spaces and ends with a newline.
      return write_file(options.output, superstep_json(*analysis).dump(2) + "\n");
    case ReportFormat::Csv:
      return write_file(options.output, superstep_csv(*analysis));
    // Text breaks out of the switch to the write after it, so every format value ends in a write.
    case ReportFormat::Text:
      break;
  }
  return write_file(options.output, render_text(options.report, *analysis));
}

}  // namespace

// Registers the subcommand. The callback only stores a closure in run, so the report is read after
// all arguments have been parsed.
void add_supersteps(CLI::App& app, CommandRun& run) {
  auto options = std::make_shared<SuperstepsOptions>();
  CLI::App* command =
      app.add_subcommand("supersteps", "The figures of every superstep of a bulk-synchronous run");
  command->add_option("REPORT", options->report, "report file")->required();
  add_format_flags(*command, options->format,
                   "one CSV table: superstep,straggler_tile,max_work,mean_work,imbalance_cycles,"
                   "load_balance,length");
  add_output_option(*command, options->output);
  command->footer(wrapped(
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
  command->callback(
      [options, &run] { run = [options] { return finished(run_supersteps(*options)); }; });
}

}  // namespace zorpkg
