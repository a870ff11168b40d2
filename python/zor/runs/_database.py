"""The index's SQLite file: its schema, its version, and the look taken before it is used.

One file holds the index. Its `application_id` marks it as an index of runs and its `user_version`
is the schema's version; a file that is neither empty nor such an index, or whose schema is newer
than this module's, is refused before anything is written to it. The journal is a write-ahead
log, so that the index can be queried while an indexing writes to it.
"""

from __future__ import annotations

import os
import pathlib
import sqlite3
from typing import Union

SCHEMA_VERSION = 1
# How a run's time is stored: UTC to the microsecond, so that text order is time order.
TIME_FORMAT = "%Y-%m-%dT%H:%M:%S.%fZ"
APPLICATION_ID = 0x7A6F7252  # "zorR"

PathArg = Union[str, "os.PathLike[str]"]

# Figures of a report run, then of a package, in the order of their columns.
REPORT_FIGURES = ("tiles", "samples", "run_length", "all_cycles", "critical_path", "load_balance",
                  "recoverable", "wait_cycles", "supersteps", "clock_hz")
PACKAGE_FIGURES = ("smallest_used", "median_used", "fullest_used", "fullest_tile")
# How many of a run's stragglers the index keeps, most supersteps first.
TOP_STRAGGLERS = 10

_SCHEMA = f"""
CREATE TABLE runs (
  id INTEGER PRIMARY KEY,
  path TEXT NOT NULL UNIQUE,   -- absolute
  kind TEXT,                   -- 'report' or 'package', or NULL when it opened as neither
  model TEXT NOT NULL,
  "commit" TEXT NOT NULL,      -- '' when not known
  time TEXT NOT NULL,          -- ISO 8601 in UTC, YYYY-MM-DDTHH:MM:SS.ffffffZ
  labels TEXT NOT NULL,        -- a JSON object of the manifest's other columns
  size INTEGER NOT NULL,       -- bytes, as the file was read
  mtime_ns INTEGER NOT NULL,
  status TEXT NOT NULL,        -- 'ok' or 'failed'
  error TEXT,                  -- why it failed: the library's error text
  -- A report's figures (cycles unless named otherwise), as zorpkg report gives them.
  tiles INTEGER,
  samples INTEGER,
  run_length INTEGER,
  all_cycles INTEGER,
  critical_path INTEGER,
  load_balance REAL,
  recoverable REAL,
  wait_cycles INTEGER,
  supersteps INTEGER,
  clock_hz INTEGER,
  -- A package's figures, in bytes, as zorpkg memory gives them: the used bytes of the least used
  -- tile, the median tile (the lower of the two middle ones) and the fullest tile, and its number.
  smallest_used INTEGER,
  median_used INTEGER,
  fullest_used INTEGER,
  fullest_tile INTEGER
);
CREATE INDEX runs_by_model ON runs (model, time, path);
CREATE TABLE kernels (
  run INTEGER NOT NULL REFERENCES runs (id),
  kernel TEXT NOT NULL,
  cycles INTEGER NOT NULL,
  samples INTEGER NOT NULL,
  delay_cost REAL NOT NULL,
  PRIMARY KEY (run, kernel)
) WITHOUT ROWID;
CREATE TABLE stragglers (
  run INTEGER NOT NULL REFERENCES runs (id),
  rank INTEGER NOT NULL,       -- 0 for the tile that straggled most
  tile INTEGER NOT NULL,
  supersteps INTEGER NOT NULL,
  excess_cycles INTEGER NOT NULL,
  PRIMARY KEY (run, rank)
) WITHOUT ROWID;
PRAGMA application_id = {APPLICATION_ID};
PRAGMA user_version = {SCHEMA_VERSION};
"""


class RefusedIndexError(Exception):
    """A file that is not an index of runs, or one of a newer schema: nothing was written to it."""


def _look(path: pathlib.Path) -> int:
    """The schema version of the index at `path`, 0 for a file that has none yet; refuses a file
    that is not an index of runs, or whose schema is newer. Reads only."""
    if not path.exists() or path.stat().st_size == 0:
        return 0
    try:
        connection = sqlite3.connect(f"{path.absolute().as_uri()}?mode=ro", uri=True)
        try:
            application_id = connection.execute("PRAGMA application_id").fetchone()[0]
            version = connection.execute("PRAGMA user_version").fetchone()[0]
            tables = connection.execute("SELECT count(*) FROM sqlite_master").fetchone()[0]
        finally:
            connection.close()
    except sqlite3.DatabaseError as error:
        raise RefusedIndexError(f"{path}: not an index of runs ({error})") from None
    if application_id == 0 and version == 0 and tables == 0:
        return 0
    if application_id != APPLICATION_ID:
        raise RefusedIndexError(f"{path}: not an index of runs (an SQLite database of another kind)")
    if version > SCHEMA_VERSION:
        raise RefusedIndexError(f"{path}: index schema version {version} is newer than this "
                                f"module's {SCHEMA_VERSION}")
    return int(version)


def open_for_writing(path: PathArg) -> sqlite3.Connection:
    """The index at `path`, created when the file is new or empty. Transactions are explicit."""
    path = pathlib.Path(path)
    version = _look(path)
    connection = sqlite3.connect(path, isolation_level=None, timeout=60)
    connection.execute("PRAGMA journal_mode = WAL")
    connection.execute("PRAGMA synchronous = NORMAL")
    if version == 0:
        connection.execute("BEGIN IMMEDIATE")
        for statement in _SCHEMA.split(";"):
            if statement.strip():
                connection.execute(statement)
        connection.execute("COMMIT")
    return connection


def open_for_reading(path: PathArg) -> sqlite3.Connection:
    """The index at `path`, read only; refuses a file that does not exist."""
    path = pathlib.Path(path)
    if not path.exists():
        raise RefusedIndexError(f"{path}: no such index")
    if _look(path) == 0:
        raise RefusedIndexError(f"{path}: not an index of runs (it is empty)")
    return sqlite3.connect(f"{path.absolute().as_uri()}?mode=ro", uri=True, timeout=60)
