"""zor.html_report, zor.html_comparison and zor.html_memory: the pages of zorpkg's --html, from the
same library writer."""

from __future__ import annotations

import json
import os
import pathlib
import re
import subprocess

import pytest

import zor


def page_data(path: pathlib.Path) -> dict[str, object]:
    text = path.read_text(encoding="utf-8")
    assert text.startswith("<!DOCTYPE html>")
    found = re.search(r'<script type="application/json" id="zor-data">(.*?)</script>', text, re.S)
    assert found is not None
    data: dict[str, object] = json.loads(found.group(1))
    return data


def test_html_report_is_the_tools_page(report: zor.ProfileReport, tmp_path: pathlib.Path) -> None:
    report_path = tmp_path / "run.zprof"
    report.write(report_path)
    zor.html_report(report, tmp_path / "model.html", title=str(report_path))
    zor.html_report(zor.open_report(report_path), tmp_path / "view.html", title=str(report_path))
    subprocess.run([os.environ["ZORPKG"], "report", str(report_path), "--html", "-o",
                    str(tmp_path / "tool.html")], check=True)
    tool = (tmp_path / "tool.html").read_bytes()
    assert (tmp_path / "model.html").read_bytes() == tool
    assert (tmp_path / "view.html").read_bytes() == tool
    assert page_data(tmp_path / "model.html")["kind"] == "profile"


def test_html_comparison_and_memory(app: zor.Application, tmp_path: pathlib.Path) -> None:
    base = zor.bulk_synchronous_run(tiles=4, supersteps=5)
    next_ = zor.bulk_synchronous_run(tiles=4, supersteps=6, seed=2)
    zor.html_comparison(base, next_, tmp_path / "diff.html")
    data = page_data(tmp_path / "diff.html")
    assert data["kind"] == "comparison"
    supersteps = data["supersteps"]
    assert isinstance(supersteps, dict) and supersteps["superstep"] == list(range(6))

    zor.html_memory(app, tmp_path / "memory.html")
    figures = {f["key"]: f["value"] for f in page_data(tmp_path / "memory.html")["figures"]}  # type: ignore[attr-defined]
    assert figures["used"] == zor.memory_map(app).used
    zor.html_memory(app, tmp_path / "change.html", new=app)
    assert "tile_changes" in page_data(tmp_path / "change.html")["tables"]  # type: ignore[operator]


def test_html_errors_leave_no_file(report: zor.ProfileReport, tmp_path: pathlib.Path) -> None:
    with pytest.raises(TypeError):
        zor.html_report(b"not a report", tmp_path / "x.html")  # type: ignore[arg-type]
    with pytest.raises(FileNotFoundError):
        zor.html_report(report, tmp_path / "missing" / "x.html")
    assert list(tmp_path.iterdir()) == []
