#!/usr/bin/python3
"""Plots where the tile memory of a package goes: use per tile stacked by kind against the window,
the histogram of use, the bindings with the most bytes, and with --compare the change of use per
tile against another build.

    PYTHONPATH=build/release/python /usr/bin/python3 examples/memory_plots.py \\
        model.zpkg memory.png [--compare next.zpkg] [--top 15]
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

# The bands of a tile's use, bottom to top. Slices inside segments lie within the segment bands;
# only their bytes outside every segment get a band of their own.
BANDS = {"initialised": ("segment data", "tab:blue"),
         "zero_filled": ("segment zero fill", "lightsteelblue"),
         "input_outside": ("inputs outside segments", "tab:green"),
         "output_outside": ("outputs outside segments", "tab:orange"),
         "weight_outside": ("weights outside segments", "tab:purple")}
KIND_COLOURS = {"input": "tab:green", "output": "tab:orange", "weight": "tab:purple"}


def plot_tiles(ax: Any, memory: zor.MemoryMap) -> None:
    # A stacked area rather than a bar per tile stays readable at a full processor's 1,472 tiles.
    tiles = memory.tiles.sort_index()
    x = tiles.index.to_numpy()
    ax.stackplot(x, *(tiles[column].to_numpy() for column in BANDS),
                 labels=[label for label, _ in BANDS.values()],
                 colors=[colour for _, colour in BANDS.values()], linewidth=0)
    ax.plot(x, tiles["used"].to_numpy(), color="black", linewidth=0.4, alpha=0.7,
            label="used (the union, regions and overlaps counted once)")
    window = memory.window_end - memory.window_start
    ax.axhline(window, color="tab:red", linestyle="--", linewidth=1, label=f"window ({window:,} bytes)")
    ax.set_xlim(x.min(), max(x.max(), x.min() + 1))
    ax.set_ylim(0, window * 1.3)  # room for the legend above the window
    ax.set_xlabel("physical tile")
    ax.set_ylabel("bytes")
    fullest = memory.tiles.iloc[0]
    ax.set_title(f"Memory per tile ({len(tiles)} tiles); fullest tile {memory.tiles.index[0]}, "
                 f"{int(fullest['free']):,} bytes free")
    ax.legend(loc="upper right", fontsize="small", ncol=2)


def plot_histogram(ax: Any, memory: zor.MemoryMap) -> None:
    labels = [f"{10 * i}-{10 * i + 10}%" for i in range(10)]
    ax.bar(labels, memory.histogram, color="tab:blue")
    ax.set_title("Tiles by use of the window")
    ax.set_ylabel("tiles")
    ax.tick_params(axis="x", labelsize="small")


def plot_bindings(ax: Any, memory: zor.MemoryMap, top: int) -> None:
    shown = memory.bindings.head(top).iloc[::-1]  # largest at the top
    ax.barh([str(name) for name in shown.index], shown["bytes"].to_numpy(),
            color=[KIND_COLOURS[str(kind)] for kind in shown["kind"]])
    ax.set_title(f"Top {len(shown)} bindings by bytes over all tiles (colour: kind)")
    ax.set_xlabel("bytes")
    ax.tick_params(axis="y", labelsize="small")


def plot_change(ax: Any, change: zor.MemoryComparison, base: str, other: str) -> None:
    tiles = change.tiles.sort_index()
    x = tiles.index.to_numpy()
    delta = tiles["change"].to_numpy()
    # A bar of one tile's width per tile: a change on a single tile among 1,472 stays visible.
    for sign, colour, label in ((1, "tab:red", "grew"), (-1, "tab:green", "shrank")):
        chosen = delta * sign > 0
        ax.bar(x[chosen], delta[chosen], width=1.0, color=colour, linewidth=0, label=label)
    ax.axhline(0, color="black", linewidth=0.5)
    ax.set_xlim(x.min(), max(x.max(), x.min() + 1))
    ax.set_xlabel("physical tile")
    ax.set_ylabel("bytes")
    ax.set_title(f"Change of use per tile ({other} minus {base}); headroom of the fullest tile "
                 f"{change.base_fullest['free']:,} -> {change.next_fullest['free']:,} bytes")
    ax.legend(loc="upper right", fontsize="small")


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("package", help="an application package (.zpkg)")
    parser.add_argument("output", help="the PNG to write")
    parser.add_argument("--compare", metavar="OTHER", help="another build of it to compare with")
    parser.add_argument("--top", type=int, default=15, help="bindings shown (default 15)")
    args = parser.parse_args(argv)

    # The figures are the library's, as `zorpkg memory` prints them; opening maps the file and
    # the map reads no segment data.
    package = zor.open(args.package)
    memory = zor.memory_map(package)
    other = zor.open(args.compare) if args.compare else None

    panels = 3 if other is None else 4
    figure = plt.figure(figsize=(13, 4 + 3.5 * (panels - 1)))
    grid = figure.add_gridspec(panels - 1, 2, height_ratios=[3] + [2] * (panels - 2))
    plot_tiles(figure.add_subplot(grid[0, :]), memory)
    plot_histogram(figure.add_subplot(grid[1, 0]), memory)
    plot_bindings(figure.add_subplot(grid[1, 1]), memory, args.top)
    if other is not None:
        plot_change(figure.add_subplot(grid[2, :]), zor.compare_memory(package, other),
                    os.path.basename(args.package), os.path.basename(args.compare))
    figure.tight_layout()
    figure.savefig(args.output, dpi=100)
    plt.close(figure)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
