"""The library's summaries and comparisons of reports as DataFrames."""

from __future__ import annotations

import copy

import zor


def test_summary_matches_the_samples(report: zor.ProfileReport) -> None:
    summary = zor.summarise(report)
    frame = report.to_pandas()
    assert summary.samples == len(frame) and summary.total == frame["cycles"].sum()
    by_kernel = frame.groupby("kernel", observed=True)["cycles"].sum()
    assert list(summary.kernels.index) == sorted(by_kernel.index, key=lambda k: (-int(by_kernel[k]), k))
    assert (summary.kernels["total"] == by_kernel[summary.kernels.index]).all()
    tiles = summary.tiles.groupby("tile")["total"].sum()
    assert (tiles == frame.groupby("tile")["cycles"].sum()).all()
    assert summary.tiles["kind"].dtype == "category"
    assert summary.imbalance["run_length"] == tiles.max()


def test_comparison_finds_the_changed_kernel(report: zor.ProfileReport) -> None:
    slower = copy.deepcopy(report)
    sample = slower.tiles[0].samples[1]
    sample.end_cycle = (sample.end_cycle + 5000) % 2**32
    comparison = zor.compare(report, slower)
    assert comparison.basis == "cycles"
    top = comparison.kernels.iloc[0]
    assert comparison.kernels.index[0] == sample.step.kernel
    assert top["cycles"] == 5000 and top["status"] == "grew"
    assert comparison.totals.loc["total", "cycles"] == 5000
    assert comparison.tiles.index[0] == slower.tiles[0].physical_tile


def test_the_gates_judge_every_kernel_as_zorpkg_diff_does(report: zor.ProfileReport) -> None:
    slower = copy.deepcopy(report)
    sample = slower.tiles[0].samples[1]
    sample.end_cycle = (sample.end_cycle + 5000) % 2**32
    kernel = sample.step.kernel
    passed = zor.judge(report, report, fail_above=0, fail_balance_drop=0,
                       fail_critical_path_above=0)
    assert passed == zor.GateVerdict(passed=True, line="", grown=[], supersteps=[])
    verdict = zor.judge(report, slower, fail_above=1)
    assert not verdict.passed
    assert any(item.startswith(f'kernel "{kernel}" +') for item in verdict.grown)
    assert verdict.line.startswith("grew by more than 1%: ")
    assert zor.judge(report, slower).passed  # no gate given, nothing judged
    try:
        zor.judge(report, slower, fail_above=-1)
    except ValueError as error:
        assert "fail_above" in str(error)
    else:
        raise AssertionError("a negative limit was taken")
