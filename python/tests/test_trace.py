"""Traces of a report: formats, sinks, selections and their errors."""

from __future__ import annotations

import io
import json
import pathlib
import threading

import pytest

import zor


def test_formats_and_sinks_agree(report: zor.ProfileReport, tmp_path: pathlib.Path) -> None:
    for format in ("perfetto", "json"):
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


def test_selection_narrows_the_trace(report: zor.ProfileReport) -> None:
    def rows(**selection: object) -> set[str]:
        document = json.loads(report.write_trace(format="json", **selection))  # type: ignore[arg-type]
        return {e["args"]["name"] for e in document["traceEvents"]
                if e["name"] == "thread_name" and "exchange" not in e["args"]["name"]}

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
])
def test_malformed_and_empty_selections_raise(report: zor.ProfileReport, tmp_path: pathlib.Path,
                                              selection: dict[str, object], reason: str) -> None:
    (tmp_path / "t").write_bytes(b"before")
    with pytest.raises(zor.InvalidError) as raised:
        report.write_trace(tmp_path / "t", **selection)  # type: ignore[arg-type]
    assert raised.value.reason == reason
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
