"""threads= and zor.set_threads: the same results on every thread count, and bad counts refused."""

from __future__ import annotations

import dataclasses
from typing import Any, Callable

import pandas
import pytest

import zor
from conftest import package_of


def same(a: Any, b: Any) -> bool:
    """Equal, field by field for the dataclasses of zor whose fields are DataFrames."""
    if dataclasses.is_dataclass(a):
        return all(same(getattr(a, f.name), getattr(b, f.name)) for f in dataclasses.fields(a))
    if isinstance(a, pandas.DataFrame):
        return bool(a.equals(b))
    return bool(a == b)


RUN = zor.bulk_synchronous_run(tiles=24, supersteps=6)
PACKAGE = package_of(tiles=12, segment_bytes=256)

CALLS: list[tuple[str, Callable[[int | None], Any]]] = [
    ("summarise", lambda n: zor.summarise(RUN, threads=n)),
    ("summarise a view", lambda n: zor.summarise(zor.open_report(RUN.write(), threads=n),
                                                 threads=n)),
    ("compare", lambda n: zor.compare(RUN, RUN, threads=n)),
    ("supersteps", lambda n: zor.supersteps(RUN, threads=n)),
    ("perfetto trace", lambda n: RUN.write_trace(format="perfetto", threads=n)),
    ("json trace", lambda n: RUN.write_trace(format="json", align="sync", threads=n)),
    ("read_report", lambda n: zor.read_report(RUN.write(threads=n), threads=n)),
    ("memory_map", lambda n: zor.memory_map(zor.open(PACKAGE.write(), threads=n), threads=n)),
    ("read", lambda n: zor.read(PACKAGE.write(), threads=n)),
]


@pytest.mark.parametrize("name,call", CALLS, ids=[name for name, _ in CALLS])
def test_every_thread_count_gives_the_same_result(name: str,
                                                  call: Callable[[int | None], Any]) -> None:
    one = call(1)
    for threads in (2, 7, None):
        assert same(call(threads), one), threads


def test_bad_counts_are_refused() -> None:
    for bad in (0, -1, zor.MAX_THREADS + 1):
        with pytest.raises(ValueError, match="malformed thread count"):
            zor.summarise(RUN, threads=bad)
        with pytest.raises(ValueError, match="malformed thread count"):
            zor.set_threads(bad)
        with pytest.raises(ValueError, match="malformed thread count"):
            RUN.write_trace(format="json", threads=bad)
    with pytest.raises(TypeError):
        zor.open(PACKAGE.write(), threads=2.0)  # type: ignore[arg-type]


def test_set_threads_sets_the_process_count_until_none_restores_the_default() -> None:
    default = zor.thread_count()
    try:
        zor.set_threads(3)
        assert zor.thread_count() == 3
        assert same(zor.summarise(RUN), zor.summarise(RUN, threads=1))
    finally:
        zor.set_threads(None)
    assert zor.thread_count() == default
