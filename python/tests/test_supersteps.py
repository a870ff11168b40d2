"""The library's superstep analysis and comparison of runs as DataFrames, and generated runs."""

from __future__ import annotations

import dataclasses
import pathlib

import numpy
import pandas
import pytest

import zor

BY_SUPERSTEP = {"superstep": "uint64", "straggler_tile": "uint32", "max_work": "uint64",
                "mean_work": "float64", "imbalance_cycles": "uint64", "load_balance": "float64",
                "length": "uint64"}
STRAGGLERS = {"tile": "uint32", "supersteps": "uint64", "excess_cycles": "uint64"}
DELAY_COSTS = {"kernel": "object", "cycles": "float64"}
CHANGES = {"superstep": "uint64", "base_max_work": "uint64", "next_max_work": "uint64",
           "change_cycles": "int64", "base_straggler_tile": "uint32",
           "next_straggler_tile": "uint32", "base_load_balance": "float64",
           "next_load_balance": "float64", "presence": "category"}


def dtypes(frame: pandas.DataFrame) -> dict[str, str]:
    return {name: str(dtype) for name, dtype in frame.dtypes.items()}


def planted(report: zor.ProfileReport) -> pandas.DataFrame:
    """The superstep and tile of every sample of the planted straggler's kernel, from the
    samples: a tile's superstep is the number of its Synchronization samples before it."""
    frame = report.to_pandas()
    sync = (frame["kind"] == "Synchronization").astype(int)
    frame["superstep"] = sync.groupby(frame["tile"]).cumsum() - sync
    found = frame.loc[frame["kernel"] == zor.STRAGGLER_KERNEL, ["superstep", "tile"]]
    return found.sort_values("superstep")


@pytest.fixture(scope="module")
def run() -> zor.ProfileReport:
    return zor.bulk_synchronous_run(tiles=12, supersteps=30, seed=7)


def test_the_planted_straggler_is_found(run: zor.ProfileReport) -> None:
    steps = zor.supersteps(run)
    assert (steps.tiles, steps.count, steps.clock_hz) == (12, 30, 1_500_000_000)
    assert steps.synchronizations.agree and steps.synchronizations.most == 30
    expected = planted(run)
    assert list(expected["superstep"]) == list(range(30))
    assert list(steps.by_superstep["superstep"]) == list(range(30))
    assert list(steps.by_superstep["straggler_tile"]) == list(expected["tile"])
    assert steps.delay_costs["kernel"].iloc[0] == zor.STRAGGLER_KERNEL
    per_tile = expected["tile"].value_counts()
    assert ({int(t): int(n) for t, n in zip(steps.stragglers["tile"], steps.stragglers["supersteps"])}
            == {int(t): int(n) for t, n in per_tile.items()})
    frame = steps.by_superstep
    assert steps.critical_path == frame["max_work"].sum()
    assert steps.recoverable == pytest.approx((frame["max_work"] - frame["mean_work"]).sum())
    assert steps.load_balance == pytest.approx(frame["mean_work"].sum() / frame["max_work"].sum())
    assert steps.load_balance < 0.7 and (frame["load_balance"] < 0.7).all()


def test_columns_and_dtypes(run: zor.ProfileReport) -> None:
    steps = zor.supersteps(run)
    assert dtypes(steps.by_superstep) == BY_SUPERSTEP
    assert dtypes(steps.stragglers) == STRAGGLERS
    assert dtypes(steps.delay_costs) == DELAY_COSTS
    for name in BY_SUPERSTEP:
        assert isinstance(steps.by_superstep[name].to_numpy(), numpy.ndarray)


def test_the_view_gives_the_figures_of_the_report(run: zor.ProfileReport,
                                                  tmp_path: pathlib.Path) -> None:
    run.write(tmp_path / "run.zprof")
    view = zor.open_report(tmp_path / "run.zprof")
    expected = zor.supersteps(run)
    steps = zor.supersteps(view)
    frames = ("by_superstep", "stragglers", "delay_costs")
    for field in dataclasses.fields(expected):
        if field.name in frames:
            pandas.testing.assert_frame_equal(getattr(steps, field.name),
                                              getattr(expected, field.name))
        else:
            assert getattr(steps, field.name) == getattr(expected, field.name), field.name
    pandas.testing.assert_frame_equal(zor.compare_supersteps(view, run).by_superstep,
                                      zor.compare_supersteps(run, run).by_superstep)


def test_a_run_without_synchronisation_has_no_supersteps(report: zor.ProfileReport) -> None:
    unsynchronised = zor.ProfileReport(clock_hz=report.clock_hz, tiles=[
        zor.TileProfile(physical_tile=tile.physical_tile, samples=[
            s for s in tile.samples if s.step.kind != zor.StepKind.Synchronization])
        for tile in report.tiles])
    assert len(unsynchronised.samples()) > 0
    for case in (zor.ProfileReport(clock_hz=1), unsynchronised,
                 zor.bulk_synchronous_run(tiles=3, supersteps=0)):
        steps = zor.supersteps(case)
        assert (steps.count, steps.critical_path, steps.load_balance) == (0, 0, 1.0)
        assert steps.tail_cycles == case.samples()["cycles"].sum()
        assert dtypes(steps.by_superstep) == BY_SUPERSTEP and steps.by_superstep.empty
        assert dtypes(steps.stragglers) == STRAGGLERS and steps.stragglers.empty
        assert dtypes(steps.delay_costs) == DELAY_COSTS and steps.delay_costs.empty
        compared = zor.compare_supersteps(case, case)
        assert dtypes(compared.by_superstep) == CHANGES and compared.by_superstep.empty


def test_tiles_that_disagree_are_analysed_as_far_as_all_go(run: zor.ProfileReport) -> None:
    cut = zor.ProfileReport(clock_hz=run.clock_hz, tiles=run.tiles)
    tile = cut.tiles[5]
    syncs = [i for i, s in enumerate(tile.samples) if s.step.kind == zor.StepKind.Synchronization]
    del tile.samples[syncs[19] + 1:]  # 20 supersteps on tile 5, 30 on the others
    steps = zor.supersteps(cut)
    counts = steps.synchronizations
    assert (counts.fewest, counts.most, counts.agree, counts.fewest_tiles) == (20, 30, False, [5])
    assert counts.most_tiles == [0, 1, 2, 3]
    assert steps.count == 20 and steps.unanalysed_cycles > 0


def test_compare_supersteps_orders_by_change_and_keeps_one_sided_supersteps(
        run: zor.ProfileReport) -> None:
    shorter = zor.bulk_synchronous_run(tiles=12, supersteps=25, seed=8, straggle=2000)
    compared = zor.compare_supersteps(run, shorter)
    frame = compared.by_superstep
    assert dtypes(frame) == CHANGES and list(frame.columns) == list(CHANGES)
    assert sorted(frame["superstep"]) == list(range(30))
    changes = frame["change_cycles"].abs().to_numpy()
    assert (changes[:-1] >= changes[1:]).all()
    base, next = zor.supersteps(run), zor.supersteps(shorter)
    only = frame[frame["presence"] == "base only"]
    assert sorted(only["superstep"]) == list(range(25, 30))
    assert (only["next_max_work"] == 0).all() and (only["next_load_balance"] == 0).all()
    both = frame[frame["presence"] == "both"].set_index("superstep").sort_index()
    assert len(both) == 25
    assert (both["base_max_work"] == base.by_superstep["max_work"][:25].to_numpy()).all()
    assert (both["next_straggler_tile"] == next.by_superstep["straggler_tile"].to_numpy()).all()
    assert (both["change_cycles"] == both["next_max_work"].astype("int64")
            - both["base_max_work"].astype("int64")).all()
    assert list(frame["presence"].cat.categories) == list(zor.SUPERSTEP_PRESENCE_NAMES)
    assert compared.base == zor.SuperstepRun(count=30, load_balance=base.load_balance,
                                             critical_path=base.critical_path,
                                             recoverable=base.recoverable)
    assert compared.next.count == 25 and compared.next.critical_path == next.critical_path
    assert compared.load_balance_points == pytest.approx(
        100 * (next.load_balance - base.load_balance))
    assert compared.critical_path_percent == pytest.approx(
        100 * (next.critical_path - base.critical_path) / base.critical_path)
    reverse = zor.compare_supersteps(shorter, run).by_superstep
    assert sorted(reverse.loc[reverse["presence"] == "next only", "superstep"]) == list(range(25, 30))


def test_generated_runs_repeat_with_their_seed() -> None:
    assert zor.bulk_synchronous_run(seed=3) == zor.bulk_synchronous_run(seed=3)
    assert zor.bulk_synchronous_run(seed=3) != zor.bulk_synchronous_run(seed=4)
    calm = zor.supersteps(zor.bulk_synchronous_run(tiles=8, supersteps=10, straggle=0, noise=0))
    assert calm.load_balance == 1.0 and calm.recoverable == 0


def test_wrong_arguments_raise_type_error(run: zor.ProfileReport) -> None:
    package = zor.Application.create()
    for call in (lambda: zor.supersteps(package), lambda: zor.supersteps("run.zprof"),
                 lambda: zor.compare_supersteps(run, None), lambda: zor.compare_supersteps(b"", run),
                 lambda: zor.bulk_synchronous_run(tiles=-1)):
        with pytest.raises(TypeError):
            call()
