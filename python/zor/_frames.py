"""pandas views of profile reports, built from the arrays that the extension fills."""

from __future__ import annotations

from typing import TYPE_CHECKING, Any

if TYPE_CHECKING:
    import pandas

STEP_KIND_NAMES = ("Exchange", "Compute", "Synchronization", "Idle")

SAMPLE_FIELDS = (
    "tile", "index", "kind", "kernel", "operation", "phase", "epoch",
    "start_cycle", "end_cycle", "cycles", "time_ns",
)


def samples_frame(report: Any) -> pandas.DataFrame:
    """The samples of `report` as a DataFrame: kind, kernel and operation are categoricals."""
    import pandas

    samples, kernels, operations = report._sample_table()
    frame = pandas.DataFrame(samples)
    frame["kind"] = pandas.Categorical.from_codes(samples["kind"], STEP_KIND_NAMES)
    frame["kernel"] = pandas.Categorical.from_codes(samples["kernel"], kernels)
    frame["operation"] = pandas.Categorical.from_codes(samples["operation"], operations)
    return frame
