#!/usr/bin/python3
"""Times the Python module against the C++ benchmarks of the same operations, in one run.

    PYTHONPATH=build/default/python /usr/bin/python3 bench/python_bench.py [--build build/default]

Both sides work on the full-scale workload (1,472 tiles) held in memory, repeat each operation
and take the median: zor.read against BM_Read (Application::read), zor.open against BM_Open (the
view), and report.samples() and report.to_pandas() against BM_ReportRead (ProfileReport::read of
the same report). With --plots DIR it also draws examples/profile_plots.py on the full-scale
report, alone and compared with a run whose every eighth tile computes a quarter slower.
"""

from __future__ import annotations

import argparse
import copy
import gc
import json
import pathlib
import statistics
import subprocess
import sys
import time
from typing import Callable

import zor

ROOT = pathlib.Path(__file__).resolve().parents[1]

# (Python operation, C++ benchmark, the largest ratio we accept)
TARGETS = [
    ("zor.read(package)", "BM_Read", 1.2),
    ("zor.open(package)", "BM_Open", 1.2),
    ("report.samples()", "BM_ReportRead", 0.5),
    ("report.to_pandas()", "BM_ReportRead", 1.5),
]


def median_ms(operation: Callable[[], object], repetitions: int) -> float:
    times = []
    for _ in range(repetitions):
        gc.collect()
        start = time.perf_counter()
        result = operation()
        times.append((time.perf_counter() - start) * 1000)
        del result
    return statistics.median(times)


def cpp_medians(build: pathlib.Path, scale: int, repetitions: int) -> dict[str, float]:
    names = sorted({name for _, name, _ in TARGETS})
    run = subprocess.run(
        # The benchmark of each name at the scale, not its thread pair (".../threads:N").
        [str(build / "bench" / "zor-bench"),
         f"--benchmark_filter=^({'|'.join(names)})/{scale}/real_time$",
         f"--benchmark_repetitions={repetitions}", "--benchmark_report_aggregates_only=true",
         "--benchmark_format=json"], check=True, capture_output=True, text=True)
    medians = {}
    for entry in json.loads(run.stdout)["benchmarks"]:
        if entry.get("aggregate_name") == "median":
            medians[entry["run_name"].split("/")[0]] = float(entry["real_time"])
    return medians


def workload_files(build: pathlib.Path, scale: int) -> pathlib.Path:
    directory = build / "bench" / ("files" if scale == 2 else f"files-{scale}")
    if not (directory / "report.zprof").exists():
        subprocess.run([str(build / "bench" / "zor-bench-files"), str(directory), str(scale)],
                       check=True)
    return directory


def slower_copy(report: zor.ProfileReport) -> zor.ProfileReport:
    """The report with every eighth tile's compute steps a quarter longer."""
    slower = copy.deepcopy(report)
    for tile in list(slower.tiles)[::8]:
        for sample in tile.samples:
            if sample.step.kind == zor.StepKind.Compute:
                cycles = (sample.end_cycle - sample.start_cycle) % 2**32
                sample.end_cycle = (sample.end_cycle + cycles // 4) % 2**32
    return slower


def plots(files: pathlib.Path, report: zor.ProfileReport, directory: pathlib.Path) -> None:
    directory.mkdir(parents=True, exist_ok=True)
    slower_copy(report).write(directory / "slower.zprof")
    script = str(ROOT / "examples" / "profile_plots.py")
    run = str(files / "report.zprof")
    subprocess.run([sys.executable, script, run, str(directory / "full.png")], check=True)
    subprocess.run([sys.executable, script, run, str(directory / "full-compare.png"),
                    "--compare", str(directory / "slower.zprof")], check=True)
    print(f"plots: {directory / 'full.png'}, {directory / 'full-compare.png'}")


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(description="Python module against the C++ benchmarks")
    parser.add_argument("--build", type=pathlib.Path, default=ROOT / "build" / "default")
    parser.add_argument("--scale", type=int, default=2)
    parser.add_argument("--repetitions", type=int, default=5)
    parser.add_argument("--plots", type=pathlib.Path, metavar="DIR")
    args = parser.parse_args(argv)

    files = workload_files(args.build, args.scale)
    cpp = cpp_medians(args.build, args.scale, args.repetitions)

    package = (files / "package.zpkg").read_bytes()
    report_bytes = (files / "report.zprof").read_bytes()
    python = {
        "zor.read(package)": median_ms(lambda: zor.read(package), args.repetitions),
        "zor.open(package)": median_ms(lambda: zor.open(package), args.repetitions),
    }
    report = zor.read_report(report_bytes)
    python["report.samples()"] = median_ms(report.samples, args.repetitions)
    python["report.to_pandas()"] = median_ms(report.to_pandas, args.repetitions)
    reference = median_ms(lambda: zor.read_report(report_bytes), args.repetitions)

    print(f"scale {args.scale}: package {len(package) / 2**20:.1f} MiB, "
          f"report {len(report_bytes) / 2**20:.1f} MiB, medians of {args.repetitions} runs")
    print(f"| operation | Python ms | C++ baseline | C++ ms | ratio | at most |")
    print(f"|---|---:|---|---:|---:|---:|")
    failed = 0
    for operation, baseline, limit in TARGETS:
        ratio = python[operation] / cpp[baseline]
        failed += ratio > limit
        print(f"| {operation} | {python[operation]:.1f} | {baseline} | {cpp[baseline]:.1f} "
              f"| {ratio:.2f} | {limit} |")
    print(f"(zor.read_report of the report: {reference:.1f} ms)")
    if args.plots:
        plots(files, report, args.plots)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
