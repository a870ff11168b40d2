"""zor.open_report: a report read where it lies gives what read_report gives."""

from __future__ import annotations

import copy
import pathlib

import numpy
import pandas
import pytest

import zor


@pytest.fixture()
def report_file(report: zor.ProfileReport, tmp_path: pathlib.Path) -> pathlib.Path:
    path = tmp_path / "run.zprof"
    report.write(path)
    return path


def test_samples_equal_those_of_the_report_read(report_file: pathlib.Path) -> None:
    read = zor.read_report(report_file)
    view = zor.open_report(report_file)
    assert view.clock_hz == read.clock_hz and view.tile_count == len(read.tiles)
    assert view.sample_count == len(read.samples())
    assert numpy.array_equal(view.samples(), read.samples())
    assert view.kernel_names() == read.kernel_names()
    assert view.operation_names() == read.operation_names()
    pandas.testing.assert_frame_equal(view.to_pandas(), read.to_pandas())
    assert view.to_report() == read
    from_bytes = zor.open_report(report_file.read_bytes())
    assert numpy.array_equal(from_bytes.samples(), read.samples())


def test_analyses_take_the_view_as_the_report(report: zor.ProfileReport,
                                              report_file: pathlib.Path,
                                              tmp_path: pathlib.Path) -> None:
    view = zor.open_report(report_file)
    summary, expected = zor.summarise(view), zor.summarise(report)
    assert (summary.samples, summary.total) == (expected.samples, expected.total)
    pandas.testing.assert_frame_equal(summary.kernels, expected.kernels)
    slower = copy.deepcopy(report)
    sample = slower.tiles[0].samples[1]
    sample.end_cycle = (sample.end_cycle + 5000) % 2**32
    slower_file = tmp_path / "slower.zprof"
    slower.write(slower_file)
    expected_change = zor.compare(report, slower)
    for base, next in ((view, zor.open_report(slower_file)), (report, zor.open_report(slower_file)),
                       (view, slower)):
        change = zor.compare(base, next)
        pandas.testing.assert_frame_equal(change.kernels, expected_change.kernels)
        pandas.testing.assert_frame_equal(change.totals, expected_change.totals)


def test_errors_are_those_of_read_report(report_file: pathlib.Path, tmp_path: pathlib.Path) -> None:
    with pytest.raises(FileNotFoundError):
        zor.open_report(tmp_path / "missing.zprof")
    cut = report_file.read_bytes()[:40]
    with pytest.raises(zor.PackageError) as read_error:
        zor.read_report(cut)
    with pytest.raises(zor.PackageError) as view_error:
        zor.open_report(cut)
    assert type(view_error.value) is type(read_error.value)
    assert str(view_error.value) == str(read_error.value)
