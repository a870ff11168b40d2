"""The task that a worker runs for one file: open it where it lies, compute its figures with the
library, and return them as a small record. The file's bytes never leave the worker."""

from __future__ import annotations

import os
from typing import Any

import zor
from zor.runs._database import PACKAGE_FIGURES, REPORT_FIGURES, TOP_STRAGGLERS


def analyse(path: str, threads: int = 1) -> dict[str, Any]:
    """The figures of the report or package at `path` on `threads` threads of the library.

    The library tells the kind: a file is opened as a profile report and, when it holds none, as
    a package. A file that opens as neither, or whose analysis fails, comes back with status
    "failed" and the library's error text; so does one that cannot be read."""
    record: dict[str, Any] = {"path": path, "kind": None, "status": "failed", "error": None,
                              "kernels": [], "stragglers": []}
    try:
        stat = os.stat(path)
        record["size"], record["mtime_ns"] = stat.st_size, stat.st_mtime_ns
        opened = _open(path, threads)
        if isinstance(opened, str):
            record["error"] = opened
        elif isinstance(opened, zor.ReportView):
            record.update(_report_figures(opened, threads), kind="report", status="ok")
        else:
            record.update(_package_figures(opened, threads), kind="package", status="ok")
    except zor.PackageError as error:
        record["error"] = str(error)
    except OSError as error:
        record["error"] = f"cannot open: {error.strerror or error}"
        record.setdefault("size", 0)
        record.setdefault("mtime_ns", 0)
    return record


def _open(path: str, threads: int) -> zor.ReportView | zor.PackageView | str:
    """The file opened as a report, else as a package; the errors of both when it is neither."""
    try:
        return zor.open_report(path, threads=threads)
    except zor.PackageError as report_error:
        try:
            return zor.open(path, threads=threads)
        except zor.PackageError as package_error:
            return (f"neither a profile report ({report_error}) nor a package "
                    f"({package_error})")


def _integer(value: Any) -> int | float:
    """A figure as SQLite stores it: an integer up to 2^63 - 1, a real number past that."""
    number = int(value)
    return number if number < 2**63 else float(number)


def _report_figures(report: zor.ReportView, threads: int) -> dict[str, Any]:
    summary = zor.summarise(report, threads=threads)
    steps = zor.supersteps(report, threads=threads)
    figures = {
        "tiles": len(summary.tiles) // len(zor.STEP_KIND_NAMES),
        "samples": summary.samples,
        "run_length": summary.imbalance["run_length"],
        "all_cycles": summary.total,
        "critical_path": steps.critical_path,
        "load_balance": float(steps.load_balance),
        "recoverable": float(steps.recoverable),
        "wait_cycles": steps.wait_cycles,
        "supersteps": steps.count,
        "clock_hz": summary.clock_hz,
    }
    assert tuple(figures) == REPORT_FIGURES
    delay = dict(zip(steps.delay_costs["kernel"], steps.delay_costs["cycles"]))
    kernels = [(str(name), _integer(row["total"]), _integer(row["count"]),
                float(delay.get(name, 0.0)))
               for name, row in summary.kernels[["total", "count"]].iterrows()]
    stragglers = [(rank, int(row.tile), _integer(row.supersteps), _integer(row.excess_cycles))
                  for rank, row in enumerate(steps.stragglers.head(TOP_STRAGGLERS).itertuples())]
    return {**{key: (value if isinstance(value, float) else _integer(value))
               for key, value in figures.items()},
            "kernels": kernels, "stragglers": stragglers}


def _package_figures(package: zor.PackageView, threads: int) -> dict[str, Any]:
    tiles = zor.memory_map(package, threads=threads).tiles  # most used first
    used = sorted(int(value) for value in tiles["used"])
    figures = {
        "tiles": len(used),
        "smallest_used": used[0] if used else None,
        "median_used": used[(len(used) - 1) // 2] if used else None,
        "fullest_used": used[-1] if used else None,
        "fullest_tile": int(tiles.index[0]) if used else None,
    }
    assert tuple(figures)[1:] == PACKAGE_FIGURES
    return figures
