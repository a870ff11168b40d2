// The library's superstep analysis of a report (a model or a view) and the comparison of two runs
// superstep by superstep as columns (numpy arrays and name lists), from which zor._frames makes
// DataFrames; and the generator of bulk-synchronous runs to try them on.
#include "zor_package/supersteps.hpp"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "arrays.hpp"
#include "bindings.hpp"
#include "borrows.hpp"
#include "errors.hpp"
#include "report_view.hpp"
#include "zor_samples/bulk_synchronous.hpp"

namespace zor_python {
namespace {

using namespace zor_package;

// The analysis of a ProfileReport or a ReportView, without the GIL.
SuperstepAnalysis analysis_of(const py::object& report,
                              SuperstepParts parts = SuperstepParts::All) {
  // with_report checks the argument and marks a model busy with the GIL held, then runs the
  // analysis without the GIL; value_or_raise runs once the GIL is back.
  return value_or_raise(
      with_report(report, [&](const auto& r) { return analyse_supersteps(r, parts); }));
}

py::dict superstep_columns(const py::object& report) {
  // The analysis runs once, first, and every column below is drawn from it; nothing here reads the
  // report again.
  const SuperstepAnalysis analysis = analysis_of(report);
  // synchronizations is made with record_dict, while the three per-item tables are made with
  // record_columns.
  const py::dict synchronizations = record_dict(analysis.synchronizations);
  const py::dict by_superstep = record_columns(analysis.by_superstep);
  const py::dict stragglers = record_columns(analysis.stragglers);
  const py::dict delay_costs = record_columns(analysis.delay_costs);

  py::dict columns;
  // The scalar figures and the four tables share one dict, keyed by the analysis's own field
  // names.
  columns["clock_hz"] = analysis.clock_hz;
  columns["tiles"] = analysis.tiles;
  columns["count"] = analysis.count;
  columns["load_balance"] = analysis.load_balance;
  columns["critical_path"] = analysis.critical_path;
  columns["recoverable"] = analysis.recoverable;
  columns["wait_cycles"] = analysis.wait_cycles;
  columns["tail_cycles"] = analysis.tail_cycles;
  columns["unanalysed_cycles"] = analysis.unanalysed_cycles;
  columns["synchronizations"] = synchronizations;
  columns["by_superstep"] = by_superstep;
  columns["stragglers"] = stragglers;
  columns["delay_costs"] = delay_costs;
  return columns;
}

// Only these four figures of each run are given; the comparison's other totals are set beside them
// by superstep_comparison_columns.
py::dict run_figures(const SuperstepRun& run) {
  py::dict figures;
  figures["count"] = run.count;
  figures["load_balance"] = run.load_balance;
  figures["critical_path"] = run.critical_path;
  figures["recoverable"] = run.recoverable;
  return figures;
}

// Each side is analysed as it is (a model or a view), then the library compares the analyses.
py::dict superstep_comparison_columns(const py::object& base, const py::object& next) {
  // The comparison reads no delay cost: neither side works them out.
  const SuperstepAnalysis base_analysis = analysis_of(base, SuperstepParts::WithoutDelayCosts);
  // Both analyses run before the comparison, each taking and releasing the GIL itself in
  // analysis_of, so either can raise before anything is compared.
  const SuperstepAnalysis next_analysis = analysis_of(next, SuperstepParts::WithoutDelayCosts);
  // compared lives outside the block, so the Result survives the GIL release and value_or_raise
  // can raise with the GIL held.
  std::optional<Result<SuperstepComparison>> compared;
  {
    py::gil_scoped_release released;
    compared.emplace(compare_supersteps(base_analysis, next_analysis));
  }
  const SuperstepComparison comparison = value_or_raise(std::move(*compared));
  const auto& changes = comparison.by_superstep;
  // changes refers into comparison, which stays alive until the columns are made.
  py::dict by_superstep = record_columns(changes);
  // The frame has always had the presence as its last column.
  by_superstep["presence"] = by_superstep.attr("pop")("presence");

  py::dict columns;
  columns["base"] = run_figures(comparison.base);
  columns["next"] = run_figures(comparison.next);
  columns["load_balance_points"] = comparison.load_balance_points;
  columns["critical_path_percent"] = comparison.critical_path_percent;
  columns["by_superstep"] = by_superstep;
  return columns;
}

// A factor of a generated run's cycles: a positive, finite number.
void require_factor(const char* name, double factor) {
  // Written as !(factor > 0) so that NaN, for which every comparison is false, is refused too;
  // isfinite refuses infinity. So 0, -1.5, nan and inf raise ValueError, while 0.5 passes.
  if (!(factor > 0) || !std::isfinite(factor)) {
    throw py::value_error(std::string(name) + " must be positive and finite, not " +
                          std::to_string(factor));
  }
}

// A generated run's report; what was planted is found again by the analysis.
ProfileReport bulk_synchronous_report(const samples::BulkSynchronousOptions& options) {
  // The GIL is released only for the generation; the returned report is converted to Python after
  // this function returns, with the GIL held again.
  py::gil_scoped_release released;
  return samples::bulk_synchronous_run(options).report;
}

}  // namespace

void bind_supersteps(py::module_& m) {
  m.attr("SUPERSTEP_PRESENCE_NAMES") = names_tuple(kSuperstepPresenceNames);
  // py::str is built from data and size, since a string_view need not end in a null character.
  m.attr("STRAGGLER_KERNEL") =
      py::str(samples::kStragglerKernel.data(), samples::kStragglerKernel.size());
  m.def("_superstep_columns", &superstep_columns, py::arg("report"));
  m.def("_superstep_comparison_columns", &superstep_comparison_columns, py::arg("base"),
        py::arg("next"));
  // The Python defaults are copied from a default-built options object once, when the module is
  // bound, so they match the library's defaults.
  const samples::BulkSynchronousOptions defaults;
  m.def(
      "bulk_synchronous_run",
      [](std::uint32_t tiles, std::uint32_t supersteps, std::uint32_t kernels,
         std::uint32_t operations, std::uint32_t compute_samples, std::uint32_t work,
         std::uint32_t noise, std::uint32_t straggle, std::uint32_t latency, std::uint64_t clock_hz,
         std::uint64_t seed, double scale, std::vector<double> kernel_scales) {
        // Every factor is checked before generation, so a bad scale or any bad entry of
        // kernel_scales raises without running anything; an empty kernel_scales passes.
        require_factor("scale", scale);
        for (const double factor : kernel_scales) {
          require_factor("kernel_scales", factor);
        }
        // The designated initialisers must follow the member order of BulkSynchronousOptions;
        // kernel_scales is moved in because it is the lambda's own copy.
        return bulk_synchronous_report({.tiles = tiles,
                                        .supersteps = supersteps,
                                        .kernels = kernels,
                                        .operations = operations,
                                        .compute_samples = compute_samples,
                                        .work = work,
                                        .noise = noise,
                                        .straggle = straggle,
                                        .latency = latency,
                                        .clock_hz = clock_hz,
                                        .seed = seed,
                                        .scale = scale,
                                        .kernel_scales = std::move(kernel_scales)});
      },
      py::kw_only(), py::arg("tiles") = defaults.tiles, py::arg("supersteps") = defaults.supersteps,
      py::arg("kernels") = defaults.kernels, py::arg("operations") = defaults.operations,
      py::arg("compute_samples") = defaults.compute_samples, py::arg("work") = defaults.work,
      py::arg("noise") = defaults.noise, py::arg("straggle") = defaults.straggle,
      py::arg("latency") = defaults.latency, py::arg("clock_hz") = defaults.clock_hz,
      py::arg("seed") = defaults.seed, py::arg("scale") = defaults.scale,
      py::arg("kernel_scales") = defaults.kernel_scales,
      "A generated report of a bulk-synchronous run: `tiles` tiles (0 to tiles - 1) compute, "
      "synchronise and exchange `supersteps` times. Each tile works `work` cycles plus up to "
      "`noise` a superstep, and one tile a superstep, drawn at random, works `straggle` cycles "
      "more in kernel STRAGGLER_KERNEL (none when 0). Every sample's cycles are multiplied by "
      "`scale`, those of compute kernel i also by `kernel_scales[i]`: they change no random "
      "draw, so runs that differ only in them have the same shape. The same options give the "
      "same report.");
}

}  // namespace zor_python
