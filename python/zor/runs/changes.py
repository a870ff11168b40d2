"""Change points in a series of results: E-divisive means with Student's t-test.

The method is E-divisive means (Matteson and James, "A Nonparametric Approach for Multiple Change
Point Analysis of Multivariate Data", Journal of the American Statistical Association 109, 2014),
as applied to performance results of continuous integration by Daly et al. ("The Use of Change
Point Detection to Identify Software Performance Regressions in a Continuous Integration System",
ICPE 2020), with the significance of each change point judged by Student's t-test in place of
random permutations, as Hunter does (Fleming et al., "Hunter: Using Change Point Detection to
Hunt for Performance Regressions", ICPE 2023). So the same series always gives the same change
points.

1. Candidates: the series is cut into windows of `window` results, each half overlapping the
   next; in each window, the split that maximises the E-divisive statistic (alpha = 1, at least
   three results on each side) is a candidate.
2. Each candidate is tested against its neighbours: the results since the candidate before it
   against those up to the candidate after it, by Student's t-test (two-sided, pooled
   variance). A candidate fails when its p-value is not below
   `max_p`, or when the means of the two sides differ by less than `min_change` of the mean
   before. In each round, every failing candidate that is weaker than both its neighbours
   among the failing ones (larger p-value, then smaller change, then the earlier one) is
   dropped, and the rest are tested again, until none fails.
3. The newest result, which no window can split off, is tested on its own against the results
   since the last change point of the series before it (a prediction interval: Student's t with
   n - 1 degrees of freedom), with the same limits. When it stands out, it is a change point of
   its own and the others are those of the series before it; otherwise they are those of the
   whole series. (The series before it is analysed apart only when the whole series has a change
   point among its last 2 x MIN_SIDE results; further back, one result moves none.) So a nightly
   gate sees a regression the night it lands.

Each change point names the first result after the change, the means before and after (over the
results between its neighbouring change points), the relative change and its p-value.
"""

from __future__ import annotations

import math
from dataclasses import dataclass
from typing import Any, Sequence

import numpy as np
import numpy.typing as npt

Series = npt.NDArray[np.float64]

DEFAULT_MIN_CHANGE = 0.01
DEFAULT_MAX_P = 0.001
DEFAULT_WINDOW = 30
# The fewest results on each side of a change point: two results that stray together are noise.
MIN_SIDE = 3


@dataclass(frozen=True)
class ChangePoint:
    """A change in a series: `index` is the first result after it; the means are those of the
    results from `start` to index - 1 and from index to `end` - 1, between its neighbours."""

    index: int
    start: int
    end: int
    mean_before: float
    mean_after: float
    change: float  # (mean_after - mean_before) / |mean_before|; +-1 from 0, 0 from 0 to 0
    p_value: float


def _student_cdf(freedom: Any, t: Any) -> Any:
    """Student's t distribution's cumulative probability at `t` (SciPy's, imported when first
    needed: an indexing client never needs it, and it weighs some 40 MiB)."""
    from scipy import special

    return special.stdtr(freedom, t)


def relative_change(before: float, after: float) -> float:
    if before == 0:
        return 0.0 if after == 0 else math.copysign(1.0, after)
    return (after - before) / abs(before)


def change_points(values: Sequence[float] | Series, *, min_change: float = DEFAULT_MIN_CHANGE,
                  max_p: float = DEFAULT_MAX_P, window: int = DEFAULT_WINDOW) -> list[ChangePoint]:
    """The change points of `values` (in time order), earliest first."""
    if not 0 <= min_change:
        raise ValueError(f"min_change must be 0 or more, not {min_change!r}")
    if not 0 < max_p <= 1:
        raise ValueError(f"max_p must be above 0 and at most 1, not {max_p!r}")
    if window < 2 * MIN_SIDE:
        raise ValueError(f"window must be {2 * MIN_SIDE} or more, not {window!r}")
    x = np.asarray(values, dtype=np.float64)
    if x.ndim != 1 or not np.all(np.isfinite(x)):
        raise ValueError("values must be a series of finite numbers")
    kept = _eliminate(x, _candidates(x, window), min_change, max_p)
    if len(x) > 1 and kept and kept[-1] > len(x) - 2 * MIN_SIDE:
        # A change this close to the end may be the newest result's doing: find the change
        # points of the series before it.
        history = x[:-1]
        before = _eliminate(history, _candidates(history, window), min_change, max_p)
    else:
        history, before = x[:-1], kept
    newest = _newest(x, before[-1] if before else 0, min_change, max_p) if len(x) > 1 else None
    if newest:
        return [*(_point(history, before, i) for i in range(len(before))), newest]
    return [_point(x, kept, i) for i in range(len(kept))]


def _candidates(x: Series, window: int) -> list[int]:
    """The best E-divisive split of each half-overlapping window."""
    n = len(x)
    w = min(window, n)
    if w < 2 * MIN_SIDE:
        return []
    step = max(w // 2, 1)
    starts = list(range(0, n - w + 1, step))
    if starts[-1] != n - w:
        starts.append(n - w)
    windows = np.stack([x[s:s + w] for s in starts])
    distances = np.abs(windows[:, :, None] - windows[:, None, :])
    # Sums of distances over the first tau results of a window, among themselves (each pair
    # once) and against the whole window.
    earlier = np.tril(distances, -1).sum(axis=2)
    among = np.concatenate((np.zeros((len(starts), 1)), earlier.cumsum(axis=1)), axis=1)
    against = np.concatenate((np.zeros((len(starts), 1)), distances.sum(axis=2).cumsum(axis=1)),
                             axis=1)
    taus = np.arange(MIN_SIDE, w - MIN_SIDE + 1)
    if len(taus) == 0:
        return []
    left_sides, right_sides = taus.astype(np.float64), (w - taus).astype(np.float64)
    within_left = among[:, taus]
    between = against[:, taus] - 2 * within_left
    within_right = among[:, w][:, None] - within_left - between
    energy = (2 * between / (left_sides * right_sides)
              - within_left / (left_sides * (left_sides - 1) / 2)
              - within_right / (right_sides * (right_sides - 1) / 2))
    statistic = left_sides * right_sides / w * energy
    best = np.argmax(statistic, axis=1)
    found = {starts[k] + int(taus[best[k]]) for k in range(len(starts))
             if statistic[k, best[k]] > 0}
    return sorted(found)


def _student(before: Series, after: Series) -> float:
    """The two-sided p-value of Student's t-test; 1 when a side has fewer than MIN_SIDE
    results."""
    if len(before) < MIN_SIDE or len(after) < MIN_SIDE:
        return 1.0
    mean_before, mean_after = float(before.mean()), float(after.mean())
    freedom = len(before) + len(after) - 2
    pooled = (before.var(ddof=1) * (len(before) - 1) + after.var(ddof=1) * (len(after) - 1)) / freedom
    spread = pooled * (1 / len(before) + 1 / len(after))
    if spread == 0:
        return 0.0 if mean_before != mean_after else 1.0
    t = abs(mean_after - mean_before) / math.sqrt(spread)
    return float(2 * _student_cdf(freedom, -t))


def _test(x: Series, bounds: list[int], i: int) -> tuple[float, float]:
    """The p-value and relative change of change point i, between its neighbours in `bounds`."""
    before, after = x[bounds[i]:bounds[i + 1]], x[bounds[i + 1]:bounds[i + 2]]
    return _student(before, after), relative_change(float(before.mean()), float(after.mean()))


class _RunningSums:
    """Sums and sums of squares of a series less its mean (which keeps the squares exact
    enough), from which any segment's mean and spread come at once."""

    def __init__(self, x: Series) -> None:
        self.offset = float(x.mean()) if len(x) else 0.0
        centred = x - self.offset
        self.sums: Series = np.concatenate((np.zeros(1), np.cumsum(centred)))
        self.squares: Series = np.concatenate((np.zeros(1), np.cumsum(centred * centred)))
        self.length = len(x)

    def tests(self, kept: list[int]) -> tuple[Series, Series]:
        """The p-values and relative changes of every change point in `kept`."""
        bounds = np.array([0, *kept, self.length])
        lengths = np.diff(bounds).astype(np.float64)
        totals = np.diff(self.sums[bounds])
        means = totals / lengths
        before, after = means[:-1], means[1:]
        with np.errstate(divide="ignore", invalid="ignore"):
            deviations = np.maximum(np.diff(self.squares[bounds]) - totals * means, 0)
            freedom = lengths[:-1] + lengths[1:] - 2
            spread = ((deviations[:-1] + deviations[1:]) / freedom
                      * (1 / lengths[:-1] + 1 / lengths[1:]))
            t = np.abs(after - before) / np.sqrt(spread)
            p = 2 * _student_cdf(freedom, -t)
            level = self.offset + before
            changes = np.where(level == 0, np.sign(self.offset + after),
                               (after - before) / np.abs(level))
        p = np.where(spread > 0, p, np.where(after != before, 0.0, 1.0))
        p = np.where((lengths[:-1] < MIN_SIDE) | (lengths[1:] < MIN_SIDE), 1.0, p)
        return np.nan_to_num(p, nan=1.0), changes


def _eliminate(x: Series, candidates: list[int], min_change: float,
               max_p: float) -> list[int]:
    sums = _RunningSums(x)
    kept = list(candidates)
    while kept:
        p, changes = sums.tests(kept)
        failing = (p >= max_p) | (np.abs(changes) < min_change)
        if not failing.any():
            break
        # Weaker: a larger p-value, then a smaller change; a passing candidate blocks none.
        weakness = [(p_i, -abs(c_i)) if fails else (-math.inf, -math.inf)
                    for p_i, c_i, fails in zip(p.tolist(), changes.tolist(), failing.tolist())]
        dropped = {i for i in np.flatnonzero(failing).tolist()
                   if (i == 0 or weakness[i] > weakness[i - 1])
                   and (i + 1 == len(kept) or weakness[i] >= weakness[i + 1])}
        kept = [c for i, c in enumerate(kept) if i not in dropped]
    return kept


def _point(x: Series, kept: list[int], i: int) -> ChangePoint:
    bounds = [0, *kept, len(x)]
    before, after = x[bounds[i]:bounds[i + 1]], x[bounds[i + 1]:bounds[i + 2]]
    p, change = _test(x, bounds, i)
    return ChangePoint(index=kept[i], start=bounds[i], end=bounds[i + 2],
                       mean_before=float(before.mean()),
                       mean_after=float(after.mean()), change=change, p_value=p)


def _newest(x: Series, since: int, min_change: float, max_p: float) -> ChangePoint | None:
    """The newest result as a change point of its own, when it lies outside the prediction
    interval of the results since the last change point."""
    before, newest = x[since:-1], float(x[-1]) if len(x) else 0.0
    if len(before) < MIN_SIDE:
        return None
    mean, deviation = float(before.mean()), float(before.std(ddof=1))
    spread = deviation * math.sqrt(1 + 1 / len(before))
    if spread == 0:
        p = 0.0 if newest != mean else 1.0
    else:
        p = float(2 * _student_cdf(len(before) - 1, -abs(newest - mean) / spread))
    change = relative_change(mean, newest)
    if p >= max_p or abs(change) < min_change:
        return None
    return ChangePoint(index=len(x) - 1, start=since, end=len(x), mean_before=mean, mean_after=newest, change=change,
                       p_value=p)
