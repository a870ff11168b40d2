#!/usr/bin/python3
"""Plots a cycle profile report: cycles per tile by step kind, the top kernels, and with
--compare the largest changes per kernel against another report.

    PYTHONPATH=build/release/python /usr/bin/python3 examples/profile_plots.py \\
        run.zprof run.png [--compare other.zprof] [--top 15]
"""

from __future__ import annotations

import argparse
import os
import sys
from typing import Any

import matplotlib

matplotlib.use("Agg")  # files only, no display

import matplotlib.pyplot as plt  # noqa: E402
import pandas  # noqa: E402

import zor  # noqa: E402

KIND_COLOURS = {"Exchange": "tab:blue", "Compute": "tab:orange",
                "Synchronization": "tab:green", "Idle": "tab:gray"}


def cycles_by_tile_and_kind(summary: zor.ReportSummary) -> pandas.DataFrame:
    """Total cycles, a row per tile and a column per step kind."""
    table = summary.tiles.pivot_table(index="tile", columns="kind", values="total",
                                      aggfunc="sum", observed=False, fill_value=0)
    return table.reindex(columns=list(zor.STEP_KIND_NAMES), fill_value=0)


def plot_tiles(ax: Any, summary: zor.ReportSummary) -> None:
    # A stacked area rather than a bar per tile stays readable at a full processor's 1,472 tiles.
    table = cycles_by_tile_and_kind(summary)
    ax.stackplot(table.index.to_numpy(), *(table[kind].to_numpy() for kind in table.columns),
                 labels=list(table.columns), colors=[KIND_COLOURS[k] for k in table.columns],
                 linewidth=0)
    ax.set_xlim(table.index.min(), max(table.index.max(), table.index.min() + 1))
    ax.set_xlabel("physical tile")
    ax.set_ylabel("cycles")
    ax.set_title(f"Cycles per tile by step kind ({len(table)} tiles)")
    ax.legend(loc="upper right", fontsize="small")


def plot_bars(ax: Any, values: pandas.Series, title: str, xlabel: str, signed: bool) -> None:
    shown = values.iloc[::-1]  # largest at the top
    colours: Any = [("tab:red" if v > 0 else "tab:green") for v in shown] if signed else "tab:purple"
    ax.barh([str(name) for name in shown.index], shown.to_numpy(), color=colours)
    ax.set_title(title)
    ax.set_xlabel(xlabel)
    ax.tick_params(axis="y", labelsize="small")


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("report", help="a cycle profile report (.zprof)")
    parser.add_argument("output", help="the PNG to write")
    parser.add_argument("--compare", metavar="OTHER", help="a second report to compare with")
    parser.add_argument("--top", type=int, default=15, help="kernels shown (default 15)")
    args = parser.parse_args(argv)

    # The figures are the library's, as `zorpkg report` and `zorpkg diff` print them.
    report = zor.read_report(args.report)
    summary = zor.summarise(report)
    other = zor.read_report(args.compare) if args.compare else None

    panels = 3 if other is not None else 2
    figure, axes = plt.subplots(panels, 1, figsize=(12, 5 + 4 * (panels - 1)),
                                gridspec_kw={"height_ratios": [3] + [2] * (panels - 1)})
    plot_tiles(axes[0], summary)
    totals = summary.kernels["total"]
    plot_bars(axes[1], totals.head(args.top),
              f"Top {min(args.top, len(totals))} kernels by total cycles", "cycles", signed=False)
    if other is not None:
        largest = zor.compare(report, other).kernels["cycles"].head(args.top)
        plot_bars(axes[2], largest,
                  f"Largest changes per kernel ({os.path.basename(args.compare)} minus "
                  f"{os.path.basename(args.report)})",
                  "cycles (red: slower, green: faster)", signed=True)
    figure.tight_layout()
    figure.savefig(args.output, dpi=100)
    plt.close(figure)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
