"""Traces of a report: formats, sinks, selections and their errors."""

from __future__ import annotations

import io
import json
import pathlib
import threading
from typing import Any

import pytest

import zor


def test_formats_and_sinks_agree(report: zor.ProfileReport, tmp_path: pathlib.Path) -> None:
    for format in ("perfetto", "json", "speedscope"):
        data = report.write_trace(None, format)
        report.write_trace(tmp_path / "t", format)
        assert (tmp_path / "t").read_bytes() == data
        buffer = io.BytesIO()
        report.write_trace(buffer, format)
        assert buffer.getvalue() == data
    assert report.write_trace() == report.write_trace(format="perfetto")
    document = json.loads(report.write_trace(format="json"))
    rows = {e["args"]["name"] for e in document["traceEvents"] if e["name"] == "thread_name"}
    assert {f"tile {tile.physical_tile:04}" for tile in report.tiles} <= rows
    speedscope = json.loads(report.write_trace(format="speedscope"))
    assert [p["name"] for p in speedscope["profiles"]] == [
        e["args"]["name"] for e in document["traceEvents"] if e["name"] == "thread_name"]
    with pytest.raises(ValueError, match='format is "perfetto", "speedscope" or "json", not "xml"'):
        report.write_trace(format="xml")  # type: ignore[call-overload]


def test_selection_narrows_the_trace(report: zor.ProfileReport) -> None:
    def rows(**selection: object) -> set[str]:
        document = json.loads(report.write_trace(format="json", **selection))  # type: ignore[arg-type]
        return {e["args"]["name"] for e in document["traceEvents"]
                if e["name"] == "thread_name" and e["args"]["name"].startswith("tile")
                and "exchange" not in e["args"]["name"]}

    first, second = (tile.physical_tile for tile in report.tiles[:2])
    assert rows(tiles=f"{first}") == {f"tile {first:04}"}
    assert rows(tiles=[first, second]) == {f"tile {first:04}", f"tile {second:04}"}
    assert len(rows(slowest=1)) == 1
    kernel = report.tiles[0].samples[0].step.kernel
    assert rows(kernel=f"^{kernel}$")
    assert rows(from_=0, to=1e12) == rows()
    assert rows(from_=0, to=0.001) < rows()
    assert rows(from_=0, to=1, unit="cycles") <= rows()
    whole = report.write_trace(format="json")
    assert len(report.write_trace(format="json", tiles=f"{first}")) < len(whole)


@pytest.mark.parametrize("selection, reason", [
    ({"tiles": "5000"}, "the selection keeps no sample of the report"),
    ({"slowest": 0}, "the selection keeps no sample of the report"),
    ({"tiles": "3-1"}, 'malformed tile list "3-1": the range "3-1" ends before it starts'),
    ({"from_": 5, "to": 5}, "malformed time window: from 5 is not before to 5"),
    ({"from_": 5, "to": 1}, "malformed time window: from 5 is not before to 1"),
    ({"from_": 2e6, "to": 1234567.5},
     "malformed time window: from 2000000 is not before to 1234567.5"),
    ({"from_": -1}, "malformed time window: from is -1, not a time from the run's start"),
    ({"kernel": "("}, None),
])
def test_malformed_and_empty_selections_raise(report: zor.ProfileReport, tmp_path: pathlib.Path,
                                              selection: dict[str, object],
                                              reason: str | None) -> None:
    (tmp_path / "t").write_bytes(b"before")
    with pytest.raises(ValueError) as raised:
        report.write_trace(tmp_path / "t", **selection)  # type: ignore[arg-type]
    # The caller's argument, not the file, is at fault: no PackageError.
    assert not isinstance(raised.value, zor.PackageError)
    if reason is None:
        assert str(raised.value).startswith('malformed kernel pattern "(": ')
    else:
        assert str(raised.value) == reason
    assert (tmp_path / "t").read_bytes() == b"before"
    assert [p.name for p in tmp_path.iterdir()] == ["t"]


def test_bad_arguments(report: zor.ProfileReport, tmp_path: pathlib.Path) -> None:
    with pytest.raises(ValueError):
        report.write_trace(format="xml")  # type: ignore[call-overload]
    with pytest.raises(ValueError):
        report.write_trace(tiles=[])
    with pytest.raises(FileNotFoundError):
        report.write_trace(tmp_path / "missing" / "t")


def test_writes_without_the_gil(report: zor.ProfileReport) -> None:
    results: list[bytes] = []
    threads = [threading.Thread(target=lambda: results.append(report.write_trace()))
               for _ in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert len(set(results)) == 1


def run_of(tile: int, start: int, pieces: list[tuple[zor.StepKind, str, int]]) -> zor.TileProfile:
    """A tile's samples one after another from counter value `start`."""
    samples = []
    for kind, kernel, cycles in pieces:
        step = zor.ProfileStep(kind=kind, kernel=kernel)
        samples.append(zor.CycleSample(step=step, start_cycle=start, end_cycle=(start + cycles) % 2**32))
        start = (start + cycles) % 2**32
    return zor.TileProfile(physical_tile=tile, samples=samples)


@pytest.fixture()
def supersteps_report() -> zor.ProfileReport:
    """Two tiles of a bulk-synchronous run at 1000 Hz, tile 3's counter 600 cycles ahead.

    Superstep 0: tile 3 straggles (350 cycles of work against 300); superstep 1: tile 1 (400
    against 200), which straggles by more and comes first among the stragglers.
    """
    compute, sync, exchange = zor.StepKind.Compute, zor.StepKind.Synchronization, zor.StepKind.Exchange
    start = 0xFFFFFE00
    tile1 = run_of(1, start, [(compute, "a", 300), (sync, "", 100), (exchange, "x", 50),
                              (compute, "b", 350), (sync, "", 50), (compute, "t", 10)])
    tile3 = run_of(3, start + 600 - 2**32, [(compute, "a", 350), (sync, "", 50), (exchange, "x", 50),
                                            (compute, "b", 150), (sync, "", 250)])
    return zor.ProfileReport(clock_hz=1000, tiles=[tile1, tile3])


def events_by_row(trace: bytes) -> dict[str, list[dict[str, Any]]]:
    document = json.loads(trace)
    names = {e["tid"]: e["args"]["name"] for e in document["traceEvents"] if e["name"] == "thread_name"}
    rows: dict[str, list[dict[str, Any]]] = {}
    for event in document["traceEvents"]:
        if event["ph"] == "X":
            rows.setdefault(names[event["tid"]], []).append(event)
    return rows


def test_supersteps_row_selections_and_alignment(supersteps_report: zor.ProfileReport) -> None:
    rows = events_by_row(supersteps_report.write_trace(format="json"))
    assert list(rows) == ["supersteps", "supersteps 2", "tile 0001", "tile 0003"]
    # Superstep 1 (tile 1, 400 to 850 ms) overlaps superstep 0 (tile 3, 600 to 1000 ms).
    (second,), (first,) = rows["supersteps"], rows["supersteps 2"]
    assert (second["name"], second["ts"], second["dur"]) == ("superstep 1", 400_000, 450_000)
    assert (first["name"], first["ts"], first["dur"]) == ("superstep 0", 600_000, 400_000)
    assert first["args"] == {"superstep": 0, "straggler_tile": 3, "max_work": 350, "mean_work": 325,
                             "imbalance_cycles": 50, "load_balance": 325 / 350, "length": 400}

    def names(**options: Any) -> dict[str, list[str]]:
        trace = supersteps_report.write_trace(format="json", **options)
        assert supersteps_report.write_trace(format="perfetto", **options)
        return {row: [e["name"] for e in events] for row, events in events_by_row(trace).items()}

    assert names(supersteps="1") == names(supersteps=[1]) == {
        "supersteps": ["superstep 1"], "tile 0001": ["x", "b", "Synchronization"],
        "tile 0003": ["x", "b", "Synchronization"]}
    assert set(names(stragglers=1)) == {"supersteps", "supersteps 2", "tile 0001"}
    assert names(supersteps="0", stragglers=2, align="sync") == {
        "supersteps": ["superstep 0"], "tile 0001": ["a", "Synchronization"],
        "tile 0003": ["a", "Synchronization"]}

    aligned = events_by_row(supersteps_report.write_trace(format="json", align="sync"))
    assert [e["name"] for e in aligned["supersteps"]] == ["superstep 0", "superstep 1"]
    first_barrier_ends = {next(e["ts"] + e["dur"] for e in aligned[row] if e["name"] == "Synchronization")
                          for row in ("tile 0001", "tile 0003")}
    assert first_barrier_ends == {400_000}
    assert supersteps_report.write_trace(align="counters") == supersteps_report.write_trace()


def test_grouped_arguments_make_the_samples_of_a_kernel_alike(
        supersteps_report: zor.ProfileReport, tmp_path: pathlib.Path) -> None:
    full = json.loads(supersteps_report.write_trace(format="json"))["traceEvents"]
    supersteps_report.write_trace(tmp_path / "t.json", "json", arguments="grouped")
    grouped = json.loads((tmp_path / "t.json").read_bytes())["traceEvents"]
    assert [{k: v for k, v in e.items() if k != "args" or e["ph"] != "X"} for e in full] == grouped
    # speedscope's frame of an event: its name, and the JSON of its arguments when it has any.
    frames = {(e["name"], json.dumps(e.get("args"))) for e in grouped
              if e["ph"] == "X" and e["cat"] != "superstep"}
    assert len(frames) == len({name for name, _ in frames})
    assert (supersteps_report.write_trace(arguments="grouped")
            == supersteps_report.write_trace())
    with pytest.raises(ValueError):
        supersteps_report.write_trace(arguments="none")  # type: ignore[call-overload]


@pytest.mark.parametrize("selection, reason", [
    ({"supersteps": "2"}, "the selection names superstep 2, but the report has 2 supersteps, 0 to 1"),
    ({"supersteps": [0, 5]}, "the selection names superstep 5, but the report has 2 supersteps, 0 to 1"),
    ({"supersteps": "2-1"}, 'malformed superstep list "2-1": the range "2-1" ends before it starts'),
    ({"stragglers": 0}, "malformed straggler count: 0 keeps no tile"),
])
def test_malformed_superstep_selections_raise(supersteps_report: zor.ProfileReport,
                                              selection: dict[str, Any], reason: str) -> None:
    with pytest.raises(ValueError) as raised:
        supersteps_report.write_trace(**selection)
    assert not isinstance(raised.value, zor.PackageError)
    assert str(raised.value) == reason


def test_bad_superstep_arguments(supersteps_report: zor.ProfileReport) -> None:
    with pytest.raises(ValueError):
        supersteps_report.write_trace(supersteps=[])
    with pytest.raises(ValueError):
        supersteps_report.write_trace(align="diagonal")  # type: ignore[call-overload]


def test_a_report_without_clock_rate_is_the_files_error(report: zor.ProfileReport) -> None:
    clockless = zor.ProfileReport(clock_hz=0, tiles=report.tiles)
    with pytest.raises(zor.InvalidError) as raised:
        clockless.write_trace()
    assert raised.value.reason == "the report has no clock rate (0 Hz)"
