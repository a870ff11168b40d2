#!/usr/bin/python3
"""Plots the supersteps of a bulk-synchronous run: load balance per superstep, each tile's work as
a share of the superstep's straggler as a heatmap, and the tiles that straggled most.

    PYTHONPATH=build/release/python /usr/bin/python3 examples/superstep_plots.py \\
        run.zprof supersteps.png [--top 15]

A generated run to try it on: zor.bulk_synchronous_run(tiles=1472, supersteps=400).write(path).
"""

from __future__ import annotations

import argparse
import math
import sys
from typing import Any

import matplotlib

matplotlib.use("Agg")  # files only, no display

import matplotlib.pyplot as plt  # noqa: E402
import numpy  # noqa: E402
import numpy.typing  # noqa: E402

import zor  # noqa: E402

Matrix = numpy.typing.NDArray[numpy.float64]

# At most this many cells of the heatmap, about one a pixel: larger runs are shown in blocks.
HEATMAP_ROWS = 400
HEATMAP_COLUMNS = 1000


def work_by_tile(samples: numpy.typing.NDArray[numpy.void], count: int) -> Matrix:
    """Each tile's work in each of the first `count` supersteps, a row per tile that holds samples
    (in report order) and a column per superstep, as the library counts it: the cycles of a
    superstep's samples other than its Synchronization sample. Vectorised over the samples."""
    first = samples["index"] == 0  # a tile's samples start at index 0
    tiles = int(numpy.count_nonzero(first))
    if tiles == 0 or count == 0:
        return numpy.zeros((tiles, count))
    tile = numpy.cumsum(first) - 1
    is_sync = samples["kind"] == int(zor.StepKind.Synchronization)
    # The Synchronization samples before a sample on its own tile give its superstep; samples
    # after a tile's last one (its tail) and supersteps past `count` are left out.
    before = numpy.cumsum(is_sync) - is_sync
    superstep = before - before[first][tile]
    work = ~is_sync & (superstep < count)
    cells = tile[work] * count + superstep[work]
    totals = numpy.bincount(cells, weights=samples["cycles"][work], minlength=tiles * count)
    return numpy.asarray(totals, dtype=numpy.float64).reshape(tiles, count)


def block_max(values: Matrix, rows: int, columns: int) -> tuple[Matrix, int, int]:
    """`values` in blocks of whole rows and columns, each the largest value in it, so that at most
    `rows` x `columns` remain and a single straggler still shows; with the block sizes."""
    row_block = max(1, math.ceil(values.shape[0] / rows))
    column_block = max(1, math.ceil(values.shape[1] / columns))
    padded = numpy.zeros((math.ceil(values.shape[0] / row_block) * row_block,
                          math.ceil(values.shape[1] / column_block) * column_block))
    padded[:values.shape[0], :values.shape[1]] = values
    blocks = padded.reshape(padded.shape[0] // row_block, row_block,
                            padded.shape[1] // column_block, column_block)
    return blocks.max(axis=(1, 3)), row_block, column_block


def plot_load_balance(ax: Any, steps: zor.SuperstepAnalysis) -> None:
    frame = steps.by_superstep
    ax.plot(frame["superstep"].to_numpy(), frame["load_balance"].to_numpy(), color="tab:blue",
            linewidth=0.8, label="superstep")
    ax.axhline(steps.load_balance, color="tab:red", linestyle="--", linewidth=1,
               label=f"run: {steps.load_balance:.1%}")
    ax.set_xlim(0, max(steps.count - 1, 1))
    ax.set_ylim(0, 1.05)
    ax.set_xlabel("superstep")
    ax.set_ylabel("mean work / max work")
    recoverable = steps.recoverable / steps.critical_path if steps.critical_path else 0.0
    ax.set_title(f"Load balance per superstep ({steps.count:,} supersteps of {steps.tiles:,} tiles;"
                 f" critical path {steps.critical_path:,} cycles, {recoverable:.1%} recoverable)")
    ax.legend(loc="lower right", fontsize="small")


def plot_heatmap(figure: Any, ax: Any, steps: zor.SuperstepAnalysis,
                 samples: numpy.typing.NDArray[numpy.void]) -> None:
    work = work_by_tile(samples, steps.count)
    max_work = work.max(axis=0, initial=0.0)
    share = work / numpy.where(max_work == 0, 1.0, max_work)
    shown, row_block, column_block = block_max(share, HEATMAP_ROWS, HEATMAP_COLUMNS)
    # One cell a block, placed at the tiles and supersteps it covers; tile 0 at the top.
    image = ax.imshow(shown, aspect="auto", interpolation="nearest", cmap="magma", vmin=0, vmax=1,
                      extent=(0, shown.shape[1] * column_block, shown.shape[0] * row_block, 0))
    ax.set_xlim(0, steps.count)
    ax.set_ylim(steps.tiles, 0)
    ax.set_xlabel("superstep")
    ax.set_ylabel("tile (report order)")
    blocks = []
    if row_block > 1:
        blocks.append(f"{row_block} tiles")
    if column_block > 1:
        blocks.append(f"{column_block} supersteps")
    ax.set_title("Work as a share of the superstep's straggler (1 = the straggler)"
                 + (f"; a cell is the largest of {' x '.join(blocks)}" if blocks else ""))
    figure.colorbar(image, ax=ax, label="work / max work", pad=0.01)


def plot_stragglers(ax: Any, steps: zor.SuperstepAnalysis, top: int) -> None:
    shown = steps.stragglers.head(top).iloc[::-1]  # the most at the top
    bars = ax.barh([f"tile {tile}" for tile in shown["tile"]], shown["supersteps"].to_numpy(),
                   color="tab:purple")
    ax.bar_label(bars, labels=[f"{excess:,} cycles excess" for excess in shown["excess_cycles"]],
                 padding=3, fontsize="small")
    ax.set_xlim(0, shown["supersteps"].max() * 1.3)
    ax.set_xlabel("supersteps as the straggler")
    ax.set_title(f"Top {len(shown)} of {len(steps.stragglers):,} straggling tiles (excess: what "
                 "speeding up that tile alone wins)")
    ax.tick_params(axis="y", labelsize="small")


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("report", help="a cycle profile report (.zprof)")
    parser.add_argument("output", help="the PNG to write")
    parser.add_argument("--top", type=int, default=15, help="straggling tiles shown (default 15)")
    args = parser.parse_args(argv)

    # The figures are the library's; only the heatmap's cells are counted here, from the samples.
    report = zor.open_report(args.report)
    steps = zor.supersteps(report)
    if steps.count == 0:
        figure, ax = plt.subplots(figsize=(12, 3))
        ax.axis("off")
        ax.text(0.5, 0.5, f"{args.report}: no synchronisation, so no supersteps",
                ha="center", va="center")
    else:
        figure, axes = plt.subplots(3, 1, figsize=(12, 14),
                                    gridspec_kw={"height_ratios": [2, 4, 2]})
        plot_load_balance(axes[0], steps)
        plot_heatmap(figure, axes[1], steps, report.samples())
        plot_stragglers(axes[2], steps, args.top)
    figure.tight_layout()
    figure.savefig(args.output, dpi=100)
    plt.close(figure)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
