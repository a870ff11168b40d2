"""The keyword `threads=` of the analyses written in Python (zor._frames); the extension's own
calls take it in C++."""

from __future__ import annotations

import functools
from typing import Any, Callable

from zor import _zor


def with_threads(function: Callable[..., Any]) -> Callable[..., Any]:
    """`function` with the keyword `threads`: how many threads the library works on during the
    call, from 1 to MAX_THREADS (None: the count in force, see set_threads). The count is a scope
    of the calling thread, so it holds while the call runs without the GIL; the results are the
    same for every count."""

    @functools.wraps(function)
    def call(*args: Any, threads: int | None = None, **kwargs: Any) -> Any:
        with _zor._ThreadScope(threads):
            return function(*args, **kwargs)

    return call
