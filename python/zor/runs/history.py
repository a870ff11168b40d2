"""Generated histories of many runs, for tests, benchmarks and trying the index: each model is a
bulk-synchronous run of a fixed shape (zor.bulk_synchronous_run with the model's seed), run after
run with noise and with planted steps whose figures are recorded.

- Noise: each run's cycles are multiplied by a factor drawn uniformly from 1 - noise to 1 + noise
  (deterministic: the draw is seeded by the history's seed, the model and the run).
- A kernel step: compute kernel i ("compute/kernel_i") takes `percent` more cycles from run `at`
  of its model on.
- Stragglers: one tile a superstep, drawn at random, works `straggle` cycles more in
  zor.STRAGGLER_KERNEL (the generator's planted straggler; 0 plants none), so that the straggler
  of each superstep stays the same from run to run. A straggler step adds its `straggle` cycles
  from run `at` on: with `straggle=0` for the history, a straggler that appears.

Commits are "c00000", "c00001", ... in each model's order, runs a day apart.
"""

from __future__ import annotations

import csv
import datetime
import pathlib
import random
from dataclasses import dataclass, field
from typing import Sequence

import zor
from zor.runs._database import PathArg
from zor.runs._index import iso_time


@dataclass(frozen=True)
class Step:
    """A change planted in `model` from its run `at` (0 for the first) on: compute kernel
    `kernel` `percent` slower, and the planted straggler `straggle` cycles slower."""

    model: str
    at: int
    kernel: int | None = None
    percent: float = 0.0
    straggle: int = 0


@dataclass(frozen=True)
class PlantedRun:
    """One generated run and what was planted in it."""

    model: str
    index: int
    commit: str
    time: str  # ISO 8601, UTC
    path: str
    scale: float  # the noise: every cycle count multiplied by it
    kernel_scales: tuple[float, ...]  # each compute kernel's factor from the steps
    straggle: int  # the planted straggler's extra cycles, 0 for none


@dataclass
class GeneratedHistory:
    folder: pathlib.Path
    manifest: pathlib.Path
    runs: list[PlantedRun] = field(default_factory=list)
    steps: tuple[Step, ...] = ()


def _commit(index: int) -> str:
    return f"c{index:05d}"


def kernel_name(kernel: int) -> str:
    """The name of the generator's compute kernel `kernel`."""
    return f"compute/kernel_{kernel}"


def generate_history(folder: PathArg, *, models: Sequence[str] = ("model-a",), runs: int = 200,
                     noise: float = 0.005, steps: Sequence[Step] = (), tiles: int = 16,
                     supersteps: int = 20, kernels: int = 8, straggle: int = 6000, seed: int = 1,
                     start: datetime.datetime = datetime.datetime(2026, 1, 1,
                                                                  tzinfo=datetime.timezone.utc),
                     ) -> GeneratedHistory:
    """Writes `runs` reports of each model to folder/MODEL/run-NNNNN.zprof and a manifest that
    names them (folder/manifest.csv, with a label "generated"), and returns what was planted."""
    if not 0 <= noise < 1:
        raise ValueError(f"noise must be from 0 to below 1, not {noise!r}")
    folder = pathlib.Path(folder)
    history = GeneratedHistory(folder=folder, manifest=folder / "manifest.csv", steps=tuple(steps))
    for number, model in enumerate(models):
        (folder / model).mkdir(parents=True, exist_ok=True)
        for index in range(runs):
            draw = random.Random(f"{seed}/{model}/{index}")
            scale = 1 + draw.uniform(-noise, noise)
            kernel_scales = [1.0] * kernels
            extra = straggle
            for step in steps:
                if step.model != model or index < step.at:
                    continue
                if step.kernel is not None:
                    kernel_scales[step.kernel] *= 1 + step.percent / 100
                extra += step.straggle
            report = zor.bulk_synchronous_run(
                tiles=tiles, supersteps=supersteps, kernels=kernels, straggle=extra,
                seed=seed * 1000 + number, scale=scale, kernel_scales=kernel_scales)
            path = folder / model / f"run-{index:05d}.zprof"
            report.write(path)
            moment = start + datetime.timedelta(days=index)
            history.runs.append(PlantedRun(
                model=model, index=index, commit=_commit(index),
                time=iso_time(moment), path=str(path.absolute()),
                scale=scale, kernel_scales=tuple(kernel_scales), straggle=extra))
    with open(history.manifest, "w", newline="", encoding="utf-8") as file:
        writer = csv.writer(file)
        writer.writerow(["path", "model", "commit", "time", "generated"])
        for run in history.runs:
            writer.writerow([pathlib.Path(run.path).relative_to(folder.absolute()), run.model,
                             run.commit, run.time, "yes"])
    return history
