"""The GIL is released while the library works: other threads run during a long read."""

from __future__ import annotations

import threading
import time

import zor
from conftest import package_of


def ticks_during_read(data: bytes) -> bool:
    """Whether another thread ran Python code in the middle of one zor.read of `data`."""
    ticks: list[float] = []
    stop = threading.Event()

    def tick() -> None:
        while not stop.is_set():
            ticks.append(time.perf_counter())

    ticker = threading.Thread(target=tick)
    ticker.start()
    time.sleep(0.01)
    entered = time.perf_counter()
    zor.read(data)
    left = time.perf_counter()
    stop.set()
    ticker.join()
    # Only the middle of the call: holding the GIL, the read could still let the ticker run just
    # after entry or just before exit, but never in between.
    margin = (left - entered) * 0.3
    return any(entered + margin < t < left - margin for t in ticks)


def test_reading_releases_the_gil() -> None:
    data = package_of(tiles=96, segment_bytes=600_000).write()
    # A busy machine may keep the ticker off the processors for a whole read; one read in which
    # it ran suffices, and a read holding the GIL never lets it run.
    assert any(ticks_during_read(data) for _ in range(5))


def test_two_threads_read_at_once() -> None:
    data = package_of(tiles=8, segment_bytes=1 << 16).write()
    results: list[zor.Application] = []
    threads = [threading.Thread(target=lambda: results.append(zor.read(data))) for _ in range(2)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert len(results) == 2 and results[0] == results[1]
