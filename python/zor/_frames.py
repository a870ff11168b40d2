"""pandas views of profile reports, built from the arrays that the extension fills."""

from __future__ import annotations

from dataclasses import dataclass
from typing import TYPE_CHECKING, Any

if TYPE_CHECKING:
    import pandas

STEP_KIND_NAMES = ("Exchange", "Compute", "Synchronization", "Idle")

SAMPLE_FIELDS = (
    "tile", "index", "kind", "kernel", "operation", "phase", "epoch",
    "start_cycle", "end_cycle", "cycles", "time_ns",
)


def samples_frame(report: Any) -> pandas.DataFrame:
    """The samples of `report` as a DataFrame: kind, kernel and operation are categoricals."""
    import pandas

    samples, kernels, operations = report._sample_table()
    frame = pandas.DataFrame(samples)
    frame["kind"] = pandas.Categorical.from_codes(samples["kind"], STEP_KIND_NAMES)
    frame["kernel"] = pandas.Categorical.from_codes(samples["kernel"], kernels)
    frame["operation"] = pandas.Categorical.from_codes(samples["operation"], operations)
    return frame

CHANGE_STATUS_NAMES = ("Appeared", "Vanished", "Grew", "Shrank", "Held")


def _stats_frame(columns: dict[str, Any], index: str) -> pandas.DataFrame:
    import pandas

    frame = pandas.DataFrame(columns)
    if "kind" in frame:
        frame["kind"] = pandas.Categorical.from_codes(frame["kind"], STEP_KIND_NAMES)
    if "status" in frame:
        frame["status"] = pandas.Categorical.from_codes(frame["status"], CHANGE_STATUS_NAMES)
    return frame.set_index(index) if index else frame


@dataclass
class ReportSummary:
    """The figures of `zorpkg report`, from the library's summary of a report."""

    clock_hz: int
    samples: int
    total: int
    imbalance: dict[str, float]  # run_length, slowest_tile, median_total, slowest_to_median
    by_kind: pandas.DataFrame  # a row per step kind over all tiles; shares of all cycles
    tiles: pandas.DataFrame  # a row per tile and step kind; shares of the tile's cycles
    kernels: pandas.DataFrame  # by total, largest first; shares of all cycles
    operations: pandas.DataFrame  # likewise


@dataclass
class ReportComparison:
    """The figures of `zorpkg diff`, from the library's comparison of two reports."""

    basis: str  # "Cycles", or "Time" when both clocks are known and differ
    times: bool  # both reports carry a clock: the microseconds are filled in
    base_clock_hz: int
    next_clock_hz: int
    base_slowest_tile: int
    next_slowest_tile: int
    totals: pandas.DataFrame  # rows "total" and "run_length"
    tiles: pandas.DataFrame  # largest change first
    kernels: pandas.DataFrame  # largest change first
    operations: pandas.DataFrame  # likewise


def summarise(report: Any) -> ReportSummary:
    """The library's summary of `report` as DataFrames."""
    from zor import _zor

    columns = _zor._summary_columns(report)
    return ReportSummary(
        clock_hz=columns["clock_hz"], samples=columns["samples"], total=columns["total"],
        imbalance=columns["imbalance"], by_kind=_stats_frame(columns["by_kind"], "kind"),
        tiles=_stats_frame(columns["tiles"], ""),
        kernels=_stats_frame(columns["kernels"], "name"),
        operations=_stats_frame(columns["operations"], "name"))


def compare(base: Any, next: Any) -> ReportComparison:
    """The library's comparison of the `next` run with the `base` run as DataFrames."""
    from zor import _zor

    columns = _zor._comparison_columns(base, next)
    return ReportComparison(
        basis=columns["basis"], times=columns["times"], base_clock_hz=columns["base_clock_hz"],
        next_clock_hz=columns["next_clock_hz"], base_slowest_tile=columns["base_slowest_tile"],
        next_slowest_tile=columns["next_slowest_tile"],
        totals=_stats_frame(columns["totals"], "what"),
        tiles=_stats_frame(columns["tiles"], "tile"),
        kernels=_stats_frame(columns["kernels"], "name"),
        operations=_stats_frame(columns["operations"], "name"))
