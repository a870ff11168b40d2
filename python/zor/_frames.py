"""pandas views of profile reports, built from the arrays that the extension fills."""

from __future__ import annotations

from dataclasses import dataclass
from typing import TYPE_CHECKING, Any

if TYPE_CHECKING:
    import pandas

from zor._threads import with_threads
from zor._zor import (BINDING_KIND_NAMES, CHANGE_STATUS_NAMES, MEMORY_CHANGE_NAMES, STEP_KIND_NAMES,
                      SUPERSTEP_PRESENCE_NAMES)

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


def _coded_frame(columns: dict[str, Any], index: str, kinds: tuple[str, ...],
                 statuses: tuple[str, ...]) -> pandas.DataFrame:
    """A frame of the columns, its `kind` and `status` codes as categories named by the library,
    indexed by the column `index` (none when empty)."""
    import pandas

    frame = pandas.DataFrame(columns)
    if "kind" in frame:
        frame["kind"] = pandas.Categorical.from_codes(frame["kind"], kinds)
    if "status" in frame:
        frame["status"] = pandas.Categorical.from_codes(frame["status"], statuses)
    return frame.set_index(index) if index else frame


def _stats_frame(columns: dict[str, Any], index: str) -> pandas.DataFrame:
    return _coded_frame(columns, index, STEP_KIND_NAMES, CHANGE_STATUS_NAMES)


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

    basis: str  # "cycles", or "time" when both clocks are known and differ
    times: bool  # both reports carry a clock: the microseconds are filled in
    base_clock_hz: int
    next_clock_hz: int
    base_slowest_tile: int
    next_slowest_tile: int
    totals: pandas.DataFrame  # rows "total" and "run_length"
    tiles: pandas.DataFrame  # largest change first
    kernels: pandas.DataFrame  # largest change first
    operations: pandas.DataFrame  # likewise


@with_threads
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


@with_threads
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


@dataclass
class GateVerdict:
    """Whether the next run passes the gates of a comparison, judged over everything compared."""

    passed: bool
    line: str  # every failure in one line, as zorpkg diff prints it; empty when all passed
    grown: list[str]  # what grew past fail_above: the run length, then each kernel
    supersteps: list[str]  # one sentence for each superstep gate that failed


@with_threads
def judge(base: Any, next: Any, *, fail_above: float | None = None,
          fail_balance_drop: float | None = None,
          fail_critical_path_above: float | None = None) -> GateVerdict:
    """The gates of zorpkg diff over the comparison of the `next` run with the `base` run: the run
    length or any kernel growing by more than `fail_above` percent, the superstep load balance
    falling by more than `fail_balance_drop` points, the critical path growing by more than
    `fail_critical_path_above` percent. A change of exactly a limit passes."""
    from zor import _zor

    for name, limit in (("fail_above", fail_above), ("fail_balance_drop", fail_balance_drop),
                        ("fail_critical_path_above", fail_critical_path_above)):
        if limit is not None and not limit >= 0:
            raise ValueError(f"{name} must be a number of 0 or more, not {limit!r}")
    return GateVerdict(**_zor._verdict_columns(base, next, fail_above, fail_balance_drop,
                                               fail_critical_path_above))


@dataclass
class MemoryGateVerdict:
    """Whether the next build passes the gates of a memory comparison, judged over every tile."""

    passed: bool
    line: str  # every failure in one line, as zorpkg memory prints it; empty when all passed
    grown: list[int]  # the tiles whose use grew past fail_above, largest change first
    tight: list[int]  # the tiles of the next build under min_free, fewest free first


@with_threads
def judge_memory(base: Any, next: Any, *, fail_above: int | None = None,
                 min_free: int | None = None) -> MemoryGateVerdict:
    """The gates of zorpkg memory over the comparison of the `next` build with the `base` build:
    any tile's use growing by more than `fail_above` bytes (a tile that appeared, by all its
    bytes), any tile of the next build having fewer than `min_free` bytes free (a tile that
    vanished is not judged). A change or a headroom of exactly a limit passes."""
    from zor import _zor

    for name, limit in (("fail_above", fail_above), ("min_free", min_free)):
        if limit is not None and not 0 <= limit < 2**64:
            raise ValueError(f"{name} must be a number of bytes from 0 to 2**64 - 1, "
                             f"not {limit!r}")
    return MemoryGateVerdict(**_zor._memory_verdict_columns(base, next, fail_above, min_free))


@dataclass
class SynchronizationCounts:
    """How many Synchronization samples the tiles hold: when fewest != most the tiles disagree,
    and only `fewest` supersteps are analysed."""

    fewest: int
    most: int
    fewest_tiles: list[int]  # up to four tiles with each count, in report order
    most_tiles: list[int]

    @property
    def agree(self) -> bool:
        return self.fewest == self.most


@dataclass
class SuperstepAnalysis:
    """The supersteps of a bulk-synchronous run, from the library's analyse_supersteps.

    Work is a tile's cycles in a superstep other than its Synchronization sample, wait the cycles
    of that sample; the straggler of a superstep is the tile with the most work."""

    clock_hz: int
    tiles: int  # tiles that hold samples
    count: int  # supersteps analysed; 0 for a run without synchronisation
    load_balance: float  # sum of mean_work / sum of max_work
    critical_path: int  # sum of max_work, cycles
    recoverable: float  # sum of (max_work - mean_work): what balancing every superstep would win
    wait_cycles: int  # of the analysed supersteps, over all tiles
    tail_cycles: int  # after each tile's last synchronisation, over all tiles
    unanalysed_cycles: int  # of supersteps past `count` on tiles that have more
    synchronizations: SynchronizationCounts
    by_superstep: pandas.DataFrame  # a row per superstep, in order
    stragglers: pandas.DataFrame  # tiles that straggled: most supersteps first, then by excess
    delay_costs: pandas.DataFrame  # kernels by what they cost on the stragglers, largest first


@dataclass
class SuperstepRun:
    """The figures of one run that compare_supersteps sets side by side."""

    count: int
    load_balance: float
    critical_path: int
    recoverable: float


@dataclass
class SuperstepComparison:
    """The library's comparison of two runs superstep by superstep (cycles, whatever the clocks)."""

    base: SuperstepRun
    next: SuperstepRun
    load_balance_points: float  # next - base load balance, in percentage points
    critical_path_percent: float  # change over the base; 100 from 0 to more, 0 from 0 to 0
    # A row per superstep number of either run, largest change of max_work first; a side that
    # lacks the superstep holds zeros there, and `presence` says which.
    by_superstep: pandas.DataFrame


@with_threads
def supersteps(report: Any) -> SuperstepAnalysis:
    """The library's superstep analysis of a ProfileReport or a ReportView as DataFrames."""
    import pandas

    from zor import _zor

    columns = _zor._superstep_columns(report)
    return SuperstepAnalysis(
        clock_hz=columns["clock_hz"], tiles=columns["tiles"], count=columns["count"],
        load_balance=columns["load_balance"], critical_path=columns["critical_path"],
        recoverable=columns["recoverable"], wait_cycles=columns["wait_cycles"],
        tail_cycles=columns["tail_cycles"], unanalysed_cycles=columns["unanalysed_cycles"],
        synchronizations=SynchronizationCounts(**columns["synchronizations"]),
        by_superstep=pandas.DataFrame(columns["by_superstep"]),
        stragglers=pandas.DataFrame(columns["stragglers"]),
        # Kernel names stay strings (object) when there are none as well.
        delay_costs=pandas.DataFrame(columns["delay_costs"]).astype({"kernel": object}))


@with_threads
def compare_supersteps(base: Any, next: Any) -> SuperstepComparison:
    """The library's comparison of the `next` run's supersteps with the `base` run's."""
    import pandas

    from zor import _zor

    columns = _zor._superstep_comparison_columns(base, next)
    frame = pandas.DataFrame(columns["by_superstep"])
    frame["presence"] = pandas.Categorical.from_codes(frame["presence"], SUPERSTEP_PRESENCE_NAMES)
    return SuperstepComparison(
        base=SuperstepRun(**columns["base"]), next=SuperstepRun(**columns["next"]),
        load_balance_points=columns["load_balance_points"],
        critical_path_percent=columns["critical_path_percent"], by_superstep=frame)


def _memory_frame(columns: dict[str, Any], index: str) -> pandas.DataFrame:
    return _coded_frame(columns, index, BINDING_KIND_NAMES, MEMORY_CHANGE_NAMES)


@dataclass
class MemoryMap:
    """The figures of `zorpkg memory`, from the library's memory map of a package.

    A tile's `used` bytes are the union, within its window, of its segments, binding slices and
    debug regions: overlapping bytes count once there and in each attribution."""

    window_start: int
    window_end: int
    used: int  # over all tiles
    free: int
    initialised: int  # segment bytes loaded from data
    zero_filled: int  # segment bytes past their data
    region_bytes: int  # debug regions on tiles
    histogram: list[int]  # tiles whose use lies in each tenth of the window
    by_kind: pandas.DataFrame  # a row per binding kind: slices, bytes, inside, outside
    tiles: pandas.DataFrame  # indexed by tile, most used first
    bindings: pandas.DataFrame  # indexed by name, most bytes first
    tile_bindings: pandas.DataFrame  # a row per binding on each tile
    regions: pandas.DataFrame  # a row per debug region; tile -1 for a region of no tile


@dataclass
class MemoryComparison:
    """The figures of `zorpkg memory BASE NEW`, from the library's comparison of two maps."""

    base_window: int
    next_window: int
    base_fullest: dict[str, int]  # tile, used, free: the most used tile and its headroom
    next_fullest: dict[str, int]
    used: dict[str, Any]  # base, next, change, status over all tiles
    tiles: pandas.DataFrame  # indexed by tile, largest change first
    bindings: pandas.DataFrame  # indexed by name, largest change first
    regions: pandas.DataFrame  # by name and tile (-1: no tile), largest change first


@with_threads
def memory_map(package: Any) -> MemoryMap:
    """The library's memory map of an Application or a PackageView as DataFrames."""
    import pandas

    from zor import _zor

    columns = _zor._memory_map_columns(package)
    tile_bindings = columns["tile_bindings"]
    names = tile_bindings.pop("names")
    pairs = _memory_frame(tile_bindings, "")
    # Binding names are unique in a valid package, so they serve as the categories.
    pairs.insert(1, "name", pandas.Categorical.from_codes(pairs.pop("binding"), names))
    return MemoryMap(
        window_start=columns["window_start"], window_end=columns["window_end"],
        used=columns["used"], free=columns["free"], initialised=columns["initialised"],
        zero_filled=columns["zero_filled"], region_bytes=columns["region_bytes"],
        histogram=list(columns["histogram"]), by_kind=_memory_frame(columns["by_kind"], "kind"),
        tiles=_memory_frame(columns["tiles"], "tile"),
        bindings=_memory_frame(columns["bindings"], "name"), tile_bindings=pairs,
        regions=_memory_frame(columns["regions"], ""))


@with_threads
def compare_memory(base: Any, next: Any) -> MemoryComparison:
    """The library's comparison of the memory of the `next` build with the `base` build."""
    from zor import _zor

    columns = _zor._memory_comparison_columns(base, next)
    used = dict(columns["used"])
    used["status"] = MEMORY_CHANGE_NAMES[used["status"]]
    return MemoryComparison(
        base_window=columns["base_window"], next_window=columns["next_window"],
        base_fullest=dict(columns["base_fullest"]), next_fullest=dict(columns["next_fullest"]),
        used=used, tiles=_memory_frame(columns["tiles"], "tile"),
        bindings=_memory_frame(columns["bindings"], "name"),
        regions=_memory_frame(columns["regions"], ""))
