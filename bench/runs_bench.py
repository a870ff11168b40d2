#!/usr/bin/python3
"""Times the index of many runs, as ratios within one run of this script:

    PYTHONPATH=build/default/python /usr/bin/python3 bench/runs_bench.py \
        --zorpkg build/default/tools/zorpkg/zorpkg --out build/default/bench/runs

- indexing 16 generated runs on a local cluster of 2 workers against 1 worker (the clusters are
  started before the clock starts);
- one worker's time per run (the 1-worker indexing over the runs) against `zorpkg report --json
  --jobs 1` of the same files;
- the indexing client's peak resident memory while indexing 200 runs, for runs of two sizes;
- the change points of an index of 10,000 runs x 20 kernels (runs stored directly, not analysed).

Prints a JSON object of the figures, and a table of them on standard error.
"""

from __future__ import annotations

import argparse
import json
import logging
import pathlib
import random
import shutil
import statistics
import subprocess
import sys
import time
from typing import Any

from zor import runs
from zor.runs import _database, _index

PYTHON = "/usr/bin/python3"
REPEATS = 3
# A full processor's tiles: the runs of the speed figures are about 70 MB each.
TILES = 1472


def timed(operation: Any) -> float:
    start = time.perf_counter()
    operation()
    return time.perf_counter() - start


def index_seconds(history: runs.GeneratedHistory, address: str, folder: pathlib.Path) -> float:
    """The median time of indexing the history afresh through the scheduler at `address`."""
    times = []
    for repeat in range(REPEATS):
        db = folder / f"index-{repeat}.db"
        times.append(timed(lambda: runs.index(db, manifest=history.manifest, scheduler=address)))
        db.unlink()
    return statistics.median(times)


def speed(folder: pathlib.Path, zorpkg: str) -> dict[str, float]:
    from distributed import LocalCluster

    history = runs.generate_history(folder / "sixteen", runs=16, tiles=TILES, supersteps=100)
    seconds = {}
    for workers in (1, 2):
        with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                          dashboard_address=None, silence_logs=logging.ERROR) as cluster:
            runs.index(folder / "warm.db", manifest=history.manifest,
                       scheduler=cluster.scheduler_address)  # workers import zor once
            (folder / "warm.db").unlink()
            seconds[workers] = index_seconds(history, cluster.scheduler_address, folder)
    tool = []
    for run in history.runs:
        tool.append(statistics.median(
            timed(lambda: subprocess.run([zorpkg, "report", run.path, "--json", "--jobs", "1"],
                                         check=True, stdout=subprocess.DEVNULL))
            for _ in range(REPEATS)))
    per_run = seconds[1] / len(history.runs)
    return {"runs": len(history.runs), "run_bytes": pathlib.Path(history.runs[0].path).stat().st_size,
            "index_1_worker_s": seconds[1], "index_2_workers_s": seconds[2],
            "two_to_one": seconds[2] / seconds[1], "worker_s_per_run": per_run,
            "zorpkg_report_s_per_run": statistics.median(tool),
            "worker_to_zorpkg": per_run / statistics.median(tool)}


# The peak is read from VmHWM after resetting it (clear_refs 5): a process started by fork keeps
# the peak of its parent before exec, which getrusage would report.
_CLIENT = """
import sys
with open("/proc/self/clear_refs", "w") as clear:
    clear.write("5")
from zor import runs
result = runs.index(sys.argv[1], manifest=sys.argv[2], workers=2)
assert result.failed == 0 and result.analysed == int(sys.argv[3])
status = dict(line.split(":", 1) for line in open("/proc/self/status"))
print(int(status["VmHWM"].split()[0]) // 1024)
"""


def client_memory(folder: pathlib.Path) -> dict[str, Any]:
    """The client's peak resident memory (MiB) while indexing 200 runs of two sizes."""
    figures: dict[str, Any] = {}
    for name, tiles, supersteps in (("small", 32, 20), ("large", 256, 80)):
        history = runs.generate_history(folder / name, runs=200, tiles=tiles, supersteps=supersteps)
        done = subprocess.run([PYTHON, "-c", _CLIENT, str(folder / name / "runs.db"),
                               str(history.manifest), "200"], check=True, capture_output=True,
                              text=True)
        figures[f"{name}_run_bytes"] = pathlib.Path(history.runs[0].path).stat().st_size
        figures[f"{name}_client_peak_mib"] = int(done.stdout.split()[-1])
        shutil.rmtree(folder / name)
    figures["large_to_small"] = figures["large_client_peak_mib"] / figures["small_client_peak_mib"]
    return figures


def regressions(folder: pathlib.Path, models: int, per_model: int, kernels: int) -> dict[str, Any]:
    """The time of finding every change point in an index of models x per_model runs."""
    db = folder / f"regressions-{models}.db"
    connection = _database.open_for_writing(db)
    draw = random.Random(1)
    batch = []
    for model in range(models):
        for index in range(per_model):
            step = 1.02 if index >= per_model // 2 else 1.0
            scale = 1 + draw.uniform(-0.005, 0.005)
            record = {"path": f"/runs/model-{model}/run-{index:05d}.zprof", "kind": "report",
                      "status": "ok", "size": 1, "mtime_ns": 1, "error": None,
                      "tiles": 1472, "samples": 3_000_000, "run_length": int(1e9 * scale),
                      "all_cycles": int(1.4e12 * scale), "critical_path": int(9e8 * scale),
                      "load_balance": 0.8 / scale, "recoverable": 1e8 * scale,
                      "wait_cycles": int(2e11 * scale), "supersteps": 1000, "clock_hz": 1,
                      "kernels": [(f"kernel_{k}", int(1e9 * (k + 1) * scale * (step if k == 3 else 1)),
                                   1000, 1e6 * (k + 1) * scale) for k in range(kernels)],
                      "stragglers": []}
            moment = f"2026-01-01T00:00:00.{index:06d}Z"
            batch.append((record, _index.Naming(f"model-{model}", f"c{index:05d}", moment)))
            if len(batch) == 1000:
                _index._store(connection, batch)
                batch = []
    if batch:
        _index._store(connection, batch)
    connection.close()
    times, found = [], 0
    for _ in range(REPEATS):
        start = time.perf_counter()
        with runs.Runs(db) as index:
            found = len(index.regressions())
        times.append(time.perf_counter() - start)
    return {"runs": models * per_model, "models": models, "kernels": kernels,
            "change_points": found, "seconds": statistics.median(times)}


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--zorpkg", required=True)
    parser.add_argument("--out", required=True, type=pathlib.Path)
    arguments = parser.parse_args()
    folder = arguments.out
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    figures = {
        "indexing": speed(folder, arguments.zorpkg),
        "client_memory": client_memory(folder),
        "regressions": [regressions(folder, 1, 10_000, 20), regressions(folder, 10, 1_000, 20)],
    }
    json.dump(figures, sys.stdout, indent=1)
    print()
    speedup, memory = figures["indexing"], figures["client_memory"]
    print(f"index 16 runs ({speedup['run_bytes'] / 1e6:.1f} MB each): 2 workers / 1 worker "
          f"{speedup['two_to_one']:.2f} (target 0.6); a worker's time per run / zorpkg report "
          f"--json {speedup['worker_to_zorpkg']:.2f} (target 1.3)", file=sys.stderr)
    print(f"client peak while indexing 200 runs: {memory['small_client_peak_mib']} MiB "
          f"({memory['small_run_bytes'] / 1e6:.2f} MB runs), {memory['large_client_peak_mib']} MiB "
          f"({memory['large_run_bytes'] / 1e6:.2f} MB runs) (target 200)", file=sys.stderr)
    for found in figures["regressions"]:
        print(f"regressions over {found['runs']} runs x {found['kernels']} kernels in "
              f"{found['models']} models: {found['seconds']:.2f} s, {found['change_points']} change "
              f"points", file=sys.stderr)


if __name__ == "__main__":
    main()
