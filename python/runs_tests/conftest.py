"""Clusters for the tests of the index of runs: one local cluster shared by the tests, and a
cluster of Debian's dask-scheduler and dask-worker processes on 127.0.0.1 for the fault cases.
Both stop at the end; every wait is bounded."""

from __future__ import annotations

import json
import logging
import os
import pathlib
import signal
import subprocess
import sys
import time
from collections.abc import Iterator
from dataclasses import dataclass, field

import pytest

ZORPKG = os.environ["ZORPKG"]
# The interpreter and module path the tests run with, for processes they start.
PYTHON = sys.executable


def zorpkg(*args: str, check: bool = True) -> subprocess.CompletedProcess[str]:
    return subprocess.run([ZORPKG, *args], check=check, capture_output=True, text=True)


def runs_command(*args: str, timeout: float = 300) -> subprocess.CompletedProcess[str]:
    return subprocess.run([PYTHON, "-m", "zor.runs", *args], capture_output=True, text=True,
                          timeout=timeout)


@pytest.fixture(scope="session")
def scheduler() -> Iterator[str]:
    """The address of a local cluster of two worker processes, shared by the tests."""
    from distributed import LocalCluster

    cluster = LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                           dashboard_address=None, silence_logs=logging.ERROR)
    yield cluster.scheduler_address
    cluster.close()


def wait_for(condition: object, seconds: float, what: str) -> None:
    deadline = time.monotonic() + seconds
    while not condition():  # type: ignore[operator]
        if time.monotonic() > deadline:
            raise TimeoutError(f"{what} within {seconds} s")
        time.sleep(0.05)


@dataclass
class ProcessCluster:
    """dask-scheduler and dask-worker processes (without nannies: a killed worker stays dead)."""

    folder: pathlib.Path
    address: str = ""
    scheduler: subprocess.Popen[bytes] | None = None
    workers: list[subprocess.Popen[bytes]] = field(default_factory=list)

    def start(self, workers: int) -> None:
        scheduler_file = self.folder / "scheduler.json"
        self.scheduler = subprocess.Popen(
            ["dask-scheduler", "--host", "127.0.0.1", "--port", "0", "--no-dashboard",
             "--scheduler-file", str(scheduler_file)],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(scheduler_file.exists, 60, "the scheduler did not start")
        wait_for(lambda: json.loads(scheduler_file.read_text() or "{}").get("address"), 10,
                 "the scheduler wrote no address")
        self.address = json.loads(scheduler_file.read_text())["address"]
        for number in range(workers):
            self.workers.append(subprocess.Popen(
                ["dask-worker", self.address, "--host", "127.0.0.1", "--nthreads", "1",
                 "--no-nanny", "--no-dashboard", "--name", f"worker-{number}",
                 "--death-timeout", "60"],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        from distributed import Client

        with Client(self.address, timeout="60s") as client:
            client.wait_for_workers(workers, timeout=60)

    def stop(self) -> None:
        for process in [*self.workers, self.scheduler]:
            if process is not None and process.poll() is None:
                process.send_signal(signal.SIGTERM)
        for process in [*self.workers, self.scheduler]:
            if process is None:
                continue
            try:
                process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()


@pytest.fixture()
def process_cluster(tmp_path: pathlib.Path) -> Iterator[ProcessCluster]:
    cluster = ProcessCluster(tmp_path)
    try:
        cluster.start(workers=2)
        yield cluster
    finally:
        cluster.stop()
