# Types of the zor package: the extension module zor._zor and the pandas helpers.
from __future__ import annotations

import enum
import os
from dataclasses import dataclass
from typing import (Any, BinaryIO, ClassVar, Generic, Iterable, Iterator, Literal, Sequence,
                    SupportsIndex, TypeVar, overload)

import numpy
import numpy.typing
import pandas

Source = str | os.PathLike[str] | bytes | bytearray | memoryview | numpy.ndarray[Any, Any]
PathArg = str | os.PathLike[str]
ByteData = bytes | bytearray | memoryview | numpy.ndarray[Any, Any] | Iterable[int]

STEP_KIND_NAMES: tuple[str, str, str, str]
EXCHANGE_ACTIVITY_KIND_NAMES: tuple[str, str, str]
CHANGE_STATUS_NAMES: tuple[str, str, str, str, str]
STEP_KIND_COUNT: int
PROFILE_SCHEMA_VERSION: int
PACKAGE_SCHEMA_VERSION: int
SAMPLE_FIELDS: tuple[str, ...]

class PackageError(Exception):
    kind: str
    message: str

class CapnpError(PackageError):
    description: str

class IoError(PackageError):
    strerror: str

class Utf8Error(PackageError):
    valid_up_to: int
    error_len: int | None

class SchemaEnumError(PackageError):
    value: int

class InvalidError(PackageError):
    reason: str

class AddressRange:
    @property
    def start(self) -> int: ...
    @property
    def end(self) -> int: ...
    def size(self) -> int: ...

class Target:
    Zor21: ClassVar[Target]
    def name(self) -> str: ...
    def tile_memory(self) -> AddressRange: ...
    @staticmethod
    def from_str(name: str) -> Target: ...

_T = TypeVar("_T")

class _List(Generic[_T]):
    """A list of the package's own records: items are references, changes change the package."""

    def __init__(self, items: Iterable[_T] = ...) -> None: ...
    def __len__(self) -> int: ...
    @overload
    def __getitem__(self, i: SupportsIndex) -> _T: ...
    @overload
    def __getitem__(self, s: slice) -> _List[_T]: ...
    @overload
    def __setitem__(self, i: SupportsIndex, x: _T) -> None: ...
    @overload
    def __setitem__(self, s: slice, x: Iterable[_T]) -> None: ...
    def __delitem__(self, i: SupportsIndex | slice) -> None: ...
    def __iter__(self) -> Iterator[_T]: ...
    def __contains__(self, x: object) -> bool: ...
    def __bool__(self) -> bool: ...
    def append(self, x: _T) -> None: ...
    def extend(self, L: Iterable[_T]) -> None: ...
    def insert(self, i: int, x: _T) -> None: ...
    def pop(self, i: int = ...) -> _T: ...
    def remove(self, x: _T) -> None: ...
    def clear(self) -> None: ...
    def count(self, x: _T) -> int: ...

# Lists are assigned from any list of records (or of ints, for UInt32List).
ListArg = _List[_T] | list[_T] | tuple[_T, ...]

class UInt32List(_List[int]): ...

class Segment:
    address: int
    memory_size: int
    flags: int
    def __init__(self, *, address: int = ..., memory_size: int = ..., data: ByteData = ...,
                 flags: int = ...) -> None: ...
    @property
    def data(self) -> numpy.ndarray[Any, numpy.dtype[numpy.uint8]]: ...
    @data.setter
    def data(self, value: ByteData) -> None: ...

class SegmentList(_List[Segment]): ...

class TileImage:
    physical_tile: int
    entry_point: int
    command_address: int
    diagnostic_address: int
    def __init__(self, *, physical_tile: int = ..., entry_point: int = ...,
                 command_address: int = ..., diagnostic_address: int = ...,
                 segments: ListArg[Segment] = ...) -> None: ...
    @property
    def segments(self) -> SegmentList: ...
    @segments.setter
    def segments(self, value: ListArg[Segment]) -> None: ...

class TileImageList(_List[TileImage]): ...

class RegionSlice:
    tile: int
    tile_address: int
    file_offset: int
    size: int
    def __init__(self, *, tile: int = ..., tile_address: int = ..., file_offset: int = ...,
                 size: int = ...) -> None: ...

class RegionSliceList(_List[RegionSlice]): ...

class Binding:
    name: str
    dtype: str
    def __init__(self, *, name: str = ..., dtype: str = ..., shape: ListArg[int] = ...,
                 slices: ListArg[RegionSlice] = ...) -> None: ...
    @property
    def shape(self) -> UInt32List: ...
    @shape.setter
    def shape(self, value: ListArg[int]) -> None: ...
    @property
    def slices(self) -> RegionSliceList: ...
    @slices.setter
    def slices(self, value: ListArg[RegionSlice]) -> None: ...
    def byte_len(self) -> int: ...

class BindingList(_List[Binding]): ...

class HostPage:
    index: int
    size: int
    def __init__(self, *, index: int = ..., size: int = ...) -> None: ...

class HostPageList(_List[HostPage]): ...

class HostSlice:
    page: int
    page_offset: int
    file_offset: int
    size: int
    def __init__(self, *, page: int = ..., page_offset: int = ..., file_offset: int = ...,
                 size: int = ...) -> None: ...

class HostSliceList(_List[HostSlice]): ...

class HostCall:
    name: str
    command: int
    phases: int
    invocations: int
    def __init__(self, *, name: str = ..., command: int = ..., phases: int = ...,
                 inputs: ListArg[HostSlice] = ..., outputs: ListArg[HostSlice] = ...,
                 invocations: int = ..., input_batch_ends: ListArg[int] = ...,
                 output_batch_ends: ListArg[int] = ...) -> None: ...
    @property
    def inputs(self) -> HostSliceList: ...
    @inputs.setter
    def inputs(self, value: ListArg[HostSlice]) -> None: ...
    @property
    def outputs(self) -> HostSliceList: ...
    @outputs.setter
    def outputs(self, value: ListArg[HostSlice]) -> None: ...
    @property
    def input_batch_ends(self) -> UInt32List: ...
    @input_batch_ends.setter
    def input_batch_ends(self, value: ListArg[int]) -> None: ...
    @property
    def output_batch_ends(self) -> UInt32List: ...
    @output_batch_ends.setter
    def output_batch_ends(self, value: ListArg[int]) -> None: ...

class HostCallList(_List[HostCall]): ...

class HostExchange:
    startup_mark: int
    command_page: int
    command_offset: int
    def __init__(self, *, startup_mark: int = ..., command_page: int = ...,
                 command_offset: int = ..., pages: ListArg[HostPage] = ...,
                 attach_order: ListArg[int] = ..., calls: ListArg[HostCall] = ...) -> None: ...
    @property
    def pages(self) -> HostPageList: ...
    @pages.setter
    def pages(self, value: ListArg[HostPage]) -> None: ...
    @property
    def attach_order(self) -> UInt32List: ...
    @attach_order.setter
    def attach_order(self, value: ListArg[int]) -> None: ...
    @property
    def calls(self) -> HostCallList: ...
    @calls.setter
    def calls(self, value: ListArg[HostCall]) -> None: ...

class EntryPoint:
    name: str
    command: int
    external_syncs: int
    def __init__(self, *, name: str = ..., command: int = ..., external_syncs: int = ...) -> None: ...

class EntryPointList(_List[EntryPoint]): ...

class DeviceConfigWrite:
    offset: int
    value: int
    def __init__(self, *, offset: int = ..., value: int = ...) -> None: ...

class DeviceConfigWriteList(_List[DeviceConfigWrite]): ...

class StepKind(enum.IntEnum):
    Exchange = 0
    Compute = 1
    Synchronization = 2
    Idle = 3

class ExchangeActivityKind(enum.IntEnum):
    Send = 0
    Receive = 1
    PartnerBusy = 2

class ProfileExchangeActivity:
    fanout: int
    paired: bool
    kind: ExchangeActivityKind
    start_cycle: int
    end_cycle: int
    def __init__(self, *, fanout: int = ..., paired: bool = ...,
                 kind: ExchangeActivityKind = ..., start_cycle: int = ...,
                 end_cycle: int = ...) -> None: ...

class ProfileExchangeActivityList(_List[ProfileExchangeActivity]): ...

class ProfileMetadata:
    name: str
    value: str
    def __init__(self, *, name: str = ..., value: str = ...) -> None: ...

class ProfileMetadataList(_List[ProfileMetadata]): ...

class ProfileStep:
    local_index: int
    phase: int
    epoch: int
    operation: str
    kind: StepKind
    kernel: str
    exchange_event_cycles: int
    def __init__(self, *, local_index: int = ..., phase: int = ..., epoch: int = ...,
                 operation: str = ..., kind: StepKind = ..., kernel: str = ...,
                 metadata: ListArg[ProfileMetadata] = ...,
                 exchange_activities: ListArg[ProfileExchangeActivity] = ...,
                 exchange_event_cycles: int = ...) -> None: ...
    @property
    def metadata(self) -> ProfileMetadataList: ...
    @metadata.setter
    def metadata(self, value: ListArg[ProfileMetadata]) -> None: ...
    @property
    def exchange_activities(self) -> ProfileExchangeActivityList: ...
    @exchange_activities.setter
    def exchange_activities(self, value: ListArg[ProfileExchangeActivity]) -> None: ...

class ProfileStepList(_List[ProfileStep]): ...

class TileProfilePlan:
    physical_tile: int
    def __init__(self, *, physical_tile: int = ..., steps: ListArg[ProfileStep] = ...) -> None: ...
    @property
    def steps(self) -> ProfileStepList: ...
    @steps.setter
    def steps(self, value: ListArg[ProfileStep]) -> None: ...

class TileProfilePlanList(_List[TileProfilePlan]): ...

class DebugSymbol:
    name: str
    address: int
    def __init__(self, *, name: str = ..., address: int = ...) -> None: ...

class DebugSymbolList(_List[DebugSymbol]): ...

class DebugRegion:
    NO_TILE: ClassVar[int]
    physical_tile: int
    address: int
    size: int
    name: str
    def __init__(self, *, physical_tile: int = ..., address: int = ..., size: int = ...,
                 name: str = ...) -> None: ...

class DebugRegionList(_List[DebugRegion]): ...

class CycleSample:
    start_cycle: int
    end_cycle: int
    def __init__(self, *, step: ProfileStep = ..., start_cycle: int = ...,
                 end_cycle: int = ...) -> None: ...
    @property
    def step(self) -> ProfileStep: ...
    @step.setter
    def step(self, value: ProfileStep) -> None: ...

class CycleSampleList(_List[CycleSample]): ...

class TileProfile:
    physical_tile: int
    def __init__(self, *, physical_tile: int = ..., samples: ListArg[CycleSample] = ...) -> None: ...
    @property
    def samples(self) -> CycleSampleList: ...
    @samples.setter
    def samples(self, value: ListArg[CycleSample]) -> None: ...

class TileProfileList(_List[TileProfile]): ...

class ProfileReport:
    clock_hz: int
    def __init__(self, *, clock_hz: int = ..., tiles: ListArg[TileProfile] = ...) -> None: ...
    @property
    def tiles(self) -> TileProfileList: ...
    @tiles.setter
    def tiles(self, value: ListArg[TileProfile]) -> None: ...
    @staticmethod
    def read(source: Source, *, threads: int | None = ...) -> ProfileReport: ...
    @overload
    def write(self, *, threads: int | None = ...) -> bytes: ...
    @overload
    def write(self, path: PathArg, *, threads: int | None = ...) -> None: ...
    @overload
    def write_trace(self, path_or_file: None = ...,
                    format: Literal["perfetto", "speedscope", "json"] = ..., *,
                    tiles: str | Sequence[int] | None = ..., from_: float | None = ...,
                    to: float | None = ..., unit: Literal["us", "cycles"] = ...,
                    kernel: str | None = ..., supersteps: str | Sequence[int] | None = ...,
                    stragglers: int | None = ..., slowest: int | None = ...,
                    align: Literal["counters", "sync"] = ...,
                    arguments: Literal["full", "grouped"] = ..., clock_hz: int = ...,
                    title: str = ..., threads: int | None = ...) -> bytes: ...
    @overload
    def write_trace(self, path_or_file: PathArg | BinaryIO,
                    format: Literal["perfetto", "speedscope", "json"] = ..., *,
                    tiles: str | Sequence[int] | None = ..., from_: float | None = ...,
                    to: float | None = ..., unit: Literal["us", "cycles"] = ...,
                    kernel: str | None = ..., supersteps: str | Sequence[int] | None = ...,
                    stragglers: int | None = ..., slowest: int | None = ...,
                    align: Literal["counters", "sync"] = ...,
                    arguments: Literal["full", "grouped"] = ..., clock_hz: int = ...,
                    title: str = ..., threads: int | None = ...) -> None: ...
    def samples(self) -> numpy.ndarray[Any, numpy.dtype[numpy.void]]: ...
    def kernel_names(self) -> list[str]: ...
    def operation_names(self) -> list[str]: ...
    def to_pandas(self) -> pandas.DataFrame: ...

class OutputBinding:
    @property
    def binding(self) -> Binding: ...
    @property
    def base(self) -> int: ...

class Application:
    target: Target
    compiler_version: str
    def __init__(self, *, target: Target = ..., compiler_version: str = ...,
                 tiles: ListArg[TileImage] = ..., inputs: ListArg[Binding] = ...,
                 outputs: ListArg[Binding] = ..., weights: ListArg[Binding] = ...,
                 host_exchange: HostExchange = ..., entry_points: ListArg[EntryPoint] = ...,
                 device_config_writes: ListArg[DeviceConfigWrite] = ...,
                 profile_tiles: ListArg[TileProfilePlan] = ...,
                 debug_symbols: ListArg[DebugSymbol] = ...,
                 debug_regions: ListArg[DebugRegion] = ...) -> None: ...
    @property
    def tiles(self) -> TileImageList: ...
    @tiles.setter
    def tiles(self, value: ListArg[TileImage]) -> None: ...
    @property
    def inputs(self) -> BindingList: ...
    @inputs.setter
    def inputs(self, value: ListArg[Binding]) -> None: ...
    @property
    def outputs(self) -> BindingList: ...
    @outputs.setter
    def outputs(self, value: ListArg[Binding]) -> None: ...
    @property
    def weights(self) -> BindingList: ...
    @weights.setter
    def weights(self, value: ListArg[Binding]) -> None: ...
    @property
    def host_exchange(self) -> HostExchange: ...
    @host_exchange.setter
    def host_exchange(self, value: HostExchange) -> None: ...
    @property
    def entry_points(self) -> EntryPointList: ...
    @entry_points.setter
    def entry_points(self, value: ListArg[EntryPoint]) -> None: ...
    @property
    def device_config_writes(self) -> DeviceConfigWriteList: ...
    @device_config_writes.setter
    def device_config_writes(self, value: ListArg[DeviceConfigWrite]) -> None: ...
    @property
    def profile_tiles(self) -> TileProfilePlanList: ...
    @profile_tiles.setter
    def profile_tiles(self, value: ListArg[TileProfilePlan]) -> None: ...
    @property
    def debug_symbols(self) -> DebugSymbolList: ...
    @debug_symbols.setter
    def debug_symbols(self, value: ListArg[DebugSymbol]) -> None: ...
    @property
    def debug_regions(self) -> DebugRegionList: ...
    @debug_regions.setter
    def debug_regions(self, value: ListArg[DebugRegion]) -> None: ...
    @staticmethod
    def create(target: Target = ...) -> Application: ...
    @staticmethod
    def read(source: Source, *, threads: int | None = ...) -> Application: ...
    @overload
    def write(self, *, threads: int | None = ...) -> bytes: ...
    @overload
    def write(self, path: PathArg, *, threads: int | None = ...) -> None: ...
    def validate(self, *, threads: int | None = ...) -> None: ...
    def tile_image(self, physical_tile: int) -> numpy.ndarray[Any, numpy.dtype[numpy.uint8]]: ...
    def output_binding(self, name: str) -> OutputBinding: ...
    def profile_report(self, run_output: Source, clock_hz: int, *,
                       threads: int | None = ...) -> ProfileReport: ...

class SegmentView:
    @property
    def address(self) -> int: ...
    @property
    def memory_size(self) -> int: ...
    @property
    def flags(self) -> int: ...
    @property
    def data(self) -> numpy.ndarray[Any, numpy.dtype[numpy.uint8]]: ...

class TileView:
    @property
    def physical_tile(self) -> int: ...
    @property
    def entry_point(self) -> int: ...
    @property
    def command_address(self) -> int: ...
    @property
    def diagnostic_address(self) -> int: ...
    @property
    def segments(self) -> list[SegmentView]: ...

class TileImageExtent:
    @property
    def load_base(self) -> int: ...
    @property
    def size(self) -> int: ...

class ViewOutputBinding:
    @property
    def binding(self) -> Binding: ...
    @property
    def base(self) -> int: ...

class PackageView:
    @property
    def target(self) -> Target: ...
    @property
    def compiler_version(self) -> str: ...
    @property
    def tiles(self) -> list[TileView]: ...
    @property
    def inputs(self) -> BindingList: ...
    @property
    def outputs(self) -> BindingList: ...
    @property
    def weights(self) -> BindingList: ...
    @property
    def host_exchange(self) -> HostExchange: ...
    @property
    def entry_points(self) -> EntryPointList: ...
    @property
    def device_config_writes(self) -> DeviceConfigWriteList: ...
    @property
    def debug_symbols(self) -> DebugSymbolList: ...
    @property
    def debug_regions(self) -> DebugRegionList: ...
    def profile_tiles(self) -> TileProfilePlanList: ...
    def validate(self, *, threads: int | None = ...) -> None: ...
    def output_binding(self, name: str) -> ViewOutputBinding: ...
    def profile_report(self, run_output: Source, clock_hz: int, *,
                       threads: int | None = ...) -> ProfileReport: ...
    def tile_image_extent(self, physical_tile: int) -> TileImageExtent: ...
    def tile_image(self, physical_tile: int) -> numpy.ndarray[Any, numpy.dtype[numpy.uint8]]: ...
    def to_application(self, *, threads: int | None = ...) -> Application: ...

def validate_host_batch_ends(call: HostCall, direction: str, ends: ListArg[int],
                             slice_count: int) -> None: ...
def read(source: Source, *, threads: int | None = ...) -> Application: ...
def read_report(source: Source, *, threads: int | None = ...) -> ProfileReport: ...
def open(source: Source, *, threads: int | None = ...) -> PackageView: ...
def samples_frame(report: ProfileReport | ReportView) -> pandas.DataFrame: ...

class TileUse:
    @property
    def physical_tile(self) -> int: ...
    @property
    def bytes(self) -> int: ...

class MedianUse:
    @property
    def tiles(self) -> UInt32List: ...
    @property
    def bytes(self) -> float: ...

class BindingSummary:
    @property
    def name(self) -> str: ...
    @property
    def extent(self) -> int: ...
    @property
    def base(self) -> int | None: ...

class PackageSummary:
    @property
    def window_bytes(self) -> int: ...
    @property
    def smallest(self) -> TileUse | None: ...
    @property
    def median(self) -> MedianUse: ...
    @property
    def largest(self) -> TileUse | None: ...
    @property
    def segments(self) -> int: ...
    @property
    def segment_memory_bytes(self) -> int: ...
    @property
    def segment_data_bytes(self) -> int: ...
    @property
    def inputs(self) -> list[BindingSummary]: ...
    @property
    def outputs(self) -> list[BindingSummary]: ...
    @property
    def weights(self) -> list[BindingSummary]: ...
    @property
    def page_bytes(self) -> int | None: ...
    @property
    def profile_steps(self) -> int: ...
    @property
    def steps_by_kind(self) -> list[int]: ...

def summarise_package(package: Application | PackageView, *,
                      threads: int | None = ...) -> PackageSummary: ...
def dump(package: Application | PackageView, *, data: bool = ...,
         threads: int | None = ...) -> str: ...
def assemble(text: str | bytes) -> Application: ...

class ReportView:
    """A cycle profile report read where it lies; it never changes."""

    @property
    def clock_hz(self) -> int: ...
    @property
    def tile_count(self) -> int: ...
    @property
    def sample_count(self) -> int: ...
    def samples(self) -> numpy.ndarray[Any, numpy.dtype[numpy.void]]: ...
    def kernel_names(self) -> list[str]: ...
    def operation_names(self) -> list[str]: ...
    def to_report(self, *, threads: int | None = ...) -> ProfileReport: ...
    def to_pandas(self) -> pandas.DataFrame: ...

def open_report(source: Source, *, threads: int | None = ...) -> ReportView: ...

class ReportSummary:
    """The figures of `zorpkg report`, from the library's summary of a report."""

    clock_hz: int
    samples: int
    total: int
    imbalance: dict[str, float]  # run_length, slowest_tile, median_total, slowest_to_median
    by_kind: pandas.DataFrame  # a row per step kind over all tiles; shares of all cycles
    tiles: pandas.DataFrame  # a row per tile and step kind; shares of the tile's cycles
    kernels: pandas.DataFrame  # by total, largest first, indexed by name; shares of all cycles
    operations: pandas.DataFrame  # likewise

class ReportComparison:
    """The figures of `zorpkg diff`, from the library's comparison of two reports."""

    basis: str
    times: bool
    base_clock_hz: int
    next_clock_hz: int
    base_slowest_tile: int
    next_slowest_tile: int
    totals: pandas.DataFrame  # rows "total" and "run_length"
    tiles: pandas.DataFrame  # largest change first, indexed by tile
    kernels: pandas.DataFrame  # largest change first, indexed by name
    operations: pandas.DataFrame  # likewise

def summarise(report: ProfileReport | ReportView, *,
              threads: int | None = ...) -> ReportSummary: ...
def compare(base: ProfileReport | ReportView, next: ProfileReport | ReportView, *,
            threads: int | None = ...) -> ReportComparison: ...

SUPERSTEP_PRESENCE_NAMES: tuple[str, str, str]
STRAGGLER_KERNEL: str

@dataclass
class SynchronizationCounts:
    """How many Synchronization samples the tiles hold; only `fewest` supersteps are analysed."""

    fewest: int
    most: int
    fewest_tiles: list[int]  # up to four tiles with each count, in report order
    most_tiles: list[int]
    @property
    def agree(self) -> bool: ...

@dataclass
class SuperstepAnalysis:
    """The supersteps of a bulk-synchronous run, from the library's analyse_supersteps."""

    clock_hz: int
    tiles: int
    count: int
    load_balance: float
    critical_path: int
    recoverable: float
    wait_cycles: int
    tail_cycles: int
    unanalysed_cycles: int
    synchronizations: SynchronizationCounts
    # superstep, straggler_tile, max_work, mean_work, imbalance_cycles, load_balance, length
    by_superstep: pandas.DataFrame
    stragglers: pandas.DataFrame  # tile, supersteps, excess_cycles: most supersteps first
    delay_costs: pandas.DataFrame  # kernel, cycles: largest first

@dataclass
class SuperstepRun:
    """The figures of one run that compare_supersteps sets side by side."""

    count: int
    load_balance: float
    critical_path: int
    recoverable: float

@dataclass
class SuperstepComparison:
    """The library's comparison of two runs superstep by superstep."""

    base: SuperstepRun
    next: SuperstepRun
    load_balance_points: float
    critical_path_percent: float
    # superstep, base_max_work, next_max_work, change_cycles, base_straggler_tile,
    # next_straggler_tile, base_load_balance, next_load_balance, presence: largest change first
    by_superstep: pandas.DataFrame

def supersteps(report: ProfileReport | ReportView, *,
               threads: int | None = ...) -> SuperstepAnalysis: ...
def compare_supersteps(base: ProfileReport | ReportView, next: ProfileReport | ReportView, *,
                       threads: int | None = ...) -> SuperstepComparison: ...
@dataclass
class GateVerdict:
    """Whether the next run passes the gates of a comparison, judged over everything compared."""

    passed: bool
    line: str
    grown: list[str]
    supersteps: list[str]

def judge(base: ProfileReport | ReportView, next: ProfileReport | ReportView, *,
          fail_above: float | None = ..., fail_balance_drop: float | None = ...,
          fail_critical_path_above: float | None = ...,
          threads: int | None = ...) -> GateVerdict: ...
def bulk_synchronous_run(*, tiles: int = ..., supersteps: int = ..., kernels: int = ...,
                         operations: int = ..., compute_samples: int = ..., work: int = ...,
                         noise: int = ..., straggle: int = ..., latency: int = ...,
                         clock_hz: int = ..., seed: int = ..., scale: float = ...,
                         kernel_scales: Sequence[float] = ...) -> ProfileReport: ...

BINDING_KIND_NAMES: tuple[str, str, str]
MEMORY_CHANGE_NAMES: tuple[str, str, str, str, str, str]

class MemoryMap:
    """The figures of `zorpkg memory`, from the library's memory map of a package."""

    window_start: int
    window_end: int
    used: int
    free: int
    initialised: int
    zero_filled: int
    region_bytes: int
    histogram: list[int]  # tiles whose use lies in each tenth of the window
    by_kind: pandas.DataFrame  # indexed by binding kind: slices, bytes, inside, outside
    tiles: pandas.DataFrame  # indexed by tile, most used first
    bindings: pandas.DataFrame  # indexed by name, most bytes first
    tile_bindings: pandas.DataFrame  # a row per binding on each tile
    regions: pandas.DataFrame  # a row per debug region; tile -1 for a region of no tile

class MemoryComparison:
    """The figures of `zorpkg memory BASE NEW`, from the library's comparison of two maps."""

    base_window: int
    next_window: int
    base_fullest: dict[str, int]  # tile, used, free
    next_fullest: dict[str, int]
    used: dict[str, Any]  # base, next, change, status over all tiles
    tiles: pandas.DataFrame  # indexed by tile, largest change first
    bindings: pandas.DataFrame  # indexed by name, largest change first
    regions: pandas.DataFrame  # by name and tile, largest change first

def memory_map(package: Application | PackageView, *, threads: int | None = ...) -> MemoryMap: ...
def compare_memory(base: Application | PackageView, next: Application | PackageView, *,
                   threads: int | None = ...) -> MemoryComparison: ...
@dataclass
class MemoryGateVerdict:
    """Whether the next build passes the gates of a memory comparison, judged over every tile."""

    passed: bool
    line: str
    grown: list[int]
    tight: list[int]

def judge_memory(base: Application | PackageView, next: Application | PackageView, *,
                 fail_above: int | None = ..., min_free: int | None = ...,
                 threads: int | None = ...) -> MemoryGateVerdict: ...

# Self-contained HTML pages, as zorpkg report, diff and memory write them with --html.
def html_report(report: ProfileReport | ReportView, path: PathArg, *,
                title: str | None = ..., threads: int | None = ...) -> None: ...
def html_comparison(base: ProfileReport | ReportView, next: ProfileReport | ReportView,
                    path: PathArg, *, threads: int | None = ...) -> None: ...
def html_memory(package: Application | PackageView, path: PathArg,
                new: Application | PackageView | None = ..., *,
                threads: int | None = ...) -> None: ...

# How many threads the library works on: every call above also takes threads= for itself. The
# results are the same for every count.
MAX_THREADS: int
def set_threads(threads: int | None) -> None: ...
def thread_count() -> int: ...
