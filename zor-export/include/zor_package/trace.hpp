// Trace export of cycle profile reports: a report as a trace file that Perfetto's viewer (its own
// format and JSON) and speedscope (its own format, and JSON) open, written as a stream, and a
// selection of tiles, times, kernels and supersteps applied while writing.
//
// Every format shows the same time line: a row per tile in tile order, named "tile 0042"
// (zero-padded to the width of the highest tile number, at least 4 digits), with an event per
// sample named after its kernel (its operation, or its step kind, when it has none) carrying its
// step's operation, kind, local index, phase, epoch, exchange event cycles, metadata, counter
// values and cycles; each tile's exchange activities on rows of their own ("tile 0042 exchange",
// "tile 0042 exchange 2", ... only where activities overlap), each at its step's start plus its
// own start cycle. Each tile's 32-bit counter values are unwrapped into 64 bits in the order they
// were taken; times are nanoseconds from the run's start (the earliest sample of the whole
// report, whatever is selected), rounded down, so that a selection shows its events at the times
// the whole trace shows them. speedscope's own format has a row as a profile and a frame per
// kernel, and nothing but names and times; it is the one to open in speedscope, which nests
// back-to-back events of one name in a JSON trace. A JSON trace without arguments
// (TraceArguments::Grouped) still lets speedscope add up the time of each kernel, for tools that
// take only JSON traces.
//
// Supersteps (zor_package/supersteps.hpp): when the report has any, a row of them comes first,
// above the tiles ("supersteps", and "supersteps 2", ... only where supersteps overlap, as they
// may when the tiles' counters do not agree). Superstep k is a slice named "superstep k" that
// spans its straggler's superstep k on the same time line as the tiles' samples: from the start
// of the straggler's first sample of the superstep to the end of its Synchronization sample, its
// wait included, so that the slice ends when the last tile to arrive leaves the barrier. Its
// arguments are analyse_supersteps' figures: superstep, straggler_tile, max_work, mean_work,
// imbalance_cycles, load_balance and length. The row shows every analysed superstep of the whole
// report, whatever tiles and kernels the selection keeps; the `supersteps` list and the time
// window narrow it as they narrow samples.
//
// Alignment: by default each tile is placed by its counter values as above. For runs whose tiles'
// counters do not agree, TraceAlignment::Synchronization shifts each tile so that every tile
// leaves its first Synchronization sample (that sample's end) at the same moment: where the
// first tile in tile order that has one leaves it on the default time line. A tile without any
// Synchronization sample keeps its default place. The earliest sample still starts at 0.
//
// Writing holds one tile's pending exchange activities and the supersteps' figures besides the
// report: the memory of writing grows with the supersteps, not with the samples. The supersteps
// take analyse_supersteps' passes and one over the straggler tiles' counters; a selection needs
// one more pass to find the tiles it keeps (and, for `slowest`, their cycles); nothing of it is
// held.
//
// Example:
//   zor_package::TraceOptions options{.format = zor_package::TraceFormat::Perfetto};
//   options.selection.tiles = *zor_package::parse_tile_list("0-63,100");
//   options.selection.supersteps = *zor_package::parse_superstep_list("10-12");
//   options.alignment = zor_package::TraceAlignment::Synchronization;
//   std::ofstream file("run.pftrace", std::ios::binary);
//   if (auto written = zor_package::write_trace(report, options, file); !written) { ... }
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zor_package/error.hpp"
#include "zor_package/export.hpp"
#include "zor_package/names.hpp"
#include "zor_package/profile.hpp"
#include "zor_package/report_view.hpp"
#include "zor_package/supersteps.hpp"

namespace kj {
class OutputStream;
}

namespace ZOR_PACKAGE_EXPORT zor_package {

enum class TraceFormat : std::uint8_t {
  Json,      // the Chrome trace event format, which Perfetto and speedscope open
  Perfetto,  // Perfetto's native protobuf format (schema/perfetto_trace.proto), the smaller one
  // speedscope's own format: a frame per kernel shared by an evented profile per row, which
  // speedscope reads in the order written, so that back-to-back samples of a kernel are siblings
  Speedscope,
};

inline constexpr std::size_t kTraceFormatCount = 3;

// The names of the formats, indexed by their numbers, as the tool's --format and Python's
// write_trace(format=) take them.
inline constexpr std::array<std::string_view, kTraceFormatCount> kTraceFormatNames{
    "json", "perfetto", "speedscope"};

// The name of a declared format; empty for any other number.
[[nodiscard]] constexpr std::string_view name_of(TraceFormat format) {
  return name_in(kTraceFormatNames, format);
}

// The format named exactly `name` (as name_of spells it); none for any other text.
[[nodiscard]] constexpr std::optional<TraceFormat> trace_format_from_name(std::string_view name) {
  return value_named<TraceFormat>(kTraceFormatNames, name);
}

// The format a file named `path` is written in, by its name before any ".gz": Perfetto's for a name
// ending in ".pftrace", speedscope's for ".speedscope.json", otherwise the trace event format.
[[nodiscard]] constexpr TraceFormat trace_format_for_path(std::string_view path) {
  if (path.ends_with(".gz")) {
    path.remove_suffix(3);
  }
  if (path.ends_with(".pftrace")) {
    return TraceFormat::Perfetto;
  }
  return path.ends_with(".speedscope.json") ? TraceFormat::Speedscope : TraceFormat::Json;
}

// What the events of a JSON trace carry as arguments; a Perfetto trace always carries them all, a
// speedscope file none (its frames are names).
// speedscope names each event of a JSON trace by its name and the text of its arguments, and adds
// up time per name: with every sample's own figures beside it, no two samples share a name.
enum class TraceArguments : std::uint8_t {
  // Every figure of each event: for Perfetto's viewer, which shows an event's arguments when it
  // is selected.
  Full,
  // None on samples, exchange activities and supersteps (the rows' names stay): every sample of
  // a kernel is alike, so that speedscope's Left Heavy and Sandwich views add up time per kernel
  // (per operation or step kind for samples without a kernel, per kind for activities).
  Grouped,
};

inline constexpr std::size_t kTraceArgumentsCount = 2;

// The names of the forms, indexed by their numbers, as the tool's --arguments and Python's
// write_trace(arguments=) take them.
inline constexpr std::array<std::string_view, kTraceArgumentsCount> kTraceArgumentsNames{"full",
                                                                                         "grouped"};

// The name of a declared form; empty for any other number.
[[nodiscard]] constexpr std::string_view name_of(TraceArguments arguments) {
  return name_in(kTraceArgumentsNames, arguments);
}

// The form named exactly `name` (as name_of spells it); none for any other text.
[[nodiscard]] constexpr std::optional<TraceArguments> trace_arguments_from_name(
    std::string_view name) {
  return value_named<TraceArguments>(kTraceArgumentsNames, name);
}

// The physical tiles `first` to `last`, both included.
struct TileRange {
  std::uint32_t first = 0;
  std::uint32_t last = 0;

  bool operator==(const TileRange&) const = default;
};

// Parses a list of tile numbers and ranges separated by commas, such as "0-63,100". Fails with
// `Argument` "malformed tile list \"{text}\": {why}" for an empty list or item, a character that
// is not a digit, a number above 2^32 - 1 or a range whose end lies below its start.
[[nodiscard]] Result<std::vector<TileRange>> parse_tile_list(std::string_view text);

// The supersteps `first` to `last`, both included, numbered from 0 as analyse_supersteps numbers
// them.
struct SuperstepRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;

  bool operator==(const SuperstepRange&) const = default;
};

// Parses a list of superstep numbers and ranges separated by commas, such as "0-9,12". Fails with
// `Argument` "malformed superstep list \"{text}\": {why}" for an empty list or item, a character
// that is not a digit, a number above 2^64 - 1 or a range whose end lies below its start.
[[nodiscard]] Result<std::vector<SuperstepRange>> parse_superstep_list(std::string_view text);

enum class TraceTimeUnit : std::uint8_t {
  Microseconds,  // at the trace's clock rate
  Cycles,        // counter cycles, for reports whose clock is not known
};

// Which samples a trace shows. Every part narrows the others; an empty part keeps everything.
// A sample is kept whole when it crosses an edge of the time window, and its exchange activities
// go with it. Tiles with no kept sample get no row.
struct TraceSelection {
  std::vector<TileRange> tiles;  // tiles to keep; empty: every tile
  // The time window, from the run's start: a sample is kept when it overlaps [from, to) (one of
  // no duration when it lies in it). Neither negative, `from` below `to`.
  std::optional<double> from;
  std::optional<double> to;
  TraceTimeUnit unit = TraceTimeUnit::Microseconds;
  // An ECMAScript regular expression searched for in kernel names: a sample is kept when it
  // matches part of its step's kernel. Empty: every kernel.
  std::string kernel;
  // Supersteps to keep: a tile's samples of superstep k, as analyse_supersteps counts them (after
  // its (k-1)-th Synchronization sample, from its first sample when k = 0, up to and including
  // its k-th), are kept when k is listed;
  // a tile's tail and its supersteps past those analysed are in none. Every number listed must be
  // an analysed superstep. Empty: every sample, whatever its superstep.
  std::vector<SuperstepRange> supersteps;
  // Keep only the first N tiles of the stragglers of the whole report's analysis (the tiles that
  // straggled in the most supersteps, then by excess cycles), whatever the other parts keep: at
  // least 1; fewer when fewer tiles straggled. The report must have supersteps.
  std::optional<std::size_t> stragglers;
  // Keep only the N tiles with the most cycles among the other parts' samples (the sum of their
  // durations), ties to the lower tile number.
  std::optional<std::size_t> slowest;

  // Whether the selection keeps every sample.
  [[nodiscard]] bool everything() const {
    return tiles.empty() && !from && !to && kernel.empty() && supersteps.empty() && !stragglers &&
           !slowest;
  }

  bool operator==(const TraceSelection&) const = default;
};

// Where each tile's samples are placed on the time line (see above).
enum class TraceAlignment : std::uint8_t {
  Counters,         // by the tiles' counter values
  Synchronization,  // every tile leaving its first Synchronization sample at the same moment
};

struct TraceOptions {
  TraceFormat format = TraceFormat::Perfetto;
  std::uint64_t clock_hz = 0;           // clock rate in hertz; 0: the report's
  std::string title = "cycle profile";  // the name of the trace's process or root track
  TraceSelection selection;
  TraceAlignment alignment = TraceAlignment::Counters;
  TraceArguments arguments = TraceArguments::Full;  // of a JSON trace

  bool operator==(const TraceOptions&) const = default;
};

// Writes `report` as a trace to `output`. Fails before writing anything: with `Invalid` when the
// clock rate is 0 ("the report has no clock rate (0 Hz)"); with `Argument` when the selection is
// malformed ("malformed kernel pattern \"{pattern}\": {why}", "malformed time window: from
// {from} is not before to {to}", "malformed time window: {from|to} is {value}, not a time from
// the run's start", "malformed straggler count: 0 keeps no tile"), when it names supersteps that
// the report lacks ("the selection names superstep {k}, but the report has {count} supersteps, 0 to
// {count - 1}" or "... has 1 superstep, 0", "the selection names supersteps, but the report has
// none"), when it asks for stragglers of a report without supersteps ("the selection keeps
// stragglers, but the report has no supersteps") or when it keeps no sample ("the selection
// keeps no sample of the report"); a stream sink that refuses bytes fails with `Capnp` and may
// then hold the beginning of the trace; running out of memory fails with `Io`. The vector is
// left as it was on failure.
[[nodiscard]] Result<void> write_trace(const ProfileReport& report, const TraceOptions& options,
                                       std::vector<std::uint8_t>& output);
[[nodiscard]] Result<void> write_trace(const ProfileReport& report, const TraceOptions& options,
                                       std::ostream& output);
[[nodiscard]] Result<void> write_trace(const ProfileReport& report, const TraceOptions& options,
                                       kj::OutputStream& output);

// The same for a report opened in place: the same bytes, and memory that does not grow with the
// report.
[[nodiscard]] Result<void> write_trace(const ReportView& report, const TraceOptions& options,
                                       std::vector<std::uint8_t>& output);
[[nodiscard]] Result<void> write_trace(const ReportView& report, const TraceOptions& options,
                                       std::ostream& output);
[[nodiscard]] Result<void> write_trace(const ReportView& report, const TraceOptions& options,
                                       kj::OutputStream& output);

}  // namespace zor_package
