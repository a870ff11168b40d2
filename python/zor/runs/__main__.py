"""python3 -m zor.runs: index runs, list them, find their change points, write the history page.

Exit status: 0 when done, 1 when a file failed to index or (with --fail-on-latest) the newest run
of a model starts a regression, 2 for a usage error or an index that is refused.
"""

from __future__ import annotations

import argparse
import json
import sqlite3
import sys
from typing import Any, Sequence

from zor.runs import changes
from zor.runs._database import RefusedIndexError
from zor.runs._index import index
from zor.runs._page import write_page
from zor.runs._query import FIGURES, Runs

PROGRAM = "python3 -m zor.runs"


def _parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(prog=PROGRAM, description=__doc__.splitlines()[0])
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")

    run = commands.add_parser("index", help="index the reports and packages at PATHs in DB")
    run.add_argument("db", metavar="DB")
    run.add_argument("paths", metavar="PATH", nargs="*",
                     help="files, or folders searched for .zprof and .zpkg files (none: the "
                          "manifest's files)")
    run.add_argument("--manifest", metavar="CSV",
                     help="names the runs: columns path, model, commit, time (ISO 8601), and "
                          "labels in any other columns")
    run.add_argument("--scheduler", metavar="tcp://HOST:PORT",
                     help="an existing Dask cluster (default: ZOR_SCHEDULER, else a local one)")
    run.add_argument("--workers", type=int, metavar="N",
                     help="worker processes of the local cluster (default: one per processor)")
    run.add_argument("--threads", type=int, default=1, metavar="N",
                     help="the library's threads in each task (default 1)")
    bar = run.add_mutually_exclusive_group()
    bar.add_argument("--progress", action="store_true", default=None,
                     help="a progress bar on standard error (default: when it is a terminal)")
    bar.add_argument("--no-progress", dest="progress", action="store_false")

    listing = commands.add_parser("list", help="the runs in DB")
    listing.add_argument("db", metavar="DB")
    listing.add_argument("--model", metavar="M")
    listing.add_argument("--kind", choices=("report", "package"))
    listing.add_argument("--failed", action="store_true", help="only the files that failed")
    _formats(listing)

    found = commands.add_parser("regressions", help="the change points of the runs' figures")
    found.add_argument("db", metavar="DB")
    found.add_argument("--model", metavar="M")
    found.add_argument("--figure", metavar="F", choices=FIGURES,
                       help=f"one of {', '.join(FIGURES)}")
    found.add_argument("--kernel", metavar="K", help="only this kernel's figures")
    found.add_argument("--min-change", type=float, default=100 * changes.DEFAULT_MIN_CHANGE,
                       metavar="PERCENT",
                       help="the smallest change of the mean reported, in percent (default 1)")
    found.add_argument("--max-p", type=float, default=changes.DEFAULT_MAX_P, metavar="P",
                       help="the largest p-value reported (default 0.001)")
    found.add_argument("--fail-on-latest", action="store_true",
                       help="exit 1 when the newest run of a model starts a change for the worse")
    _formats(found)

    html = commands.add_parser("page", help="write the history page of DB")
    html.add_argument("db", metavar="DB")
    html.add_argument("-o", "--output", required=True, metavar="HTML")
    html.add_argument("--title")
    return parser


def _formats(parser: argparse.ArgumentParser) -> None:
    group = parser.add_mutually_exclusive_group()
    group.add_argument("--json", action="store_true", help="JSON for scripts")
    group.add_argument("--csv", action="store_true", help="CSV for scripts")


def _text(value: Any) -> Any:
    return value.isoformat().replace("+00:00", "Z") if hasattr(value, "isoformat") else value


def _emit(frame: Any, arguments: argparse.Namespace, text: Any) -> None:
    if arguments.json:
        records = [{k: _text(v) for k, v in row.items()} for row in frame.to_dict("records")]
        json.dump(records, sys.stdout, indent=1, default=_text)
        print()
    elif arguments.csv:
        out = frame.copy()
        for column in ("labels", "kernels"):
            if column in out:
                out[column] = [json.dumps(v, sort_keys=True) for v in out[column]]
        out.to_csv(sys.stdout, index=False)
    else:
        text(frame)


def _index(arguments: argparse.Namespace) -> int:
    if not arguments.paths and not arguments.manifest:
        raise ValueError("name the files or folders to index, or a manifest")
    result = index(arguments.db, arguments.paths, manifest=arguments.manifest,
                   scheduler=arguments.scheduler, workers=arguments.workers,
                   threads=arguments.threads, progress=arguments.progress)
    for path, error in result.failures:
        print(f"failed: {path}: {error}")
    print(result.line())
    return 1 if result.failed else 0


def _list(arguments: argparse.Namespace) -> int:
    with Runs(arguments.db) as runs:
        frame = runs.runs
    if arguments.model is not None:
        frame = frame[frame["model"] == arguments.model]
    if arguments.kind is not None:
        frame = frame[frame["kind"] == arguments.kind]
    if arguments.failed:
        frame = frame[frame["status"] != "ok"]

    def text(frame: Any) -> None:
        for row in frame.itertuples():
            figure = (f"run length {row.run_length:.0f}" if row.kind == "report"
                      else f"fullest tile {row.fullest_used:.0f} bytes" if row.kind == "package"
                      else row.error)
            print(f"{_text(row.time)}  {row.model}  {row.commit or '-'}  {row.kind or '-'}  "
                  f"{row.status}  {figure}  {row.path}")
        print(f"{len(frame)} runs")

    _emit(frame.reset_index(drop=True), arguments, text)
    return 0


def _regressions(arguments: argparse.Namespace) -> int:
    with Runs(arguments.db) as runs:
        frame = runs.regressions(arguments.model, arguments.figure, arguments.kernel,
                                 min_change=arguments.min_change / 100, max_p=arguments.max_p)

    def text(frame: Any) -> None:
        for row in frame.itertuples():
            what = row.figure + (f" of {row.kernel}" if row.kernel else "")
            print(f"{row.model}: {what} {row.mean_before:.6g} -> {row.mean_after:.6g} "
                  f"({row.change_percent:+.2f}%, p = {row.p_value:.2g}, "
                  f"{'worse' if row.worse else 'better'}) from {row.after_commit or '-'} "
                  f"({_text(row.after_time)}, {row.after_path}), after "
                  f"{row.before_commit or '-'}")
            for kernel in row.kernels:
                print(f"    {kernel['kernel']}: cycles {kernel['cycles_change']:+.0f}, "
                      f"delay cost {kernel['delay_cost_change']:+.0f}")
        print(f"{len(frame)} change points")

    _emit(frame, arguments, text)
    if arguments.fail_on_latest:
        latest = frame[frame["newest"] & frame["worse"]]
        for row in latest.itertuples():
            what = row.figure + (f" of {row.kernel}" if row.kernel else "")
            print(f"{PROGRAM}: the newest run of {row.model} ({row.after_path}) starts a change "
                  f"for the worse in {what}: {row.change_percent:+.2f}%", file=sys.stderr)
        return 1 if len(latest) else 0
    return 0


def _page(arguments: argparse.Namespace) -> int:
    write_page(arguments.db, arguments.output, title=arguments.title)
    print(f"wrote {arguments.output}")
    return 0


def main(argv: Sequence[str] | None = None) -> int:
    arguments = _parser().parse_args(argv)
    command = {"index": _index, "list": _list, "regressions": _regressions,
               "page": _page}[arguments.command]
    try:
        return command(arguments)
    except (RefusedIndexError, ValueError, OSError, sqlite3.Error) as error:
        print(f"{PROGRAM}: {error}", file=sys.stderr)
        return 2


if __name__ == "__main__":
    sys.exit(main())
