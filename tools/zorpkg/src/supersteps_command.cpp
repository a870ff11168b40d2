// zorpkg supersteps: the figures of every superstep of a bulk-synchronous run, as a table for
// people, or as JSON or CSV.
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

std::string render_text(const std::string& path, const SuperstepAnalysis& analysis) {
  std::ostringstream out;
  out << "report         " << path << '\n';
  std::size_t width = superstep_tile_width(analysis);
  superstep_run_lines(out, analysis, width);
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

}  // namespace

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
      return write_file(options.output, superstep_json(*analysis).dump(2) + "\n");
    case ReportFormat::Csv:
      return write_file(options.output, superstep_csv(*analysis));
    case ReportFormat::Text:
      break;
  }
  return write_file(options.output, render_text(options.report, *analysis));
}

}  // namespace zorpkg
