"""Reading the index: its tables as DataFrames, a figure's series in time order, and the change
points of every series."""

from __future__ import annotations

import json
import sqlite3
from typing import TYPE_CHECKING, Any

from zor.runs import changes
from zor.runs._database import TIME_FORMAT, PathArg, open_for_reading

if TYPE_CHECKING:
    import pandas

# The figures whose series are searched for change points: of report runs, of packages, and of
# each kernel of report runs. Higher is worse for all but the load balance.
REPORT_SERIES = ("run_length", "all_cycles", "critical_path", "load_balance", "recoverable",
                 "wait_cycles")
PACKAGE_SERIES = ("fullest_used", "median_used", "smallest_used")
KERNEL_SERIES = ("kernel_cycles", "delay_cost")
FIGURES = REPORT_SERIES + PACKAGE_SERIES + KERNEL_SERIES
HIGHER_IS_BETTER = frozenset({"load_balance"})
# For a change in these, the kernels whose cycles or delay cost changed most across it.
EXPLAINED_SERIES = frozenset({"run_length", "critical_path"})
CULPRITS = 3

REGRESSION_COLUMNS = (
    "model", "figure", "kernel", "before_commit", "before_time", "before_path", "after_commit",
    "after_time", "after_path", "mean_before", "mean_after", "change_percent", "p_value", "worse",
    "newest", "kernels")


def _kind_of(figure: str) -> str:
    if figure in PACKAGE_SERIES:
        return "package"
    if figure in REPORT_SERIES or figure in KERNEL_SERIES:
        return "report"
    raise ValueError(f"no figure {figure!r}; the figures are {', '.join(FIGURES)}")


class Runs:
    """An index of runs, read only: it may be read while an indexing writes to it.

    Its tables are DataFrames: `runs` (a row per file, labels as dicts, times as UTC
    timestamps), `kernels` (a row per kernel of each report run) and `stragglers` (the tiles that
    straggled most in each report run), the last two with their run's path, model, commit and
    time. Only runs whose status is "ok" enter a series."""

    def __init__(self, db: PathArg) -> None:
        self.path = str(db)
        self._connection = open_for_reading(db)

    def close(self) -> None:
        self._connection.close()

    def __enter__(self) -> Runs:
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def _frame(self, query: str, parameters: tuple[Any, ...] = ()) -> pandas.DataFrame:
        import pandas

        cursor = self._connection.execute(query, parameters)
        columns = [d[0] for d in cursor.description]
        return pandas.DataFrame.from_records(cursor.fetchall(), columns=columns)

    @staticmethod
    def _times(frame: pandas.DataFrame) -> pandas.DataFrame:
        import pandas

        if "time" in frame:
            frame["time"] = pandas.to_datetime(frame["time"], utc=True, format=TIME_FORMAT)
        return frame

    @property
    def runs(self) -> pandas.DataFrame:
        frame = self._frame('SELECT * FROM runs ORDER BY model, time, path')
        frame["labels"] = [json.loads(text) for text in frame["labels"]]
        return self._times(frame)

    @property
    def kernels(self) -> pandas.DataFrame:
        return self._times(self._frame(
            'SELECT k.run, r.path, r.model, r."commit", r.time, k.kernel, k.cycles, k.samples, '
            'k.delay_cost FROM kernels k JOIN runs r ON r.id = k.run '
            'ORDER BY r.model, r.time, r.path, k.cycles DESC, k.kernel'))

    @property
    def stragglers(self) -> pandas.DataFrame:
        return self._times(self._frame(
            'SELECT s.run, r.path, r.model, r."commit", r.time, s.rank, s.tile, s.supersteps, '
            's.excess_cycles FROM stragglers s JOIN runs r ON r.id = s.run '
            'ORDER BY r.model, r.time, r.path, s.rank'))

    def models(self) -> list[str]:
        return [row[0] for row in self._connection.execute(
            "SELECT DISTINCT model FROM runs WHERE status = 'ok' ORDER BY model")]

    def _ok_runs(self, model: str | None, kind: str, figures: tuple[str, ...]) -> pandas.DataFrame:
        where = "status = 'ok' AND kind = ?" + (" AND model = ?" if model is not None else "")
        parameters = (kind, model) if model is not None else (kind,)
        columns = ", ".join(("id", "model", '"commit"', "time", "path", *figures))
        return self._frame(f"SELECT {columns} FROM runs WHERE {where} ORDER BY model, time, path",
                           parameters)

    def _kernel_table(self, model: str | None, value: str) -> pandas.DataFrame:
        """A run x kernel table of `value` (cycles or delay_cost), 0 where a run lacks a kernel."""
        where = "r.status = 'ok'" + (" AND r.model = ?" if model is not None else "")
        frame = self._frame(f"SELECT k.run, k.kernel, k.{value} AS value FROM kernels k "
                            f"JOIN runs r ON r.id = k.run WHERE {where}",
                            (model,) if model is not None else ())
        if frame.empty:
            import pandas

            return pandas.DataFrame(index=pandas.Index([], name="run"))
        return frame.pivot_table(index="run", columns="kernel", values="value", fill_value=0,
                                 aggfunc="sum")

    def series(self, model: str, figure: str, kernel: str | None = None) -> pandas.DataFrame:
        """The `figure` of `model`'s runs in time order (then by path): columns path, commit, time
        and value. A kernel's figures (kernel_cycles, delay_cost) need `kernel`, and are 0 in a
        run without it."""
        kind = _kind_of(figure)
        if figure in KERNEL_SERIES:
            if kernel is None:
                raise ValueError(f"the figure {figure!r} is a kernel's: name the kernel")
            runs = self._ok_runs(model, kind, ())
            table = self._kernel_table(model, "cycles" if figure == "kernel_cycles" else figure)
            values = (table[kernel].reindex(runs["id"], fill_value=0).to_numpy()
                      if kernel in getattr(table, "columns", ()) else [0] * len(runs))
            runs["value"] = values
        else:
            runs = self._ok_runs(model, kind, (figure,)).rename(columns={figure: "value"})
            runs = runs[runs["value"].notna()]
        return self._times(runs[["path", "commit", "time", "value"]].reset_index(drop=True))

    def regressions(self, model: str | None = None, figure: str | None = None,
                    kernel: str | None = None, *, min_change: float = changes.DEFAULT_MIN_CHANGE,
                    max_p: float = changes.DEFAULT_MAX_P,
                    window: int = changes.DEFAULT_WINDOW) -> pandas.DataFrame:
        """The change points of every series (or of those of `model`, `figure`, `kernel`), found
        by zor.runs.changes: a row each, by model, figure and kernel, then in time order, with
        the last run before and the first after, the means on either side, the change in percent
        of the mean before, its p-value, whether it is for the worse (higher, or for the load
        balance lower), whether its first run is the model's newest, and for a change in run
        length or critical path the kernels whose delay cost or cycles changed most across it
        (`kernels`: a list of {kernel, cycles_change, delay_cost_change}, of the means)."""
        import pandas

        figures = FIGURES if figure is None else (figure,)
        for name in figures:
            _kind_of(name)
        rows: list[dict[str, Any]] = []
        report_figures = tuple(f for f in figures if f in REPORT_SERIES)
        package_figures = tuple(f for f in figures if f in PACKAGE_SERIES)
        kernel_figures = tuple(f for f in figures if f in KERNEL_SERIES)
        needs_kernels = bool(kernel_figures) or bool(EXPLAINED_SERIES & set(report_figures))
        limits = {"min_change": min_change, "max_p": max_p, "window": window}
        reports = self._ok_runs(model, "report", report_figures)
        for name, runs in reports.groupby("model", sort=True):
            runs = runs.reset_index(drop=True)
            tables = ({value: self._kernel_table(str(name), value).reindex(runs["id"], fill_value=0)
                       for value in ("cycles", "delay_cost")} if needs_kernels else {})
            for f in report_figures:
                kept = runs[runs[f].notna()].reset_index(drop=True)
                rows += _rows(kept, kept[f].to_numpy(float), str(name), f, None, limits,
                              tables if f in EXPLAINED_SERIES and len(kept) == len(runs) else None)
            for f in kernel_figures:
                table = tables["cycles" if f == "kernel_cycles" else "delay_cost"]
                names = [kernel] if kernel is not None else sorted(table.columns)
                for k in names:
                    values = (table[k].to_numpy(float) if k in table.columns
                              else [0.0] * len(runs))
                    rows += _rows(runs, values, str(name), f, k, limits, None)
        packages = self._ok_runs(model, "package", package_figures)
        for name, runs in packages.groupby("model", sort=True):
            runs = runs.reset_index(drop=True)
            for f in package_figures:
                kept = runs[runs[f].notna()].reset_index(drop=True)
                rows += _rows(kept, kept[f].to_numpy(float), str(name), f, None, limits, None)
        frame = pandas.DataFrame(rows, columns=list(REGRESSION_COLUMNS))
        order = {f: i for i, f in enumerate(FIGURES)}
        frame = frame.assign(_order=frame["figure"].map(order)).sort_values(
            ["model", "_order", "kernel", "after_time", "after_path"], kind="stable",
            na_position="first")
        return self._times_of_regressions(frame.drop(columns="_order").reset_index(drop=True))

    @staticmethod
    def _times_of_regressions(frame: pandas.DataFrame) -> pandas.DataFrame:
        import pandas

        for column in ("before_time", "after_time"):
            frame[column] = pandas.to_datetime(frame[column], utc=True, format=TIME_FORMAT)
        return frame


def _rows(runs: pandas.DataFrame, values: Any, model: str, figure: str, kernel: str | None,
          limits: dict[str, Any], tables: dict[str, pandas.DataFrame] | None) -> list[dict[str, Any]]:
    """A row for each change point of one series."""
    if len(runs) == 0:
        return []
    found = changes.change_points(values, **limits)
    rows = []
    for point in found:
        before, after = runs.iloc[point.index - 1], runs.iloc[point.index]
        higher = point.mean_after > point.mean_before
        rows.append({
            "model": model, "figure": figure, "kernel": kernel,
            "before_commit": before["commit"], "before_time": before["time"],
            "before_path": before["path"], "after_commit": after["commit"],
            "after_time": after["time"], "after_path": after["path"],
            "mean_before": point.mean_before, "mean_after": point.mean_after,
            "change_percent": 100 * point.change, "p_value": point.p_value,
            "worse": (not higher) if figure in HIGHER_IS_BETTER else higher,
            "newest": point.index == len(runs) - 1,
            "kernels": _culprits(tables, point) if tables is not None else [],
        })
    return rows


def _culprits(tables: dict[str, pandas.DataFrame], point: changes.ChangePoint) -> list[dict[str, Any]]:
    """The kernels whose mean delay cost, then mean cycles, changed most between the two sides of
    a change point. The delay cost comes first: it is what the stragglers spent above the other
    tiles, which is what lengthens a bulk-synchronous run, where a kernel's cycles also count
    every tile's waiting (the synchronisation's grow with any straggler)."""
    moved = {}
    for value, table in tables.items():
        if table.empty:
            continue
        before = table.iloc[point.start:point.index].mean()
        after = table.iloc[point.index:point.end].mean()
        moved[value] = after - before
    if not moved:
        return []
    kernels = sorted(set().union(*(m.index for m in moved.values())))
    changes = {k: (float(moved["delay_cost"].get(k, 0.0)) if "delay_cost" in moved else 0.0,
                   float(moved["cycles"].get(k, 0.0)) if "cycles" in moved else 0.0)
               for k in kernels}
    ranked = sorted(kernels, key=lambda k: (-abs(changes[k][0]), -abs(changes[k][1]), k))
    return [{"kernel": k, "cycles_change": changes[k][1], "delay_cost_change": changes[k][0]}
            for k in ranked[:CULPRITS]]


def connect(db: PathArg) -> sqlite3.Connection:
    """A read-only connection to the index, for SQL of one's own."""
    return open_for_reading(db)
