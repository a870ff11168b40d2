// Trace export of cycle profile reports: a report as a trace file that Perfetto's viewer (both
// formats) and speedscope (JSON) open, written as a stream, and a selection of tiles, times and
// kernels applied while writing.
//
// Both formats show the same time line: a row per tile in tile order, named "tile 0042"
// (zero-padded to the width of the highest tile number, at least 4 digits), with an event per
// sample named after its kernel (its operation, or its step kind, when it has none) carrying its
// step's operation, kind, local index, phase, epoch, exchange event cycles, metadata, counter
// values and cycles; each tile's exchange activities on rows of their own ("tile 0042 exchange",
// "tile 0042 exchange 2", ... only where activities overlap), each at its step's start plus its
// own start cycle. Each tile's 32-bit counter values are unwrapped into 64 bits in the order they
// were taken; times are nanoseconds from the run's start (the earliest sample of the whole
// report, whatever is selected), rounded down, so that a selection shows its events at the times
// the whole trace shows them.
//
// Writing holds one tile's pending exchange activities besides the report, whatever its size:
// the memory of writing is flat in the size of the report. A selection needs a first pass over
// the report to find the tiles it keeps (and, for `slowest`, their cycles); nothing of it is held.
//
// Example:
//   zor_package::TraceOptions options{.format = zor_package::TraceFormat::Perfetto};
//   options.selection.tiles = *zor_package::parse_tile_list("0-63,100");
//   std::ofstream file("run.pftrace", std::ios::binary);
//   if (auto written = zor_package::write_trace(report, options, file); !written) { ... }
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zor_package/error.hpp"
#include "zor_package/export.hpp"
#include "zor_package/profile.hpp"
#include "zor_package/report_view.hpp"

namespace kj {
class OutputStream;
}

namespace ZOR_PACKAGE_EXPORT zor_package {

enum class TraceFormat : std::uint8_t {
  Json,      // the Chrome trace event format, which Perfetto and speedscope open
  Perfetto,  // Perfetto's native protobuf format (schema/perfetto_trace.proto), the smaller one
};

// The physical tiles `first` to `last`, both included.
struct TileRange {
  std::uint32_t first = 0;
  std::uint32_t last = 0;

  bool operator==(const TileRange&) const = default;
};

// Parses a list of tile numbers and ranges separated by commas, such as "0-63,100". Fails with
// `Invalid` "malformed tile list \"{text}\": {why}" for an empty list or item, a character that
// is not a digit, a number above 2^32 - 1 or a range whose end lies below its start.
[[nodiscard]] Result<std::vector<TileRange>> parse_tile_list(std::string_view text);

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
  // Keep only the N tiles with the most cycles among the other parts' samples (the sum of their
  // durations), ties to the lower tile number.
  std::optional<std::size_t> slowest;

  // Whether the selection keeps every sample.
  [[nodiscard]] bool everything() const {
    return tiles.empty() && !from && !to && kernel.empty() && !slowest;
  }

  bool operator==(const TraceSelection&) const = default;
};

struct TraceOptions {
  TraceFormat format = TraceFormat::Perfetto;
  std::uint64_t clock_hz = 0;           // clock rate in hertz; 0: the report's
  std::string title = "cycle profile";  // the name of the trace's process or root track
  TraceSelection selection;

  bool operator==(const TraceOptions&) const = default;
};

// Writes `report` as a trace to `output`. Fails with `Invalid` before writing anything when the
// clock rate is 0 ("the report has no clock rate (0 Hz)"), when the selection is malformed
// ("malformed kernel pattern \"{pattern}\": {why}", "malformed time window: from {from} is not
// before to {to}", "malformed time window: {from|to} is {value}, not a time from the run's
// start") or when it keeps no sample ("the selection keeps no sample of the report"); a stream
// sink that refuses bytes fails with `Capnp` and may then hold the beginning of the trace. The
// vector is left as it was on failure.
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
