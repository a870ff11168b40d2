// Trace export: the entry points, which check the clock and the selection before a byte is
// written and then hand the report's walk to the writer of the format; the selection's parsing
// and reasons.
#include "zor_package/trace.hpp"

#include <kj/io.h>

#include <charconv>
#include <cmath>
#include <ostream>

#include "boundary.hpp"
#include "message.hpp"
#include "parallel.hpp"
#include "reason.hpp"
#include "sample_walk.hpp"
#include "trace_timeline.hpp"
#include "trace_writers.hpp"
#include "zor_package/numbers.hpp"

namespace zor_package {
namespace trace {
namespace {

// Appends to a vector; the vector grows as a vector does.
class VectorOutput final : public kj::OutputStream {
 public:
  // Keeps only a reference, so `bytes` must outlive this stream. Nothing is cleared first, so the
  // trace is appended after whatever the vector already holds.
  explicit VectorOutput(std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
  void write(const void* buffer, std::size_t size) override {
    const auto* begin = static_cast<const std::uint8_t*>(buffer);
    bytes_.insert(bytes_.end(), begin, begin + size);
  }

 private:
  std::vector<std::uint8_t>& bytes_;
};

// Every check (clock rate, superstep location, selection) runs before the format writer is called.
// A failure here therefore returns with nothing written to `output`.
template <class Walk>
Result<void> write_walk(const Walk& walk, const TraceOptions& options, kj::OutputStream& output) {
  const parallel::SmallWork small(walk.sample_count());
  // A nonzero rate in the options overrides the report's own rate. For example, options 0 and a
  // report at 1000000000 Hz give 1000000000. If both are 0, the call fails below.
  std::uint64_t clock_hz = options.clock_hz != 0 ? options.clock_hz : walk.clock_hz();
  if (clock_hz == 0) {
    return std::unexpected(PackageError::invalid("the report has no clock rate (0 Hz)"));
  }
  // Supersteps are located without their delay costs. A failure is passed on unchanged as the
  // error of the whole call.
  Result<LocatedSupersteps> located =
      locate_supersteps(walk.report(), SuperstepParts::WithoutDelayCosts);
  if (!located) {
    return std::unexpected(std::move(located.error()));
  }
  Timeline<Walk> timeline(walk, clock_hz, options.alignment);
  // The selection is checked against the time line and the superstep analysis. A selection the
  // report cannot meet fails here, before any output.
  auto selector = Selector<Walk>::check(timeline, options.selection, located->analysis);
  if (!selector) {
    return std::unexpected(std::move(selector.error()));
  }
  std::vector<SuperstepSlice> supersteps = superstep_slices(timeline, *located);
  // Dropped slices are removed before lay_out. Lanes are then counted over kept supersteps only,
  // so a lane holding no kept superstep is never named.
  std::erase_if(supersteps, [&](const SuperstepSlice& slice) { return !selector->keeps(slice); });
  // lay_out returns how many lanes the kept supersteps need; every writer gets that count to name
  // its superstep rows.
  std::size_t lanes = lay_out(supersteps);
  // Any format other than Perfetto and Speedscope falls through to JSON. JSON is the only writer
  // that takes `options.arguments`.
  if (options.format == TraceFormat::Perfetto) {
    write_perfetto(output, timeline, *selector, options.title, supersteps, lanes);
  } else if (options.format == TraceFormat::Speedscope) {
    write_speedscope(output, timeline, *selector, options.title, supersteps, lanes);
  } else {
    write_json(output, timeline, *selector, options.arguments, options.title, supersteps, lanes);
  }
  return {};
}

}  // namespace

// Lane 0 carries no number, and later lanes are numbered from 2. For example, tile row "tile 0042"
// at lane 1 gives "tile 0042 exchange 2".
std::string Lanes::name(const std::string& tile_row, std::size_t lane) {
  std::string name = tile_row + " exchange";
  if (lane > 0) {
    // Not `" " + std::to_string(...)`: GCC 12 at -O3 reports a false -Wrestrict overlap.
    name += ' ';
    name += std::to_string(lane + 1);
  }
  return name;
}

// Same numbering as Lanes::name: lane 0 is "supersteps", lane 2 is "supersteps 3".
std::string superstep_lane_name(std::size_t lane) {
  std::string name = "supersteps";
  if (lane > 0) {
    name += ' ';
    name += std::to_string(lane + 1);
  }
  return name;
}

PackageError window_error(std::string_view bound, double value) {
  return reason::argument("malformed time window: ", bound, " is ", number_text(value),
                          ", not a time from the run's start");
}

PackageError window_order_error(double from, double to) {
  return reason::argument("malformed time window: from ", number_text(from), " is not before to ",
                          number_text(to));
}

PackageError kernel_pattern_error(std::string_view pattern, std::string_view why) {
  return reason::argument("malformed kernel pattern \"", pattern, "\": ", why);
}

PackageError empty_selection_error() {
  return PackageError::argument("the selection keeps no sample of the report");
}

PackageError straggler_count_error() {
  return PackageError::argument("malformed straggler count: 0 keeps no tile");
}

PackageError no_stragglers_error() {
  return PackageError::argument("the selection keeps stragglers, but the report has no supersteps");
}

PackageError no_supersteps_error() {
  return PackageError::argument("the selection names supersteps, but the report has none");
}

// A count of 1 is worded in the singular. For example, superstep 5 with a count of 3 reads "...
// but the report has 3 supersteps, 0 to 2".
PackageError superstep_error(std::uint64_t superstep, std::uint64_t count) {
  if (count == 1) {
    return reason::argument("the selection names superstep ", superstep,
                            ", but the report has 1 superstep, 0");
  }
  return reason::argument("the selection names superstep ", superstep, ", but the report has ",
                          count, " supersteps, 0 to ", count - 1);
}

std::optional<std::uint64_t> window_bound(double value, TraceTimeUnit unit) {
  // Microseconds are scaled by 1000; any other unit is taken as is. For example, 1.5 microseconds
  // gives 1500.
  double scaled = unit == TraceTimeUnit::Microseconds ? value * 1000 : value;
  // 2^63: far beyond any run, and exact in a double.
  constexpr double kLimit = 9223372036854775808.0;
  // The negated comparisons also reject NaN, since every comparison with NaN is false. Negative
  // values, NaN and values of 2^63 or more give nullopt.
  if (!(scaled >= 0) || !(scaled < kLimit)) {
    return std::nullopt;
  }
  // Rounds to the nearest whole unit, so 0.4 gives 0 and 2.5 gives 3.
  return static_cast<std::uint64_t>(std::llround(scaled));
}

}  // namespace trace

namespace {

// Parses numbers and ranges of them separated by commas into `Range`s; `list` names the list in
// reasons ("tile list"), `item_is` what an item is ("a tile number (0 to 4294967295) or ...").
template <class Range>
Result<std::vector<Range>> parse_list(std::string_view text, std::string_view list,
                                      std::string_view item_is) {
  using Number = decltype(Range::first);
  // The reason quotes the whole text given, not just the bad item, so the user sees the list as
  // typed.
  auto malformed = [&](std::string_view why) {
    return std::unexpected(reason::argument("malformed ", list, " \"", text, "\": ", why));
  };
  auto number = [](std::string_view digits) -> std::optional<Number> {
    Number value = 0;
    // from_chars stops at the first non-digit and reports overflow. An item too big for `Number`,
    // or one like "2-3" that parses only "2", therefore comes back as nullopt.
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
        digits.find_first_not_of("0123456789") != std::string_view::npos) {
      return std::nullopt;
    }
    return value;
  };
  std::vector<Range> ranges;
  std::string_view rest = text;
  while (true) {
    // With no comma left, substr takes the rest of the text as the last item.
    std::size_t comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    // An empty text, a leading or trailing comma, or ",," all give an empty item here.
    if (item.empty()) {
      return malformed("an empty item");
    }
    std::size_t dash = item.find('-');
    std::optional<Number> first = number(item.substr(0, dash));
    // Without a dash, the item is a single number: first and last are equal. "3-" and "-3" fail,
    // because one side is empty.
    std::optional<Number> last =
        dash == std::string_view::npos ? first : number(item.substr(dash + 1));
    if (!first || !last) {
      return malformed(reason::text("\"", item, "\" is not ", item_is));
    }
    // "5-3" is rejected, while "3-3" is kept as one number. Duplicate and overlapping ranges are
    // kept as given, in order.
    if (*last < *first) {
      return malformed(reason::text("the range \"", item, "\" ends before it starts"));
    }
    ranges.push_back({*first, *last});
    if (comma == std::string_view::npos) {
      return ranges;
    }
    // Skips the item and its comma; the loop ends only by returning, on the last item or an error.
    rest.remove_prefix(comma + 1);
  }
}

}  // namespace

Result<std::vector<TileRange>> parse_tile_list(std::string_view text) {
  return parse_list<TileRange>(text, "tile list",
                               "a tile number (0 to 4294967295) or a range of them such as 0-63");
}

Result<std::vector<SuperstepRange>> parse_superstep_list(std::string_view text) {
  return parse_list<SuperstepRange>(
      text, "superstep list",
      "a superstep number (0 to 18446744073709551615) or a range of them such as 0-9");
}

namespace {

template <class Walk>
Result<void> write_to(const Walk& walk, const TraceOptions& options, kj::OutputStream& output) {
  return guarded([&] { return trace::write_walk(walk, options, output); });
}

template <class Walk>
Result<void> write_to(const Walk& walk, const TraceOptions& options, std::ostream& output) {
  return guarded([&] {
    // The ostream adapter is built inside the guarded call, so it exists only while the trace is
    // written.
    message::OstreamOutput stream(output);
    return trace::write_walk(walk, options, stream);
  });
}

template <class Walk>
Result<void> write_to(const Walk& walk, const TraceOptions& options,
                      std::vector<std::uint8_t>& output) {
  // Remembers the vector's size before writing. A failed write then resizes back, dropping any
  // partial trace while keeping the bytes that were there before.
  std::size_t size = output.size();
  Result<void> written = guarded([&] {
    trace::VectorOutput vector(output);
    return trace::write_walk(walk, options, vector);
  });
  if (!written) {
    output.resize(size);
  }
  return written;
}

}  // namespace

Result<void> write_trace(const ProfileReport& report, const TraceOptions& options,
                         kj::OutputStream& output) {
  return write_to(walk_of(report), options, output);
}

Result<void> write_trace(const ProfileReport& report, const TraceOptions& options,
                         std::ostream& output) {
  return write_to(walk_of(report), options, output);
}

Result<void> write_trace(const ProfileReport& report, const TraceOptions& options,
                         std::vector<std::uint8_t>& output) {
  return write_to(walk_of(report), options, output);
}

// A view's tiles are encoded on several threads, each through a reader of its own.
Result<void> write_trace(const ReportView& report, const TraceOptions& options,
                         kj::OutputStream& output) {
  return write_to(walk_of(report), options, output);
}

Result<void> write_trace(const ReportView& report, const TraceOptions& options,
                         std::ostream& output) {
  return write_to(walk_of(report), options, output);
}

Result<void> write_trace(const ReportView& report, const TraceOptions& options,
                         std::vector<std::uint8_t>& output) {
  return write_to(walk_of(report), options, output);
}

}  // namespace zor_package
