"""The examples run: the first session on the sample, and the plots at the sample's size and a
full processor's."""

from __future__ import annotations

import copy
import importlib.util
import pathlib
import subprocess
import sys

import zor

EXAMPLES = pathlib.Path(__file__).resolve().parents[2] / "examples"
SCRIPT = EXAMPLES / "profile_plots.py"
MEMORY_SCRIPT = EXAMPLES / "memory_plots.py"
SUPERSTEP_SCRIPT = EXAMPLES / "superstep_plots.py"
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def plot(tmp_path: pathlib.Path, *arguments: str) -> bytes:
    output = tmp_path / "out.png"
    subprocess.run([sys.executable, str(SCRIPT), *arguments[:1], str(output), *arguments[1:]],
                   check=True)
    return output.read_bytes()


def full_processor_report(tiles: int = 1472, steps: int = 64) -> zor.ProfileReport:
    """A report shaped like a full processor's run: every tile with `steps` samples."""
    kinds = list(zor.StepKind.__members__.values())
    samples = []
    cycle = 0
    for index in range(steps):
        step = zor.ProfileStep(local_index=index, phase=index // 8, operation=f"op{index % 24}",
                               kind=kinds[index % 4], kernel=f"kernel{index % 40}")
        samples.append(zor.CycleSample(step=step, start_cycle=cycle, end_cycle=cycle + 100 + index))
        cycle += 100 + index
    tile = zor.TileProfile(samples=samples)
    report = zor.ProfileReport(clock_hz=1_500_000_000)
    for physical_tile in range(tiles):
        tile.physical_tile = physical_tile
        report.tiles.append(tile)
    return report


def test_plots_of_the_profiled_sample(report: zor.ProfileReport, tmp_path: pathlib.Path) -> None:
    report.write(tmp_path / "run.zprof")
    slower = copy.deepcopy(report)
    sample = slower.tiles[0].samples[1]
    sample.end_cycle = (sample.end_cycle + 5000) % 2**32
    slower.write(tmp_path / "slower.zprof")
    assert plot(tmp_path, str(tmp_path / "run.zprof")).startswith(PNG_SIGNATURE)
    compared = plot(tmp_path, str(tmp_path / "run.zprof"), "--compare", str(tmp_path / "slower.zprof"))
    assert compared.startswith(PNG_SIGNATURE)


def test_plots_of_a_full_processor(tmp_path: pathlib.Path) -> None:
    full_processor_report().write(tmp_path / "full.zprof")
    assert plot(tmp_path, str(tmp_path / "full.zprof")).startswith(PNG_SIGNATURE)


def test_quickstart(sample_files: tuple[pathlib.Path, pathlib.Path]) -> None:
    run = subprocess.run([sys.executable, str(EXAMPLES / "quickstart.py"), *map(str, sample_files)],
                         check=True, capture_output=True, text=True)
    assert "tile 0: entry 0x4c000" in run.stdout and "CapnpError" in run.stdout


def test_memory_plots_of_the_sample_and_of_a_rebuild(app: zor.Application,
                                                      sample_files: tuple[pathlib.Path, pathlib.Path],
                                                      tmp_path: pathlib.Path) -> None:
    app.tiles[0].segments[0].memory_size += 64
    app.write(tmp_path / "next.zpkg")
    output = tmp_path / "memory.png"
    for extra in ([], ["--compare", str(tmp_path / "next.zpkg")]):
        subprocess.run([sys.executable, str(MEMORY_SCRIPT), str(sample_files[0]), str(output),
                        *extra], check=True)
        assert output.read_bytes().startswith(PNG_SIGNATURE)


def test_superstep_plots_of_a_full_processor_and_of_a_run_without_supersteps(
        report: zor.ProfileReport, tmp_path: pathlib.Path) -> None:
    zor.bulk_synchronous_run(tiles=1472, supersteps=60).write(tmp_path / "full.zprof")
    zor.ProfileReport(clock_hz=1).write(tmp_path / "empty.zprof")
    output = tmp_path / "supersteps.png"
    for run in ("full.zprof", "empty.zprof"):
        output.unlink(missing_ok=True)
        subprocess.run([sys.executable, str(SUPERSTEP_SCRIPT), str(tmp_path / run), str(output)],
                       check=True)
        assert output.read_bytes().startswith(PNG_SIGNATURE)


def test_superstep_heatmap_counts_the_work_of_the_library() -> None:
    found = importlib.util.spec_from_file_location("superstep_plots", SUPERSTEP_SCRIPT)
    assert found is not None and found.loader is not None
    plots = importlib.util.module_from_spec(found)
    found.loader.exec_module(plots)
    run = zor.bulk_synchronous_run(tiles=9, supersteps=13, seed=5)
    steps = zor.supersteps(run)
    work = plots.work_by_tile(run.samples(), steps.count)
    assert work.shape == (9, 13)
    assert (work.max(axis=0) == steps.by_superstep["max_work"].to_numpy()).all()
    assert (work.argmax(axis=0) == steps.by_superstep["straggler_tile"].to_numpy()).all()
    assert (work.mean(axis=0) == steps.by_superstep["mean_work"].to_numpy()).all()
    shown, rows, columns = plots.block_max(work, 4, 5)
    assert (rows, columns) == (3, 3) and shown.shape == (3, 5)
    assert shown[0, 0] == work[:3, :3].max() and shown[2, 4] == work[6:, 12:].max()
