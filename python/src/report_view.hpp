// A report view with the bytes it refers into, as Python holds it.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>
#include <string>

#include "borrows.hpp"
#include "files.hpp"
#include "zor_package/profile.hpp"
#include "zor_package/report_view.hpp"

namespace zor_python {

// A report view as zor.open_report gives it. The view never changes, so it is read without the
// GIL and without marking it busy.
using OpenedReport = OpenedView<zor_package::ReportView>;

namespace py = pybind11;

// A ProfileReport or a ReportView passed from Python, taken while the GIL is held: a model is
// marked busy for as long as this lives, so that the library may read it without the GIL; a
// view never changes. Anything else is a TypeError.
class ReportArgument {
 public:
  explicit ReportArgument(const py::object& report) {
    if (py::isinstance<OpenedReport>(report)) {
      view_ = &*report.cast<const OpenedReport&>().view;
    } else if (py::isinstance<zor_package::ProfileReport>(report)) {
      model_ = &report.cast<const zor_package::ProfileReport&>();
      busy_.emplace(*model_);
    } else {
      throw py::type_error("expected a ProfileReport or a ReportView, not " +
                           py::str(py::type::of(report).attr("__name__")).cast<std::string>());
    }
  }

  // with(report) on the model or the view.
  template <class With>
  auto visit(With&& with) const {
    return view_ != nullptr ? with(*view_) : with(*model_);
  }

 private:
  const zor_package::ReportView* view_ = nullptr;
  const zor_package::ProfileReport* model_ = nullptr;
  std::optional<BusyScope> busy_;
};

// with(report) on a report or view from Python, without the GIL.
template <class With>
auto with_report(const py::object& report, With&& with) {
  const ReportArgument argument(report);
  py::gil_scoped_release released;
  return argument.visit(with);
}

// with(base, next) on two reports or views from Python, in any pairing, without the GIL.
template <class With>
auto with_reports(const py::object& base, const py::object& next, With&& with) {
  const ReportArgument base_argument(base);
  const ReportArgument next_argument(next);
  py::gil_scoped_release released;
  return base_argument.visit([&](const auto& b) {
    return next_argument.visit([&](const auto& n) { return with(b, n); });
  });
}

}  // namespace zor_python
