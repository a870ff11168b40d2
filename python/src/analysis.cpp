// The library's summaries and comparisons of reports as columns (numpy arrays and name lists),
// from which zor._frames makes DataFrames: the figures of `zorpkg report` and `zorpkg diff`.
#include "zor_package/analysis.hpp"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <optional>
#include <sstream>

#include "arrays.hpp"
#include "bindings.hpp"
#include "borrows.hpp"
#include "errors.hpp"
#include "records.hpp"
#include "report_view.hpp"
#include "zor_package/gates.hpp"
#include "zor_package/supersteps.hpp"

namespace zor_python {
namespace {

using namespace zor_package;

// The statistics columns of `records`, whose DurationStats `stats` picks.
template <class Records, class Stats>
void stats_columns(py::dict& columns, const Records& records, Stats stats) {
  // Fixes the described type to DurationStats, so callers pass only the records and the accessor
  // that picks each record's stats.
  described_columns<DurationStats>(columns, records, stats);
}

// The names of kernels or operations, in the order of their records.
template <class Named>
py::list names_of(const std::vector<Named>& records) {
  // The names keep the order of the records, so row i of the name list lines up with row i of the
  // columns built from the same records.
  py::list names;
  for (const Named& record : records) {
    names.append(record.name);
  }
  return names;
}

py::dict named_stats(const std::vector<NamedStats>& records) {
  py::dict columns;
  columns["name"] = names_of(records);
  stats_columns(columns, records,
                [](const NamedStats& r) -> const DurationStats& { return r.stats; });
  return columns;
}

// A row per tile and step kind, tile by tile.
py::dict tile_kinds(const std::vector<TileSummary>& tiles) {
  // Row points into the tile's by_kind array instead of copying it; the pointers are used only
  // while `tiles` is alive, within this call.
  struct Row {
    std::uint32_t tile;
    std::uint16_t kind;
    const DurationStats* stats;
  };
  std::vector<Row> rows;
  // Every tile gives exactly kStepKindCount rows; with K kinds, 3 tiles give 3K rows, kinds 0 to
  // K-1 of the first tile, then the next tile.
  rows.reserve(tiles.size() * kStepKindCount);
  for (const auto& tile : tiles) {
    for (std::uint16_t kind = 0; kind < kStepKindCount; ++kind) {
      rows.push_back(Row{tile.physical_tile, kind, &tile.by_kind[kind]});
    }
  }
  py::dict columns;
  columns["tile"] = column(rows, [](const Row& r) { return r.tile; });
  columns["kind"] = column(rows, [](const Row& r) { return r.kind; });
  stats_columns(columns, rows, [](const Row& r) -> const DurationStats& { return *r.stats; });
  return columns;
}

py::dict kind_stats(const std::array<DurationStats, kStepKindCount>& by_kind) {
  // The kind column holds the index into by_kind, so row i describes step kind i.
  std::array<std::uint16_t, kStepKindCount> kinds{};
  for (std::size_t kind = 0; kind < kStepKindCount; ++kind) {
    kinds[kind] = static_cast<std::uint16_t>(kind);
  }
  py::dict columns;
  // An array_t built from a size and a pointer with no base object copies the data, so the local
  // std::array may go away after this line.
  columns["kind"] = py::array_t<std::uint16_t>(kinds.size(), kinds.data());
  stats_columns(columns, by_kind, [](const DurationStats& s) -> const DurationStats& { return s; });
  return columns;
}

// A model is marked busy while the analysis reads it without the GIL; a view never changes.
std::optional<BusyScope> busy_scope(const ProfileReport& report) {
  return std::optional<BusyScope>(std::in_place, report);
}
std::optional<BusyScope> busy_scope(const OpenedReport&) { return std::nullopt; }

// analysed strips the Python-side wrapper, giving the library either the model or the opened
// report's ReportView.
const ProfileReport& analysed(const ProfileReport& report) { return report; }
const ReportView& analysed(const OpenedReport& report) { return *report.view; }

template <class Report>
py::dict summary_columns(const Report& report) {
  // The result sits in an optional so it can be made inside the block and read outside it; at the
  // brace the GIL is taken back first, then the busy mark ends, both before any Python object is
  // built.
  std::optional<Result<ReportSummary>> summarised;
  {
    auto busy = busy_scope(report);
    py::gil_scoped_release released;
    summarised.emplace(summarise_report(analysed(report)));
  }
  // A failed summary becomes a Python exception here, with the GIL held again.
  const ReportSummary summary_value = value_or_raise(std::move(*summarised));
  const ReportSummary* summary = &summary_value;
  py::dict imbalance;
  imbalance["run_length"] = summary->imbalance.run_length;
  imbalance["slowest_tile"] = summary->imbalance.slowest_tile;
  imbalance["median_total"] = summary->imbalance.median_total;
  imbalance["slowest_to_median"] = summary->imbalance.slowest_to_median;
  py::dict columns;
  columns["clock_hz"] = summary->clock_hz;
  columns["samples"] = summary->samples;
  columns["total"] = summary->total;
  columns["imbalance"] = imbalance;
  // The four list-like parts become nested column dicts of their own, while the scalar figures
  // stay plain values.
  columns["by_kind"] = kind_stats(summary->by_kind);
  columns["tiles"] = tile_kinds(summary->tiles);
  columns["kernels"] = named_stats(summary->kernels);
  columns["operations"] = named_stats(summary->operations);
  return columns;
}

template <class Records, class Get>
void change_columns(py::dict& columns, const Records& records, Get change) {
  // Same as stats_columns, but the accessor gives each record's Change.
  described_columns<Change>(columns, records, change);
}

py::dict named_changes(const std::vector<NamedChange>& records) {
  py::dict columns;
  columns["name"] = names_of(records);
  change_columns(columns, records, [](const NamedChange& r) -> const Change& { return r.change; });
  return columns;
}

template <class Base, class Next>
py::dict comparison_columns(const Base& base, const Next& next) {
  // Same order as in summary_columns: both reports are marked busy, then the GIL is released; Base
  // and Next may differ, one instantiation per bound combination.
  std::optional<Result<ReportComparison>> compared;
  {
    auto busy_base = busy_scope(base);
    auto busy_next = busy_scope(next);
    py::gil_scoped_release released;
    compared.emplace(compare_reports(analysed(base), analysed(next)));
  }
  const ReportComparison comparison_value = value_or_raise(std::move(*compared));
  const ReportComparison* comparison = &comparison_value;
  py::dict columns;
  columns["base_clock_hz"] = comparison->base_clock_hz;
  columns["next_clock_hz"] = comparison->next_clock_hz;
  columns["basis"] = rendering(comparison->basis);
  columns["times"] = comparison->times;
  columns["base_slowest_tile"] = comparison->base_slowest_tile;
  columns["next_slowest_tile"] = comparison->next_slowest_tile;
  // The two totals form a two-row table through the same change_columns path as the lists; row 0
  // is total and row 1 run_length, matching the "what" tuple, so both orders must stay together.
  std::array<const Change*, 2> totals{&comparison->total, &comparison->run_length};
  py::dict summary;
  summary["what"] = py::make_tuple("total", "run_length");
  change_columns(summary, totals, [](const Change* c) -> const Change& { return *c; });
  columns["totals"] = summary;
  py::dict tiles;
  tiles["tile"] = column(comparison->tiles, [](const TileChange& r) { return r.physical_tile; });
  change_columns(tiles, comparison->tiles,
                 [](const TileChange& r) -> const Change& { return r.change; });
  columns["tiles"] = tiles;
  columns["kernels"] = named_changes(comparison->kernels);
  columns["operations"] = named_changes(comparison->operations);
  return columns;
}

// The gates' verdict over both comparisons of two runs, as zorpkg diff gives it.
template <class Base, class Next>
Result<GateVerdict> judge(const Base& base, const Next& next, const RunGates& gates) {
  // judge_reports gives more than the verdict; only the verdict is kept, and an error is passed on
  // unchanged.
  auto judged = judge_reports(base, next, gates);
  if (!judged) {
    return std::unexpected(std::move(judged.error()));
  }
  return std::move(judged->verdict);
}

py::dict verdict_columns(const py::object& base, const py::object& next,
                         std::optional<double> fail_above, std::optional<double> fail_balance_drop,
                         std::optional<double> fail_critical_path_above) {
  const RunGates gates{.fail_above = fail_above,
                       .fail_balance_drop = fail_balance_drop,
                       .fail_critical_path_above = fail_critical_path_above};
  // The generic lambda lets with_reports call judge with whichever report forms base and next
  // hold; a failure becomes a Python exception.
  const GateVerdict verdict = value_or_raise(
      with_reports(base, next, [&](const auto& b, const auto& n) { return judge(b, n, gates); }));
  // passed comes from a method of the verdict, the other three entries are its fields.
  return py::dict(py::arg("passed") = verdict.passed(), py::arg("line") = verdict.line,
                  py::arg("grown") = verdict.grown, py::arg("supersteps") = verdict.supersteps);
}

}  // namespace

void bind_analysis(py::module_& m) {
  // All five arguments are required by name; a None for any gate becomes an empty optional.
  m.def("_verdict_columns", &verdict_columns, py::arg("base"), py::arg("next"),
        py::arg("fail_above"), py::arg("fail_balance_drop"), py::arg("fail_critical_path_above"));
  // Both overloads share one Python name; pybind11 tries them in registration order and takes the
  // first whose argument converts, so a model and an opened report each reach their own
  // instantiation.
  m.def("_summary_columns", &summary_columns<ProfileReport>, py::arg("report"));
  m.def("_summary_columns", &summary_columns<OpenedReport>, py::arg("report"));
  // The four registrations cover every pairing of model and opened report for base and next.
  m.def("_comparison_columns", &comparison_columns<ProfileReport, ProfileReport>, py::arg("base"),
        py::arg("next"));
  m.def("_comparison_columns", &comparison_columns<OpenedReport, OpenedReport>, py::arg("base"),
        py::arg("next"));
  m.def("_comparison_columns", &comparison_columns<ProfileReport, OpenedReport>, py::arg("base"),
        py::arg("next"));
  m.def("_comparison_columns", &comparison_columns<OpenedReport, ProfileReport>, py::arg("base"),
        py::arg("next"));
}

}  // namespace zor_python
