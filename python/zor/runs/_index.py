"""Indexing: find the files, name their runs, analyse the new and changed ones on a Dask cluster,
and store each batch of results in one transaction."""

from __future__ import annotations

import csv
import datetime
import json
import logging
import os
import pathlib
import sqlite3
import sys
import time
from dataclasses import dataclass, field
from typing import Any, Iterable, Iterator

from zor.runs._database import (PACKAGE_FIGURES, REPORT_FIGURES, TIME_FORMAT, PathArg,
                                 open_for_writing)

# The endings of the files that a folder is searched for; a file named on its own is taken
# whatever its name, and its kind is always what the library finds in it.
FILE_ENDINGS = (".zprof", ".zpkg")
# A batch is stored when it holds this many runs, or when it is this old, whichever comes first.
BATCH_RUNS = 64
BATCH_SECONDS = 2.0


@dataclass
class Naming:
    """What a run is called: its model, commit, time (ISO 8601, UTC) and labels."""

    model: str
    commit: str
    time: str
    labels: dict[str, str] = field(default_factory=dict)


@dataclass
class IndexResult:
    """What an indexing did: files found, analysed (new or changed), skipped (unchanged), renamed
    (unchanged, but the manifest names them otherwise now), and failed (analysed, with an
    error)."""

    found: int = 0
    analysed: int = 0
    skipped: int = 0
    renamed: int = 0
    failed: int = 0
    failures: list[tuple[str, str]] = field(default_factory=list)  # (path, error) of each

    def line(self) -> str:
        return (f"{self.found} files: {self.analysed} analysed, {self.skipped} unchanged, "
                f"{self.failed} failed")


def iso_time(moment: datetime.datetime) -> str:
    """A time as the index stores it: UTC, to the microsecond, with a Z (a naive time is UTC)."""
    if moment.tzinfo is None:
        moment = moment.replace(tzinfo=datetime.timezone.utc)
    return moment.astimezone(datetime.timezone.utc).strftime(TIME_FORMAT)


def read_manifest(manifest: PathArg) -> dict[str, Naming]:
    """The runs a manifest names, by absolute path. A manifest is CSV with the columns path,
    model, commit and time (ISO 8601); every other column is kept as a label. A relative path is
    taken from the manifest's folder."""
    manifest = pathlib.Path(manifest)
    folder = manifest.absolute().parent
    names: dict[str, Naming] = {}
    with open(manifest, newline="", encoding="utf-8") as file:
        reader = csv.DictReader(file)
        missing = [c for c in ("path", "model", "commit", "time") if c not in (reader.fieldnames or [])]
        if missing:
            raise ValueError(f"{manifest}: no column {', '.join(missing)}")
        for row in reader:
            line = reader.line_num
            try:
                moment = datetime.datetime.fromisoformat(row["time"])
            except (TypeError, ValueError):
                raise ValueError(f"{manifest}:{line}: time {row['time']!r} is not "
                                 f"ISO 8601") from None
            path = os.path.normpath(folder / row["path"])
            labels = {k: v for k, v in row.items() if k not in ("path", "model", "commit", "time")
                      and k is not None}
            names[path] = Naming(row["model"], row["commit"], iso_time(moment), labels)
    return names


def find_files(paths: Iterable[PathArg]) -> list[str]:
    """The absolute paths of the files named and of the reports and packages in the folders
    named, searched to any depth; sorted, each once. A path that does not exist is an error."""
    found: set[str] = set()
    for given in paths:
        path = pathlib.Path(given).absolute()
        if path.is_dir():
            for folder, _, files in os.walk(path):
                found.update(os.path.join(folder, f) for f in files if f.endswith(FILE_ENDINGS))
        elif path.exists():
            found.add(os.path.normpath(path))
        else:
            raise FileNotFoundError(f"{given}: no such file or folder")
    return sorted(found)


def default_naming(path: str, stat: os.stat_result | None) -> Naming:
    """A run that no manifest names: its model is its folder's name, its time the file's (now,
    for a file that is gone)."""
    moment = (datetime.datetime.fromtimestamp(stat.st_mtime_ns / 1e9, datetime.timezone.utc)
              if stat is not None else datetime.datetime.now(datetime.timezone.utc))
    return Naming(model=pathlib.Path(path).parent.name, commit="", time=iso_time(moment))


@dataclass
class _Known:
    size: int
    mtime_ns: int
    naming: Naming


def _known_runs(connection: sqlite3.Connection) -> dict[str, _Known]:
    rows = connection.execute('SELECT path, size, mtime_ns, model, "commit", time, labels FROM runs')
    return {path: _Known(size, mtime, Naming(model, commit, moment, json.loads(labels)))
            for path, size, mtime, model, commit, moment, labels in rows}


_RUN_COLUMNS = ("path", "kind", "model", "commit", "time", "labels", "size", "mtime_ns", "status",
                "error", *REPORT_FIGURES, *PACKAGE_FIGURES)
_QUOTED_COLUMNS = ", ".join(f'"{column}"' for column in _RUN_COLUMNS)
_INSERT_RUN = (f"INSERT INTO runs ({_QUOTED_COLUMNS}) "
               f"VALUES ({', '.join('?' * len(_RUN_COLUMNS))})")


def _store(connection: sqlite3.Connection, batch: list[tuple[dict[str, Any], Naming]]) -> None:
    """One transaction: each run of the batch replaces what the index held for its path."""
    connection.execute("BEGIN IMMEDIATE")
    try:
        for record, naming in batch:
            _forget(connection, record["path"])
            values = {**record, "model": naming.model, "commit": naming.commit,
                      "time": naming.time, "labels": json.dumps(naming.labels, sort_keys=True)}
            cursor = connection.execute(_INSERT_RUN, [values.get(c) for c in _RUN_COLUMNS])
            run = cursor.lastrowid
            connection.executemany("INSERT INTO kernels VALUES (?, ?, ?, ?, ?)",
                                   [(run, *kernel) for kernel in record["kernels"]])
            connection.executemany("INSERT INTO stragglers VALUES (?, ?, ?, ?, ?)",
                                   [(run, *straggler) for straggler in record["stragglers"]])
        connection.execute("COMMIT")
    except BaseException:
        connection.execute("ROLLBACK")
        raise


def _forget(connection: sqlite3.Connection, path: str) -> None:
    row = connection.execute("SELECT id FROM runs WHERE path = ?", (path,)).fetchone()
    if row:
        for table, column in (("kernels", "run"), ("stragglers", "run"), ("runs", "id")):
            connection.execute(f"DELETE FROM {table} WHERE {column} = ?", (row[0],))


def _rename(connection: sqlite3.Connection, renamed: list[tuple[str, Naming]]) -> None:
    if not renamed:
        return
    connection.execute("BEGIN IMMEDIATE")
    connection.executemany(
        'UPDATE runs SET model = ?, "commit" = ?, time = ?, labels = ? WHERE path = ?',
        [(n.model, n.commit, n.time, json.dumps(n.labels, sort_keys=True), path)
         for path, n in renamed])
    connection.execute("COMMIT")


def _failed_record(path: str, error: BaseException) -> dict[str, Any]:
    """A run whose task did not come back: its worker died too often, or the task raised."""
    return {"path": path, "kind": None, "status": "failed", "size": 0, "mtime_ns": 0,
            "error": f"the analysis did not finish: {type(error).__name__}: {error}",
            "kernels": [], "stragglers": []}


class _Cluster:
    """A Dask client: of the scheduler named (or ZOR_SCHEDULER), else of a local cluster of
    `workers` worker processes (one per processor), which is stopped when the indexing ends."""

    def __init__(self, scheduler: str | None, workers: int | None) -> None:
        from distributed import Client, LocalCluster

        scheduler = scheduler or os.environ.get("ZOR_SCHEDULER") or None
        self.cluster = None
        if scheduler:
            self.client = Client(scheduler, timeout="60s")
        else:
            self.cluster = LocalCluster(n_workers=workers or os.cpu_count() or 1,
                                        threads_per_worker=1, processes=True,
                                        dashboard_address=None, silence_logs=logging.ERROR)
            self.client = Client(self.cluster)

    def close(self) -> None:
        self.client.close()
        if self.cluster is not None:
            self.cluster.close()


def _results(client: Any, paths: list[str], threads: int) -> Iterator[dict[str, Any]]:
    """Each file's record as its task finishes, in any order; a task that failed (its workers
    killed too often, say) as a failed record."""
    from distributed import as_completed

    from zor.runs._analyse import analyse

    futures = client.map(analyse, paths, threads=threads, pure=False)
    path_of = {future.key: path for future, path in zip(futures, paths)}
    # Results are fetched as tasks finish, not one round trip a file.
    completed = as_completed(futures, with_results=True, raise_errors=False)
    del futures  # a finished task's record is let go as soon as it is stored
    for future, outcome in completed:
        if future.status == "finished":
            yield outcome
        else:  # the exception, as (type, value, traceback) or alone
            error = outcome[1] if isinstance(outcome, tuple) else outcome
            yield _failed_record(path_of[future.key], error)
        future.release()


def index(db: PathArg, paths: Iterable[PathArg] = (), manifest: PathArg | None = None,
          scheduler: str | None = None, workers: int | None = None, threads: int = 1,
          progress: bool | None = None) -> IndexResult:
    """Indexes the reports and packages at `paths` (files, or folders searched for .zprof and .zpkg
    files) in the index `db`, created when new.

    A manifest (CSV: path, model, commit, time in ISO 8601, and labels in any other columns)
    names the runs; a run it does not name takes its folder's name as model, its file's
    modification time as time, and no commit. With no paths, the manifest's files are indexed.

    A file already indexed with the same size and modification time is not read again; a changed
    one replaces its rows. The files are analysed on a Dask cluster: the scheduler at `scheduler`
    (or ZOR_SCHEDULER), else a local cluster of `workers` processes (one per processor) that
    lives as long as the call; each task opens its file where it lies, with `threads` threads of
    the library. A file that cannot be analysed is indexed as failed, with the library's error.
    Results are stored in batches, one transaction each, so an index that is interrupted holds
    whole runs only and the next indexing completes it. `progress` shows a progress bar on
    standard error (by default when it is a terminal)."""
    import zor

    if not 1 <= threads <= zor.MAX_THREADS:
        raise ValueError(f"threads must be from 1 to {zor.MAX_THREADS}, not {threads!r}")
    connection = open_for_writing(db)
    try:
        names = read_manifest(manifest) if manifest is not None else {}
        files = find_files(paths) if paths else sorted(names)
        result = IndexResult(found=len(files))
        known = _known_runs(connection)
        work: list[tuple[str, Naming]] = []
        renamed: list[tuple[str, Naming]] = []
        for path in files:
            try:
                stat = os.stat(path)
            except OSError:  # gone since it was found: its task says so
                work.append((path, names.get(path) or default_naming(path, None)))
                continue
            naming = names.get(path) or default_naming(path, stat)
            old = known.get(path)
            if old and (old.size, old.mtime_ns) == (stat.st_size, stat.st_mtime_ns):
                result.skipped += 1
                if old.naming != naming:
                    renamed.append((path, naming))
            else:
                work.append((path, naming))
        _rename(connection, renamed)
        result.renamed = len(renamed)
        if work:
            _analyse_all(connection, work, scheduler, workers, threads, progress, result)
        return result
    finally:
        connection.close()


def _analyse_all(connection: sqlite3.Connection, work: list[tuple[str, Naming]],
                 scheduler: str | None, workers: int | None, threads: int,
                 progress: bool | None, result: IndexResult) -> None:
    from tqdm import tqdm

    naming_of = dict(work)
    cluster = _Cluster(scheduler, workers)
    bar = tqdm(total=len(work), unit="file", file=sys.stderr, dynamic_ncols=True,
               disable=not (sys.stderr.isatty() if progress is None else progress))
    try:
        batch: list[tuple[dict[str, Any], Naming]] = []
        started = time.monotonic()
        for record in _results(cluster.client, [path for path, _ in work], threads):
            batch.append((record, naming_of[record["path"]]))
            result.analysed += 1
            if record["status"] != "ok":
                result.failed += 1
                result.failures.append((record["path"], record["error"]))
            bar.update(1)
            if len(batch) >= BATCH_RUNS or time.monotonic() - started >= BATCH_SECONDS:
                _store(connection, batch)
                batch, started = [], time.monotonic()
        if batch:
            _store(connection, batch)
    finally:
        bar.close()
        cluster.close()
