"""Change points of series whose steps are known: found where they are, in order, never in noise
alone, and the same on every call."""

from __future__ import annotations

import random

import numpy as np
import pytest

from zor.runs.changes import change_points


def noisy(count: int, noise: float, seed: int, steps: dict[int, float] | None = None) -> list[float]:
    """`count` results around 1e6, each off by up to `noise` (uniform); from index i on, the level
    is multiplied by steps[i]."""
    draw = random.Random(seed)
    level, values = 1e6, []
    for i in range(count):
        level *= (steps or {}).get(i, 1.0)
        values.append(level * (1 + draw.uniform(-noise, noise)))
    return values


CASES = [
    # name, series, expected (index, sign of the change)
    ("step up", noisy(200, 0.005, 1, {120: 1.02}), [(120, 1)]),
    ("up then down", noisy(300, 0.005, 2, {100: 1.03, 200: 1 / 1.03}), [(100, 1), (200, -1)]),
    ("noise only", noisy(500, 0.005, 3), []),
    ("below the smallest change", noisy(200, 0.001, 4, {100: 1.005}), []),
    ("constant", [5.0] * 50, []),
    ("constant with a step", [5.0] * 30 + [6.0] * 30, [(30, 1)]),
    ("newest run stands out", noisy(60, 0.005, 5, {59: 1.05}), [(59, 1)]),
    ("too short to split", [1.0, 2.0, 3.0], []),
    ("empty", [], []),
]


@pytest.mark.parametrize("name, series, expected", CASES, ids=[c[0] for c in CASES])
def test_change_points_of_known_series(name: str, series: list[float],
                                       expected: list[tuple[int, int]]) -> None:
    found = change_points(series)
    assert [(p.index, 1 if p.change > 0 else -1) for p in found] == expected
    assert change_points(series) == found  # deterministic
    for point in found:
        assert point.p_value < 0.001
        before = np.mean(series[point.start:point.index])
        after = np.mean(series[point.index:point.end])
        assert point.mean_before == pytest.approx(before)
        assert point.mean_after == pytest.approx(after)
        assert point.change == pytest.approx((after - before) / before)


def test_limits_decide_what_is_reported() -> None:
    series = noisy(200, 0.002, 6, {100: 1.006})
    assert change_points(series) == []  # 0.6% is below the default 1%
    assert [p.index for p in change_points(series, min_change=0.005)] == [100]
    assert change_points(series, min_change=0.005, max_p=1e-300) == []


@pytest.mark.parametrize("arguments", [{"min_change": -0.1}, {"max_p": 0}, {"max_p": 2},
                                       {"window": 3}])
def test_bad_limits_are_refused(arguments: dict[str, float]) -> None:
    with pytest.raises(ValueError):
        change_points([1.0] * 10, **arguments)  # type: ignore[arg-type]


def test_values_must_be_finite() -> None:
    with pytest.raises(ValueError, match="finite"):
        change_points([1.0, float("nan"), 2.0])
