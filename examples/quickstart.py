#!/usr/bin/python3
"""A first session with zor: read a package, look at its tiles, change one, build a profile
report of a run, look at its samples and summaries.

    PYTHONPATH=build/release/python /usr/bin/python3 examples/quickstart.py \\
        build/release/demo/sample.zpkg build/release/demo/sample.zpkg.run
"""

from __future__ import annotations

import copy
import sys

import numpy

import zor


def main(package_path: str, run_output_path: str) -> int:
    app = zor.read(package_path)  # read and validated
    print(app)
    for tile in app.tiles:
        sizes = [len(segment.data) for segment in tile.segments]
        print(f"tile {tile.physical_tile}: entry 0x{tile.entry_point:x}, segment bytes {sizes}")

    # The lists are the package's own: this changes the package, and the write validates it.
    changed = copy.deepcopy(app)
    changed.tiles[0].segments[0].data[0] = 0xFF
    assert zor.read(changed.write()).tiles[0].segments[0].data[0] == 0xFF

    # In place: arrays over the mapped file, no copy of the package.
    view = zor.open(package_path)
    first = view.tiles[0].segments[0].data
    print("first segment:", first, "image of tile 0:", len(view.tile_image(0)), "bytes")

    report = app.profile_report(run_output_path, clock_hz=1_500_000_000)
    samples = report.samples()
    print(report, "cycles:", int(numpy.sum(samples["cycles"])))
    frame = report.to_pandas()
    print(frame.groupby("kind", observed=True)["cycles"].sum())

    # The figures of `zorpkg report` and `zorpkg diff`, computed by the library.
    summary = zor.summarise(report)
    print(summary.kernels[["count", "total", "share"]].head(5))
    print("slowest tile:", summary.imbalance["slowest_tile"])
    print(zor.compare(report, report).kernels[["cycles", "percent", "status"]].head(3))

    try:
        zor.read(b"not a package")
    except zor.PackageError as error:
        print(f"{type(error).__name__}: {error}")
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(main(sys.argv[1], sys.argv[2]))
