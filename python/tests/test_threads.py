"""The GIL is released while the library works: other threads run during a long read or open."""

from __future__ import annotations

import threading
import time
from typing import Callable

import zor
from conftest import package_of


def longest_gap_share(call: Callable[[], object]) -> float:
    """The longest stretch of one `call()` in which another thread ran no Python code, as a share
    of the whole call.

    A call that holds the GIL keeps the other thread out for all of itself, so its share is close
    to 1 however the threads are scheduled around it; a call that releases the GIL leaves gaps no
    longer than the scheduler's time slices."""
    ticks: list[float] = []
    stop = threading.Event()

    def tick() -> None:
        while not stop.is_set():
            ticks.append(time.perf_counter())

    ticker = threading.Thread(target=tick)
    ticker.start()
    time.sleep(0.01)
    entered = time.perf_counter()
    call()
    left = time.perf_counter()
    stop.set()
    ticker.join()
    inside = [entered] + [t for t in ticks if entered < t < left] + [left]
    return max(later - earlier for earlier, later in zip(inside, inside[1:])) / (left - entered)


def many_small_records(tiles: int, segments: int) -> bytes:
    """A valid package of `tiles` tiles with `segments` small segments each: slow to open, though
    it holds little data."""
    base = zor.Target.Zor21.tile_memory().start
    package = zor.Application.create()
    for tile in range(tiles):
        package.tiles.append(zor.TileImage(physical_tile=tile, entry_point=base, segments=[
            zor.Segment(address=base + 16 * i, memory_size=16, data=b"\x01" * 16, flags=5)
            for i in range(segments)]))
    return package.write()


def releases_the_gil(call: Callable[[], object]) -> bool:
    # A busy machine may keep the ticker off the processors for much of a call; one call in which
    # it kept running suffices, and a call holding the GIL never lets it run in between.
    return min(longest_gap_share(call) for _ in range(5)) < 0.5


def test_reading_releases_the_gil() -> None:
    data = package_of(tiles=96, segment_bytes=600_000).write()
    assert releases_the_gil(lambda: zor.read(data))


def test_opening_releases_the_gil() -> None:
    data = many_small_records(tiles=1000, segments=60)
    assert releases_the_gil(lambda: zor.open(data))


def test_superstep_analysis_and_generated_runs_release_the_gil() -> None:
    run = zor.bulk_synchronous_run(tiles=512, supersteps=100)
    assert releases_the_gil(lambda: zor.supersteps(run))
    assert releases_the_gil(lambda: zor.compare_supersteps(run, run))
    assert releases_the_gil(lambda: zor.bulk_synchronous_run(tiles=512, supersteps=20))


def test_two_threads_read_at_once() -> None:
    data = package_of(tiles=8, segment_bytes=1 << 16).write()
    results: list[zor.Application] = []
    threads = [threading.Thread(target=lambda: results.append(zor.read(data))) for _ in range(2)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert len(results) == 2 and results[0] == results[1]
