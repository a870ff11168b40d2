"""Many runs: an index of profiled runs and packages, the change points of their figures over
time, and a history page.

    from zor import runs
    runs.index("runs.db", ["nightly/"], manifest="nightly/manifest.csv")  # a local Dask cluster
    history = runs.Runs("runs.db")
    history.runs                                   # a row per file, as a DataFrame
    history.series("resnet", "run_length")         # in time order
    history.regressions()                          # the change points of every series
    runs.page("runs.db", "history.html")

The files are analysed on Dask's distributed engine: a local cluster of worker processes by
default, or an existing cluster named by `scheduler=` or ZOR_SCHEDULER, whose workers import this
module and see the files at the same paths. The index is one SQLite file. Change points are found
by E-divisive means with Student's t-test (zor.runs.changes names the method and its sources).
The same from the command line: `python3 -m zor.runs index|list|regressions|page`.
"""

from zor.runs._database import SCHEMA_VERSION, RefusedIndexError
from zor.runs._index import IndexResult, index
from zor.runs._page import write_page as page
from zor.runs._query import FIGURES, KERNEL_SERIES, PACKAGE_SERIES, REPORT_SERIES, Runs
from zor.runs.changes import ChangePoint, change_points
from zor.runs.history import GeneratedHistory, PlantedRun, Step, generate_history

__all__ = ["FIGURES", "KERNEL_SERIES", "PACKAGE_SERIES", "REPORT_SERIES", "SCHEMA_VERSION",
           "ChangePoint", "GeneratedHistory", "IndexResult", "PlantedRun", "RefusedIndexError",
           "Runs", "Step", "change_points", "generate_history", "index", "page"]
