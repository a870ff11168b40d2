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

from zor._zor import *  # noqa: F401,F403
from zor._zor import Application, PackageView, ProfileReport, ReportView
from zor._frames import (CHANGE_STATUS_NAMES, SAMPLE_FIELDS, STEP_KIND_NAMES, GateVerdict,
                         ReportComparison, ReportSummary, compare, judge, samples_frame,
                         summarise)
from zor._frames import (BINDING_KIND_NAMES, MEMORY_CHANGE_NAMES, MemoryComparison,
                         MemoryGateVerdict, MemoryMap, compare_memory, judge_memory, memory_map)
from zor._frames import (SUPERSTEP_PRESENCE_NAMES, SuperstepAnalysis, SuperstepComparison,
                         SuperstepRun, SynchronizationCounts, compare_supersteps, supersteps)

ProfileReport.to_pandas = samples_frame  # type: ignore[attr-defined]
ReportView.to_pandas = samples_frame  # type: ignore[attr-defined]

__all__ = [name for name in dir() if not name.startswith("_")]
