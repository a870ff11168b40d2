// Opening any bytes as a report view has the outcome of reading them: both fail with the same
// error, or both succeed, the view's samples equal the report read, and the analyses over the
// view equal those over the report: the summary, the superstep analysis and both comparisons.
#include <cstdlib>
#include <sstream>
#include <string>

#include "zor_package/analysis.hpp"
#include "zor_package/profile.hpp"
#include "zor_package/report_view.hpp"
#include "zor_package/supersteps.hpp"

namespace {

template <class T>
std::string rendered(const T& value) {
  std::ostringstream text;
  text << value;
  return text.str();
}

template <class T>
std::string rendered_result(const zor_package::Result<T>& result) {
  return result ? rendered(*result) : "error " + rendered(result.error());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using zor_package::ProfileReport;
  using zor_package::ReportView;
  const auto report = ProfileReport::read({data, size});
  const auto view = ReportView::open({data, size});
  if (report.has_value() != view.has_value()) {
    std::abort();
  }
  if (!report) {
    if (rendered(report.error()) != rendered(view.error())) {
      std::abort();
    }
    return 0;
  }
  const auto converted = view->to_report();
  if (!converted || *converted != *report) {
    std::abort();
  }
  if (rendered_result(zor_package::summarise_report(*report)) !=
      rendered_result(zor_package::summarise_report(*view))) {
    std::abort();
  }
  if (rendered_result(zor_package::compare_reports(*report, *report)) !=
      rendered_result(zor_package::compare_reports(*view, *view))) {
    std::abort();
  }
  if (rendered_result(zor_package::analyse_supersteps(*report)) !=
      rendered_result(zor_package::analyse_supersteps(*view))) {
    std::abort();
  }
  if (rendered_result(zor_package::compare_supersteps(*report, *report)) !=
      rendered_result(zor_package::compare_supersteps(*view, *view))) {
    std::abort();
  }
  return 0;
}
