"""Indexing through a cluster of Debian's dask-scheduler and dask-worker processes on 127.0.0.1,
with a worker killed in the middle, and the indexing client killed in the middle."""

from __future__ import annotations

import os
import pathlib
import signal
import sqlite3
import subprocess
import threading

import pytest
from conftest import PYTHON, ProcessCluster, wait_for

from zor import runs


@pytest.fixture(scope="module")
def history(tmp_path_factory: pytest.TempPathFactory) -> runs.GeneratedHistory:
    """Runs large enough that indexing them takes a few seconds on two workers."""
    return runs.generate_history(tmp_path_factory.mktemp("faults"), models=["big"], runs=60,
                                 tiles=128, supersteps=60, noise=0.005)


def stored(db: pathlib.Path) -> int:
    if not db.exists():
        return 0
    with sqlite3.connect(f"{db.as_uri()}?mode=ro", uri=True) as connection:
        try:
            return int(connection.execute("SELECT count(*) FROM runs").fetchone()[0])
        except sqlite3.OperationalError:  # not created yet
            return 0


def check_whole(db: pathlib.Path, history: runs.GeneratedHistory) -> None:
    """Every run once, each with all its rows."""
    with runs.Runs(db) as index:
        table, kernels = index.runs, index.kernels
    assert sorted(table["path"]) == sorted(run.path for run in history.runs)
    assert set(table["status"]) == {"ok"}
    assert (kernels.groupby("path").size() == 12).all()
    assert len(kernels) == 12 * len(history.runs)


def test_a_killed_workers_tasks_run_elsewhere(process_cluster: ProcessCluster,
                                              history: runs.GeneratedHistory,
                                              tmp_path: pathlib.Path) -> None:
    from distributed import Client

    db = tmp_path / "runs.db"
    outcome: dict[str, object] = {}

    def indexing() -> None:
        try:
            outcome["result"] = runs.index(db, manifest=history.manifest,
                                           scheduler=process_cluster.address)
        except BaseException as error:  # noqa: BLE001: reported below
            outcome["error"] = error

    thread = threading.Thread(target=indexing)
    with Client(process_cluster.address, timeout="60s") as watcher:
        thread.start()
        # Kill the first worker once it is running tasks of the indexing.
        victim = process_cluster.workers[0]
        name = "worker-0"

        def busy() -> bool:
            processing = watcher.run_on_scheduler(
                lambda dask_scheduler: {w.name: len(w.processing)
                                        for w in dask_scheduler.workers.values()})
            return processing.get(name, 0) > 0

        wait_for(busy, 60, "the worker ran no task")
        victim.send_signal(signal.SIGKILL)
        victim.wait(timeout=20)
    thread.join(timeout=300)
    assert not thread.is_alive()
    assert "error" not in outcome, outcome.get("error")
    result = outcome["result"]
    assert (result.analysed, result.failed) == (len(history.runs), 0)  # type: ignore[attr-defined]
    check_whole(db, history)


def test_a_killed_client_leaves_whole_runs_and_the_next_index_completes_them(
        process_cluster: ProcessCluster, history: runs.GeneratedHistory,
        tmp_path: pathlib.Path) -> None:
    db = tmp_path / "runs.db"
    client = subprocess.Popen(
        [PYTHON, "-c", "import sys; from zor import runs; "
                       "runs._index.BATCH_RUNS = 4; "
                       "runs.index(sys.argv[1], manifest=sys.argv[2], scheduler=sys.argv[3])",
         str(db), str(history.manifest), process_cluster.address],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=os.environ.copy())
    try:
        wait_for(lambda: stored(db) >= 4, 120, "the client stored no batch")
        client.send_signal(signal.SIGKILL)
    finally:
        client.wait(timeout=20)
    kept = stored(db)
    assert 4 <= kept < len(history.runs)
    with sqlite3.connect(db) as connection:
        assert connection.execute("PRAGMA integrity_check").fetchone() == ("ok",)
        # Each stored run has all its kernels: batches are whole or absent.
        counts = connection.execute(
            "SELECT count(*) FROM runs r WHERE (SELECT count(*) FROM kernels k "
            "WHERE k.run = r.id) != 12").fetchone()[0]
        assert counts == 0
    result = runs.index(db, manifest=history.manifest, scheduler=process_cluster.address)
    assert (result.analysed, result.skipped) == (len(history.runs) - kept, kept)
    check_whole(db, history)
