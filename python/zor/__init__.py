"""Application packages and cycle profile reports of the many-tile processor.

    import zor
    app = zor.read("sample.zpkg")            # a path or bytes; validated
    app.tiles[0].entry_point                 # the package's own records, changed in place
    report = app.profile_report("sample.zpkg.run", clock_hz=1_500_000_000)
    report.to_pandas()                       # one row per sample
    run = zor.open_report("run.zprof")       # a report read where it lies, mapped
    zor.summarise(run).kernels               # the same figures as for a ProfileReport
    zor.supersteps(run).stragglers           # the tiles that the others waited for
    zor.summarise(run, threads=2)            # any call that reads or analyses: on 2 threads
"""

from zor import _zor
from zor._zor import *  # noqa: F401,F403
from zor._zor import Application, PackageView, ProfileReport, ReportView
from zor._frames import (CHANGE_STATUS_NAMES, SAMPLE_FIELDS, STEP_KIND_NAMES, GateVerdict,
                         ReportComparison, ReportSummary, compare, judge, samples_frame,
                         summarise)
from zor._frames import (BINDING_KIND_NAMES, MEMORY_CHANGE_NAMES, MemoryComparison,
                         MemoryGateVerdict, MemoryMap, compare_memory, judge_memory, memory_map)
from zor._frames import (SUPERSTEP_PRESENCE_NAMES, SuperstepAnalysis, SuperstepComparison,
                         SuperstepRun, SynchronizationCounts, compare_supersteps, supersteps)
from zor._threads import with_threads as _with_threads

ProfileReport.to_pandas = samples_frame  # type: ignore[attr-defined]
ReportView.to_pandas = samples_frame  # type: ignore[attr-defined]


# Every call that opens, checks, analyses or exports.
read = _with_threads(Application.read)
read_report = _with_threads(ProfileReport.read)
Application.read = staticmethod(read)  # type: ignore[method-assign]
ProfileReport.read = staticmethod(read_report)  # type: ignore[method-assign]
for _cls, _names in ((Application, ("validate", "write", "profile_report")),
                     (PackageView, ("validate", "profile_report", "to_application")),
                     (ProfileReport, ("write", "write_trace")),
                     (ReportView, ("to_report",))):
    for _name in _names:
        setattr(_cls, _name, _with_threads(getattr(_cls, _name)))
del _cls, _names, _name
open = _with_threads(_zor.open)
open_report = _with_threads(_zor.open_report)
(summarise, compare, judge, supersteps, compare_supersteps, memory_map, compare_memory,
 judge_memory, html_report, html_comparison, html_memory) = map(_with_threads, (
     summarise, compare, judge, supersteps, compare_supersteps, memory_map, compare_memory,
     judge_memory, _zor.html_report, _zor.html_comparison, _zor.html_memory))

__all__ = [name for name in dir() if not name.startswith("_")]
