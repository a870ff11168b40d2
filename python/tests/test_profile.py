"""Reports, their samples as a structured array and as a DataFrame."""

from __future__ import annotations

import math
import pathlib

import numpy

import zor


def test_report_round_trip(report: zor.ProfileReport, tmp_path: pathlib.Path) -> None:
    assert zor.read_report(report.write()) == report
    report.write(tmp_path / "run.zprof")
    assert zor.ProfileReport.read(tmp_path / "run.zprof") == report


def test_samples_are_one_row_per_sample(report: zor.ProfileReport) -> None:
    samples = report.samples()
    assert samples.dtype.names == zor.SAMPLE_FIELDS
    assert len(samples) == sum(len(tile.samples) for tile in report.tiles)
    kernels, operations = report.kernel_names(), report.operation_names()
    assert kernels == sorted(kernels) and operations == sorted(operations)
    row = 0
    for tile in report.tiles:
        for index, sample in enumerate(tile.samples):
            got = samples[row]
            assert (got["tile"], got["index"]) == (tile.physical_tile, index)
            assert got["kind"] == int(sample.step.kind)
            assert kernels[got["kernel"]] == sample.step.kernel
            assert operations[got["operation"]] == sample.step.operation
            assert (got["phase"], got["epoch"]) == (sample.step.phase, sample.step.epoch)
            assert (got["start_cycle"], got["end_cycle"]) == (sample.start_cycle, sample.end_cycle)
            assert got["cycles"] == (sample.end_cycle - sample.start_cycle) % 2**32
            assert math.isclose(got["time_ns"], got["cycles"] / 1.5)
            row += 1
    assert (samples["end_cycle"] < samples["start_cycle"]).any()  # the sample's counters wrap


def test_time_is_unknown_without_a_clock(report: zor.ProfileReport) -> None:
    report.clock_hz = 0
    assert numpy.isnan(report.samples()["time_ns"]).all()


def test_to_pandas_has_categorical_names(report: zor.ProfileReport) -> None:
    frame = report.to_pandas()
    samples = report.samples()
    assert list(frame.columns) == list(zor.SAMPLE_FIELDS)
    assert len(frame) == len(samples)
    for column in ("kind", "kernel", "operation"):
        assert frame[column].dtype == "category"
    assert list(frame["kind"].cat.categories) == list(zor.STEP_KIND_NAMES)
    assert frame["kernel"].tolist() == [report.kernel_names()[code] for code in samples["kernel"]]
    assert (frame["cycles"].to_numpy() == samples["cycles"]).all()


def test_format_facts_come_from_the_library() -> None:
    assert tuple(member.name for member in zor.StepKind.__members__.values()) == zor.STEP_KIND_NAMES
    assert [int(member) for member in zor.StepKind.__members__.values()] == list(range(zor.STEP_KIND_COUNT))
    assert tuple(zor.ExchangeActivityKind.__members__) == zor.EXCHANGE_ACTIVITY_KIND_NAMES
    assert zor.CHANGE_STATUS_NAMES == ("appeared", "vanished", "grew", "shrank", "held")
    assert (zor.PROFILE_SCHEMA_VERSION, zor.PACKAGE_SCHEMA_VERSION) == (5, 5)
