"""The history page: per model, the trend of run length, critical path, load balance and the
fullest tile's memory with their change points marked, and the change points as a table. The
page is the library's, with the other pages' script, style and Content-Security-Policy; this
module gathers its figures."""

from __future__ import annotations

import importlib
import json
import math
from typing import Any

from zor.runs import changes
from zor.runs._database import PathArg
from zor.runs._query import Runs

# The trends a model's section draws: figure, label, how its numbers read, and the kind of run.
TRENDS = (("run_length", "run length", "cycles", "report"),
          ("critical_path", "critical path", "cycles", "report"),
          ("load_balance", "load balance", "ratio", "report"),
          ("fullest_used", "fullest tile's memory", "bytes", "package"))
_TABLE_COLUMNS = (
    ("model", "model", "text"), ("figure", "figure", "text"), ("kernel", "kernel", "text"),
    ("before_commit", "last before", "text"), ("after_commit", "first after", "text"),
    ("after_time", "time", "text"), ("after_path", "run", "text"),
    ("mean_before", "mean before", "cycles"), ("mean_after", "mean after", "cycles"),
    ("change_percent", "change", "percent"), ("p_value", "p-value", "pvalue"),
    ("worse", "worse", "text"), ("culprits", "kernels that moved most", "text"))


def _number(value: Any) -> Any:
    """A value as JSON holds it: None for what is missing or not finite."""
    if value is None:
        return None
    number = float(value)
    if not math.isfinite(number):
        return None
    return int(number) if number.is_integer() and abs(number) < 2**53 else number


def _time_text(value: Any) -> str:
    return str(value.strftime("%Y-%m-%d %H:%M:%S") if hasattr(value, "strftime") else value)


def _culprit_text(kernels: list[dict[str, Any]]) -> str:
    return "; ".join(f"{k['kernel']} ({k['cycles_change']:+.0f} cycles, "
                     f"{k['delay_cost_change']:+.0f} delay)" for k in kernels)


def page_figures(runs: Runs, regressions: Any) -> dict[str, Any]:
    """The page's figures as one JSON object (without its head)."""
    models = []
    for model in runs.models():
        charts = []
        for figure, label, unit, _ in TRENDS:
            series = runs.series(model, figure)
            if series.empty:
                continue
            marks = regressions[(regressions["model"] == model) & (regressions["figure"] == figure)]
            after = set(marks["after_path"])
            charts.append({
                "key": figure, "label": label, "type": unit,
                "time": [_time_text(t) for t in series["time"]],
                "commit": list(series["commit"]), "path": list(series["path"]),
                "value": [_number(v) for v in series["value"]],
                "changes": [i for i, path in enumerate(series["path"]) if path in after],
            })
        if charts:
            models.append({"name": model, "charts": charts})
    rows = []
    for record in regressions.to_dict("records"):
        rows.append([record["model"], record["figure"], record["kernel"] or "",
                     record["before_commit"], record["after_commit"],
                     _time_text(record["after_time"]), record["after_path"],
                     _number(record["mean_before"]), _number(record["mean_after"]),
                     _number(record["change_percent"]), _number(record["p_value"]),
                     "worse" if record["worse"] else "better", _culprit_text(record["kernels"])])
    table = {"columns": [{"key": k, "label": label, "type": t} for k, label, t in _TABLE_COLUMNS],
             "rows": rows}
    all_runs = runs.runs
    figures = [
        {"key": "runs", "label": "runs", "value": int(len(all_runs)), "type": "count"},
        {"key": "models", "label": "models", "value": len(runs.models()), "type": "count"},
        {"key": "failed", "label": "failed", "type": "count",
         "value": int((all_runs["status"] != "ok").sum()) if len(all_runs) else 0},
        {"key": "change_points", "label": "change points", "value": len(rows), "type": "count"},
        {"key": "worse", "label": "for the worse", "type": "count",
         "value": int(regressions["worse"].sum()) if len(rows) else 0},
    ]
    return {"figures": figures, "models": models, "tables": {"regressions": table}}


def write_page(db: PathArg, output: PathArg, *, title: str | None = None,
               min_change: float = changes.DEFAULT_MIN_CHANGE,
               max_p: float = changes.DEFAULT_MAX_P) -> None:
    """Writes the history page of the index `db` to `output`."""
    native = importlib.import_module("zor._zor")
    with Runs(db) as runs:
        regressions = runs.regressions(min_change=min_change, max_p=max_p)
        figures = page_figures(runs, regressions)
    native._html_history(str(db), title or f"history: {db}", json.dumps(figures), str(output))
