"""The index of runs: every figure as zorpkg gives it, failures kept with the library's error,
incremental indexing, refused files left untouched, and the change points of generated histories
where they were planted."""

from __future__ import annotations

import json
import os
import pathlib
import shutil
import sqlite3

import numpy as np
import pytest
from conftest import runs_command, zorpkg

import zor
from zor import runs
from zor.runs.history import kernel_name


def package_with_tiles(used: list[int]) -> zor.Application:
    """A valid package whose tile t has one segment of used[t] bytes."""
    base = zor.Target.Zor21.tile_memory().start
    package = zor.Application.create()
    for tile, size in enumerate(used):
        segment = zor.Segment(address=base, memory_size=size, data=bytes(size), flags=5)
        package.tiles.append(zor.TileImage(physical_tile=tile, entry_point=base, segments=[segment]))
    return package


@pytest.fixture(scope="module")
def mixed(tmp_path_factory: pytest.TempPathFactory) -> pathlib.Path:
    """Reports and packages of every shape, one named as the other kind, and two broken files."""
    folder = tmp_path_factory.mktemp("mixed") / "nightly"
    (folder / "deep").mkdir(parents=True)
    zorpkg("sample", "--bulk-synchronous", "--tiles", "24", "-o", str(folder / "bsp.zprof"))
    zorpkg("sample", "--profiled", "-o", str(folder / "sample.zpkg"))
    zorpkg("profile", str(folder / "sample.zpkg"), str(folder / "sample.zpkg.run"), "--clock",
           "1500000000", "-o", str(folder / "deep" / "run.zprof"))
    package_with_tiles([64, 4096, 512, 1024, 16]).write(folder / "five.zpkg")
    shutil.copy(folder / "bsp.zprof", folder / "deep" / "a-report-named.zpkg")
    (folder / "broken.zprof").write_bytes(b"not a report at all")
    data = (folder / "sample.zpkg").read_bytes()
    (folder / "deep" / "truncated.zpkg").write_bytes(data[: len(data) // 2])
    (folder / "notes.txt").write_text("not searched for")
    return folder


@pytest.fixture(scope="module")
def mixed_index(mixed: pathlib.Path, scheduler: str,
                tmp_path_factory: pytest.TempPathFactory) -> tuple[pathlib.Path, object]:
    db = tmp_path_factory.mktemp("index") / "runs.db"
    done = runs_command("index", str(db), str(mixed), "--scheduler", scheduler)
    return db, done


def check_report(row: dict[str, object], kernels: list[dict[str, object]],
                 stragglers: list[dict[str, object]], path: str) -> None:
    expected = json.loads(zorpkg("report", path, "--json", "--top", "0").stdout)
    steps = expected["supersteps"]
    assert row["tiles"] == len(expected["tiles"])
    assert row["samples"] == expected["samples"]
    assert row["run_length"] == expected["load_imbalance"]["run_length_cycles"]
    assert row["all_cycles"] == expected["total_cycles"]
    assert row["clock_hz"] == expected["clock_hz"]
    assert row["supersteps"] == steps["count"]
    assert row["critical_path"] == steps["critical_path"]
    assert row["wait_cycles"] == steps["wait_cycles"]
    assert row["load_balance"] == pytest.approx(steps["load_balance"], rel=1e-12)
    assert row["recoverable"] == pytest.approx(steps["recoverable"], rel=1e-12)
    delay = {cost["kernel"]: cost["cycles"] for cost in steps["delay_costs"]}
    assert sorted((k["kernel"], k["cycles"], k["samples"], k["delay_cost"]) for k in kernels) == \
        sorted((k["name"], k["total_cycles"], k["count"], pytest.approx(delay.get(k["name"], 0)))
               for k in expected["kernels"])
    assert [(s["tile"], s["supersteps"], s["excess_cycles"]) for s in stragglers] == \
        [(s["tile"], s["supersteps"], s["excess_cycles"]) for s in steps["stragglers"][:10]]


def check_package(row: dict[str, object], path: str) -> None:
    expected = json.loads(zorpkg("memory", path, "--json", "--top", "0").stdout)
    used = sorted(tile["used"] for tile in expected["fullest_tiles"])
    assert row["tiles"] == expected["tile_count"] == len(used)
    assert row["fullest_tile"] == expected["fullest_tiles"][0]["physical_tile"]
    assert row["fullest_used"] == expected["fullest_tiles"][0]["used"] == used[-1]
    assert row["smallest_used"] == used[0]
    assert row["median_used"] == used[(len(used) - 1) // 2]


def test_every_figure_is_the_tools(mixed: pathlib.Path, mixed_index: tuple[pathlib.Path, object]) -> None:
    db, _ = mixed_index
    with runs.Runs(db) as index:
        table = index.runs.set_index("path")
        kernels, stragglers = index.kernels, index.stragglers
    kinds = {pathlib.Path(p).relative_to(mixed).as_posix(): k for p, k in table["kind"].items()}
    assert kinds == {"bsp.zprof": "report", "deep/run.zprof": "report",
                     "deep/a-report-named.zpkg": "report", "sample.zpkg": "package",
                     "five.zpkg": "package", "broken.zprof": None, "deep/truncated.zpkg": None}
    for path, row in table.iterrows():
        if row["kind"] == "report":
            check_report(row.to_dict(), kernels[kernels["path"] == path].to_dict("records"),
                         stragglers[stragglers["path"] == path].to_dict("records"), str(path))
        elif row["kind"] == "package":
            check_package(row.to_dict(), str(path))
        assert row["size"] == os.stat(path).st_size
        assert row["model"] == pathlib.Path(path).parent.name
        assert row["commit"] == ""
    five = table.loc[str(mixed / "five.zpkg")]
    assert (five["smallest_used"], five["median_used"], five["fullest_used"], five["fullest_tile"]) \
        == (16, 512, 4096, 1)


def test_a_file_that_fails_is_indexed_with_the_libraries_error(
        mixed: pathlib.Path, mixed_index: tuple[pathlib.Path, object]) -> None:
    db, done = mixed_index
    assert done.returncode == 1  # type: ignore[attr-defined]
    assert done.stderr == ""  # type: ignore[attr-defined]  # no progress bar off a terminal
    lines = done.stdout.splitlines()  # type: ignore[attr-defined]
    assert lines[-1] == "7 files: 7 analysed, 0 unchanged, 2 failed"
    with runs.Runs(db) as index:
        failed = index.runs.set_index("path")
    broken = failed.loc[str(mixed / "broken.zprof")]
    assert broken["status"] == "failed"
    with pytest.raises(zor.PackageError) as as_report:
        zor.open_report(mixed / "broken.zprof")
    with pytest.raises(zor.PackageError) as as_package:
        zor.open(mixed / "broken.zprof")
    assert broken["error"] == (f"neither a profile report ({as_report.value}) nor a package "
                               f"({as_package.value})")
    assert f"failed: {mixed / 'broken.zprof'}: {broken['error']}" in lines
    assert failed.loc[str(mixed / "deep" / "truncated.zpkg"), "status"] == "failed"
    assert (failed["status"] == "ok").sum() == 5


def test_indexing_again_reads_only_what_changed(tmp_path: pathlib.Path, scheduler: str) -> None:
    folder = tmp_path / "model"
    folder.mkdir()
    for seed in (1, 2, 3):
        zor.bulk_synchronous_run(tiles=4, supersteps=3, seed=seed).write(folder / f"{seed}.zprof")
    db = tmp_path / "runs.db"
    first = runs.index(db, [folder], scheduler=scheduler)
    assert (first.found, first.analysed, first.skipped, first.failed) == (3, 3, 0, 0)
    again = runs.index(db, [folder], scheduler=scheduler)
    assert (again.analysed, again.skipped) == (0, 3)

    changed = zor.bulk_synchronous_run(tiles=6, supersteps=5, kernels=3, seed=9)
    changed.write(folder / "2.zprof")
    os.utime(folder / "2.zprof", ns=(1, 1_700_000_000_000_000_000))
    third = runs.index(db, [folder], scheduler=scheduler)
    assert (third.analysed, third.skipped) == (1, 2)
    with runs.Runs(db) as index:
        table = index.runs.set_index("path")
        kernels = index.kernels
    assert len(table) == 3
    row = table.loc[str(folder / "2.zprof")]
    assert row["tiles"] == 6 and row["supersteps"] == 5
    assert str(row["time"]) == "2023-11-14 22:13:20+00:00"  # the file's modification time
    assert sorted(kernels[kernels["path"] == str(folder / "2.zprof")]["kernel"]) == sorted(
        zor.summarise(changed).kernels.index)
    assert len(kernels) == sum(len(zor.summarise(zor.open_report(p)).kernels)
                               for p in table.index)

    manifest = tmp_path / "manifest.csv"
    manifest.write_text("path,model,commit,time,branch\nmodel/1.zprof,named,abc123,"
                        "2026-03-01T12:00:00+01:00,main\n")
    renamed = runs.index(db, [folder], manifest=manifest, scheduler=scheduler)
    assert (renamed.analysed, renamed.renamed) == (0, 1)
    with runs.Runs(db) as index:
        row = index.runs.set_index("path").loc[str(folder / "1.zprof")]
    assert (row["model"], row["commit"], row["labels"]) == ("named", "abc123", {"branch": "main"})
    assert str(row["time"]) == "2026-03-01 11:00:00+00:00"


def make_newer(path: pathlib.Path) -> None:
    runs.index(path, [])
    with sqlite3.connect(path) as connection:
        connection.execute(f"PRAGMA user_version = {runs.SCHEMA_VERSION + 1}")
        connection.execute("PRAGMA journal_mode = DELETE")  # one file to compare


def make_foreign(path: pathlib.Path) -> None:
    with sqlite3.connect(path) as connection:
        connection.execute("CREATE TABLE notes (text TEXT)")


@pytest.mark.parametrize("make, reason", [
    (make_newer, f"index schema version {runs.SCHEMA_VERSION + 1} is newer than this module's "
                 f"{runs.SCHEMA_VERSION}"),
    (make_foreign, "not an index of runs (an SQLite database of another kind)"),
    (lambda path: path.write_text("path,model\n" * 100), "not an index of runs (file is not a "
                                                         "database)"),
], ids=["newer schema", "another database", "not a database"])
def test_a_file_that_is_not_an_index_is_refused_untouched(
        tmp_path: pathlib.Path, make: object, reason: str, mixed: pathlib.Path) -> None:
    db = tmp_path / "runs.db"
    make(db)  # type: ignore[operator]
    before = {p.name: p.read_bytes() for p in tmp_path.iterdir()}
    with pytest.raises(runs.RefusedIndexError) as refused:
        runs.index(db, [mixed / "bsp.zprof"])
    assert str(refused.value) == f"{db}: {reason}"
    with pytest.raises(runs.RefusedIndexError):
        runs.Runs(db)
    for command in (["index", str(db), str(mixed / "bsp.zprof")], ["list", str(db)],
                    ["regressions", str(db)], ["page", str(db), "-o", str(tmp_path / "h.html")]):
        done = runs_command(*command)
        assert (done.returncode, done.stdout, done.stderr) == (
            2, "", f"python3 -m zor.runs: {db}: {reason}\n")
    assert {p.name: p.read_bytes() for p in tmp_path.iterdir()} == before


@pytest.fixture(scope="module")
def stepped(tmp_path_factory: pytest.TempPathFactory, scheduler: str) -> runs.GeneratedHistory:
    """200 runs with 0.5% noise, compute kernel 3 2% slower from commit 120 on."""
    folder = tmp_path_factory.mktemp("stepped")
    history = runs.generate_history(folder, runs=200, noise=0.005,
                                    steps=[runs.Step("model-a", 120, kernel=3, percent=2)])
    result = runs.index(folder / "runs.db", manifest=history.manifest, scheduler=scheduler)
    assert (result.analysed, result.failed) == (200, 0)
    return history


def test_a_planted_kernel_step_is_found_at_its_commit(stepped: runs.GeneratedHistory) -> None:
    with runs.Runs(stepped.folder / "runs.db") as index:
        found = index.regressions()
        series = index.series("model-a", "kernel_cycles", kernel_name(3))
    # The kernel's cycles and its share of the stragglers' delay both grew by 2%; nothing else
    # moved by 1% or more.
    assert set(found["after_commit"]) == {"c00120"}
    assert set(found["before_commit"]) == {"c00119"}
    assert set(found["kernel"]) == {kernel_name(3)}
    assert list(found["figure"]).count("kernel_cycles") == 1
    assert set(found["figure"]) <= {"kernel_cycles", "delay_cost"}
    assert all(found["worse"]) and not any(found["newest"])
    assert found["change_percent"].tolist() == pytest.approx([2, 2], abs=0.2)
    # The planted figures, exactly: each run's kernel cycles are the unscaled run's, each sample
    # multiplied by the recorded factors and rounded.
    base = zor.bulk_synchronous_run(tiles=16, supersteps=20, kernels=8, seed=1000)
    table = base.samples()
    names = list(base.kernel_names())
    cycles = table["cycles"][table["kernel"] == names.index(kernel_name(3))].astype(np.float64)
    for run, value in zip(stepped.runs, series["value"]):
        factor = run.scale * run.kernel_scales[3]
        assert value == int(np.sum(np.floor(cycles * factor + 0.5)))
    assert list(series["commit"]) == [run.commit for run in stepped.runs]


def test_noise_alone_has_no_change_point(tmp_path: pathlib.Path, scheduler: str) -> None:
    history = runs.generate_history(tmp_path, runs=500, noise=0.005, tiles=4, supersteps=6)
    runs.index(tmp_path / "runs.db", manifest=history.manifest, scheduler=scheduler)
    with runs.Runs(tmp_path / "runs.db") as index:
        assert len(index.runs) == 500
        assert index.regressions().empty


def test_two_steps_are_found_in_order_with_the_kernels_that_moved(
        tmp_path: pathlib.Path, scheduler: str) -> None:
    steps = [runs.Step("model-b", 80, straggle=3000),
             runs.Step("model-b", 160, straggle=-3000)]
    history = runs.generate_history(tmp_path, models=["model-b"], runs=240, steps=steps)
    runs.index(tmp_path / "runs.db", manifest=history.manifest, scheduler=scheduler)
    with runs.Runs(tmp_path / "runs.db") as index:
        found = index.regressions("model-b", "critical_path")
    assert list(found["after_commit"]) == ["c00080", "c00160"]
    assert [change > 0 for change in found["change_percent"]] == [True, False]
    assert list(found["worse"]) == [True, False]
    # The straggler's kernel explains both.
    for kernels in found["kernels"]:
        assert kernels[0]["kernel"] == zor.STRAGGLER_KERNEL
    assert found["kernels"][0][0]["cycles_change"] == pytest.approx(20 * 3000, rel=0.01)


def test_the_nightly_gate_fails_on_the_newest_run(tmp_path: pathlib.Path, scheduler: str) -> None:
    history = runs.generate_history(tmp_path, runs=40, tiles=4, supersteps=6,
                                    steps=[runs.Step("model-a", 39, kernel=2, percent=5)])
    db = tmp_path / "runs.db"
    runs.index(db, manifest=history.manifest, scheduler=scheduler)
    gate = runs_command("regressions", str(db), "--fail-on-latest", "--figure", "kernel_cycles")
    assert gate.returncode == 1
    assert gate.stderr.startswith(
        f"python3 -m zor.runs: the newest run of model-a ({history.runs[-1].path}) starts a "
        f"change for the worse in kernel_cycles of {kernel_name(2)}: +")
    assert len(gate.stderr.splitlines()) == 1
    listed = json.loads(runs_command("regressions", str(db), "--json", "--figure",
                                     "kernel_cycles").stdout)
    assert [(r["after_commit"], r["newest"], r["kernel"]) for r in listed] == [
        ("c00039", True, kernel_name(2))]
    # Without the last run, nothing stands out.
    os.remove(history.runs[-1].path)
    (tmp_path / "quiet.db").unlink(missing_ok=True)
    runs.index(tmp_path / "quiet.db", [tmp_path / "model-a"], manifest=history.manifest,
               scheduler=scheduler)
    assert runs_command("regressions", str(tmp_path / "quiet.db"), "--fail-on-latest").returncode == 0


def test_an_index_that_cannot_be_opened_is_one_line(tmp_path: pathlib.Path,
                                                    mixed: pathlib.Path) -> None:
    missing = tmp_path / "no such folder" / "runs.db"
    for command, error in ((["index", str(missing), str(mixed / "bsp.zprof")],
                            "unable to open database file"),
                           (["list", str(missing)], f"{missing}: no such index")):
        done = runs_command(*command)
        assert (done.returncode, done.stdout, done.stderr) == (
            2, "", f"python3 -m zor.runs: {error}\n")
