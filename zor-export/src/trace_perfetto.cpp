// The Perfetto trace writer: a cycle profile report in Perfetto's native trace format, a stream
// of TracePacket fields of a Trace message (schema/perfetto_trace.proto, whose field numbers the
// constants below repeat), encoded field by field (protobuf_wire.hpp). Tiles are encoded on the
// library's threads, each apart, a batch at a time, and written in tile order, so that nothing
// but a batch of tiles' packets is held and the bytes are the same for every thread count. A
// writer over either walk of a report (trace_timeline.hpp).
//
// Tracks: a root track named after the report, its children first, when the report has
// supersteps, their tracks ("supersteps", and "supersteps 2", ... only where supersteps overlap),
// then the tiles' tracks in tile order ("tile 0042"), and under each tile's track the lanes of
// its exchange activities ("tile 0042 exchange", "tile 0042 exchange 2", ...). Every parent orders
// its children by explicit rank and no track merges with a sibling of the same name.
//
// Events: a sample is a slice begin and a slice end on its tile's track; the begin is named after
// the kernel (the operation or the step kind when there is none) and carries the step's
// operation, kind, local index, phase, epoch, exchange event cycles (when not 0), metadata
// ("metadata.NAME") and the sample's counter values and cycles as debug annotations (the kernel
// too when it is empty, so that it is not lost). An activity is a slice on its lane named after
// its kind, with its fanout, pairing, counter values, cycles and its step's local index. A
// superstep is a slice named "superstep 12" with its figures as debug annotations (load_balance
// and mean_work as doubles).
//
// Sequences: the root track's descriptor is alone on sequence 1. The supersteps, when there are
// any, have sequence 2, laid out as a tile's below: its defaults name the first supersteps track,
// its interned annotation names are the supersteps' own, the descriptors of all its tracks come
// before its events. Each written tile has a packet sequence of its own (the next numbers, in
// tile order) that holds everything of the tile:
//   1. sequence flags 1 | 2 (incremental state cleared, needs it), trace_packet_defaults with
//      timestamp_clock_id 64 (a clock of the sequence's own) and track_event_defaults.track_uuid
//      the tile's track, and the fixed annotation names as interned data;
//   2. a clock snapshot: clock 64, incremental, in units of 1 ns, at 0 = BOOTTIME at 0;
//   3. the tile's track descriptor;
//   then the events, each packet's timestamp the nanoseconds since the previous timestamp of the
//   sequence, flags 2; the descriptor of an activity lane comes just before its first event.
// The events of a tile are in time order across its tracks (ends before begins at one time), so
// that every delta is positive or 0: samples come in order, and the activities wait in a queue
// until the samples reach their times. Only the samples' slices rely on the default track; the
// activities name their lanes. Annotation names of metadata are interned in the packet that
// first uses them, within the tile's sequence; event names and text values (operations, kinds,
// kernels, metadata values) are written as they are on their first use in the sequence and
// interned on their second, so that a text used once costs no interned entry.
//
// Times are the time line's nanoseconds (trace_timeline.hpp): a cycle is not a whole number of
// nanoseconds at most clock rates, so the unit stays 1 ns and times equal the JSON trace's.
#include <kj/io.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <queue>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "protobuf_wire.hpp"
#include "sample_walk.hpp"
#include "trace_timeline.hpp"
#include "trace_writers.hpp"

namespace zor_package::trace {
namespace {

namespace perfetto {

// Field numbers and enumerants of Perfetto's public trace schema (package perfetto.protos).
namespace field {
constexpr int kTracePacket = 1;  // Trace.packet
namespace packet {
constexpr int kClockSnapshot = 6;
constexpr int kTimestamp = 8;
constexpr int kSequenceId = 10;  // trusted_packet_sequence_id
constexpr int kTrackEvent = 11;
constexpr int kInternedData = 12;
constexpr int kSequenceFlags = 13;
constexpr int kTracePacketDefaults = 59;
constexpr int kTrackDescriptor = 60;
}  // namespace packet
namespace defaults {
constexpr int kTrackEventDefaults = 11;  // TracePacketDefaults
constexpr int kTimestampClockId = 58;    // TracePacketDefaults
constexpr int kTrackUuid = 11;           // TrackEventDefaults
}  // namespace defaults
namespace clock {
constexpr int kClocks = 1;  // ClockSnapshot
constexpr int kClockId = 1;
constexpr int kTimestamp = 2;
constexpr int kIsIncremental = 3;
constexpr int kUnitMultiplierNs = 4;
}  // namespace clock
namespace track {
constexpr int kUuid = 1;
constexpr int kName = 2;
constexpr int kParentUuid = 5;
constexpr int kChildOrdering = 11;
constexpr int kSiblingOrderRank = 12;
constexpr int kSiblingMergeBehavior = 15;
}  // namespace track
namespace event {
constexpr int kDebugAnnotations = 4;
constexpr int kType = 9;
constexpr int kNameIid = 10;
constexpr int kTrackUuid = 11;
constexpr int kName = 23;
}  // namespace event
namespace annotation {
constexpr int kNameIid = 1;
constexpr int kBoolValue = 2;
constexpr int kUintValue = 3;
constexpr int kDoubleValue = 5;
constexpr int kStringValue = 6;
constexpr int kStringValueIid = 17;
}  // namespace annotation
namespace interned {
constexpr int kEventNames = 2;
constexpr int kDebugAnnotationNames = 3;
constexpr int kDebugAnnotationStringValues = 29;
constexpr int kIid = 1;   // EventName, DebugAnnotationName, InternedString
constexpr int kName = 2;  // EventName.name, DebugAnnotationName.name, InternedString.str
}  // namespace interned
}  // namespace field

constexpr std::uint32_t kIncrementalStateCleared = 1;
constexpr std::uint32_t kNeedsIncrementalState = 2;
constexpr std::uint64_t kSliceBegin = 1;
constexpr std::uint64_t kSliceEnd = 2;
constexpr std::uint64_t kExplicitOrder = 3;
constexpr std::uint64_t kNoMerge = 2;
constexpr std::uint64_t kBoottime = 6;
constexpr std::uint64_t kSequenceClock = 64;  // ids 64 to 127 are scoped to their sequence

constexpr std::uint32_t kRootSequence = 1;
constexpr std::uint64_t kRootTrack = 1;
// The writer hands its bytes to the sink in pieces of about this size.
constexpr std::size_t kFlushSize = std::size_t{64} << 10;

// The debug annotation names of every sequence, interned in its first packet with these iids.
enum ArgName : std::uint64_t {
  kOperation = 1,
  kKernel,
  kKind,
  kLocalIndex,
  kPhase,
  kEpoch,
  kStartCycle,
  kEndCycle,
  kCycles,
  kExchangeEventCycles,
  kFanout,
  kPaired,
  kFixedArgNames = kPaired,
};

constexpr std::array<std::string_view, kFixedArgNames> kArgNames{
    "operation",   "kernel",    "kind",   "local_index",           "phase",  "epoch",
    "start_cycle", "end_cycle", "cycles", "exchange_event_cycles", "fanout", "paired"};

// Names interned into one field of InternedData, with iids from `first_iid` on; valid within
// one sequence.
struct InternTable {
  int field = 0;
  std::uint64_t first_iid = 1;
  std::string_view prefix;  // put before each name in the interned entry
  std::uint64_t next_iid = 1;
  // Iids of the names used so far in the sequence; 0 for a name used once and not interned.
  std::unordered_map<std::string, std::uint64_t, TextHash, std::equal_to<>> iids;
};

// An event of a tile's activities waiting for the samples to reach its time.
struct Pending {
  std::int64_t time = 0;
  bool begin = false;       // otherwise an end, which goes first at its time
  std::uint64_t order = 0;  // the order of begins as added, of ends as their begins were placed
  std::size_t lane = 0;     // of an end
  PlacedActivity placed;    // of a begin

  // The later event first out of a max-heap.
  friend bool operator<(const Pending& a, const Pending& b) {
    if (a.time != b.time) {
      return a.time > b.time;
    }
    if (a.begin != b.begin) {
      return a.begin;
    }
    return a.order > b.order;
  }
};

}  // namespace perfetto

// Encodes the trace's sequences into a buffer of its own: the root's and the supersteps' (the
// head), or one tile's. A tile's track uuids, from the first that it is given on, are marked in its
// bytes, so that the tile can be encoded before the tiles before it have taken their tracks and
// moved to its tracks afterwards.
template <class Walk>
class PerfettoEncoder {
 public:
  PerfettoEncoder(const Timeline<Walk>& timeline, const Selector<Walk>& selector)
      : timeline_(timeline), selector_(selector) {}

  // The bytes of what was encoded last.
  [[nodiscard]] const protobuf::FieldBuffer& bytes() const { return out_; }
  // The first track uuid after those that it took.
  [[nodiscard]] std::uint64_t next_track() const { return next_track_; }

  // The root track's sequence and the supersteps' sequence; `supersteps` in the order and on the
  // lanes of lay_out().
  void encode_head(std::string_view title, const std::vector<SuperstepSlice>& supersteps,
                   std::size_t lanes) {
    out_.clear();
    sequence_ = perfetto::kRootSequence;
    first_packet_ = true;
    track_descriptor(perfetto::kRootTrack, title, std::nullopt, 0);
    write_supersteps(supersteps, lanes);
  }

  // The sequence `sequence` of tile `index` of the time line, at `rank` among the root's
  // children, its tracks from `first_track` on.
  void encode_tile(std::size_t index, std::size_t rank, std::uint32_t sequence,
                   std::uint64_t first_track) {
    out_.clear();
    first_local_track_ = first_track;
    next_track_ = first_track;
    write_tile(index, rank, sequence);
  }

  // Moves the tile last encoded to the tracks from `first_track` on, which must be as many bytes
  // long as its own; false, with nothing changed, where they are not.
  bool move_tracks(std::uint64_t first_track) {
    using protobuf::varint_size;
    const std::uint64_t from = first_local_track_;
    const std::uint64_t last = next_track_ - 1;  // a tile has its own track at least
    if (first_track == from) {
      return true;
    }
    const std::uint64_t moved_last = first_track + (last - from);
    if (varint_size(std::min(from, first_track)) != varint_size(std::max(last, moved_last))) {
      return false;
    }
    for (const std::size_t mark : out_.marks()) {
      out_.rewrite_varint(mark, out_.varint_at(mark) - from + first_track);
    }
    first_local_track_ = first_track;
    next_track_ = moved_last + 1;
    return true;
  }

 private:
  using Buffer = protobuf::FieldBuffer;
  using Field = protobuf::Field;

  template <class Sample>
  static std::string_view kind_name(const Sample& sample) {
    return name_of(sample.step.kind);
  }

  // The supersteps' tracks, then their slices in time order across them: a slice's begin after
  // the ends of the slices before it at its time.
  void write_supersteps(const std::vector<SuperstepSlice>& supersteps, std::size_t lanes) {
    using namespace perfetto;
    if (lanes == 0) {
      return;
    }
    std::vector<std::uint64_t> tracks;
    for (std::size_t lane = 0; lane < lanes; ++lane) {
      tracks.push_back(next_track_++);
    }
    start_sequence(kRootSequence + 1, tracks.front(), kSuperstepArgumentNames);
    for (std::size_t lane = 0; lane < lanes; ++lane) {
      track_descriptor(tracks[lane], superstep_lane_name(lane), kRootTrack, lane);
    }
    auto track_of = [&](std::size_t lane) {
      return lane == 0 ? std::nullopt : std::optional<std::uint64_t>(tracks[lane]);
    };
    // Ends of the slices begun, as (time, order of the begin, lane), earliest first.
    using End = std::tuple<std::int64_t, std::size_t, std::size_t>;
    std::priority_queue<End, std::vector<End>, std::greater<>> ends;
    std::string name;
    for (std::size_t i = 0; i < supersteps.size(); ++i) {
      const SuperstepSlice& slice = supersteps[i];
      while (!ends.empty() && std::get<0>(ends.top()) <= slice.start) {
        end_event(track_of(std::get<2>(ends.top())), std::get<0>(ends.top()));
        ends.pop();
      }
      const SuperstepFigures& figures = slice.figures;
      name.assign("superstep ");
      name += std::to_string(figures.superstep);
      begin_event(track_of(slice.lane), name);
      // The sequence's annotation names are kSuperstepArgumentNames, with iids from 1.
      superstep_arguments(figures, [&](std::size_t index, auto value) {
        if constexpr (std::is_same_v<decltype(value), double>) {
          double_arg(index + 1, value);
        } else {
          uint_arg(index + 1, value);
        }
      });
      event_packet(slice.start);
      ends.emplace(slice.end, i, slice.lane);
    }
    while (!ends.empty()) {
      end_event(track_of(std::get<2>(ends.top())), std::get<0>(ends.top()));
      ends.pop();
    }
  }

  void write_tile(std::size_t index, std::size_t rank, std::uint32_t sequence) {
    std::string row = timeline_.row_name(index);
    std::uint64_t track = next_track_++;
    start_sequence(sequence, track, perfetto::kArgNames);
    track_descriptor(track, row, perfetto::kRootTrack, rank);
    lanes_.clear();
    lane_tracks_.clear();
    timeline_.for_each_sample(index, [&](const auto& sample, std::int64_t start, std::int64_t end,
                                         std::uint64_t superstep) {
      if (!selector_.keeps(sample, start, end, superstep, kernel_matches_)) {
        return;
      }
      for (const ProfileExchangeActivity& activity : sample.step.exchange_activities) {
        PlacedActivity placed = place(sample, activity, start);
        pending_.push(
            {.time = placed.start, .begin = true, .order = next_order_++, .placed = placed});
      }
      write_pending(row, track, [&](std::int64_t time) { return time <= start; });
      write_sample(sample, start);
      write_pending(row, track, [&](std::int64_t time) { return time < end; });
      end_event(std::nullopt, end);
    });
    write_pending(row, track, [](std::int64_t) { return true; });
  }

  // Writes the pending activity events whose times `due` accepts, in time order; a begin takes
  // its lane then.
  template <class Due>
  void write_pending(const std::string& row, std::uint64_t tile_track, Due&& due) {
    while (!pending_.empty() && due(pending_.top().time)) {
      perfetto::Pending next = pending_.top();
      pending_.pop();
      if (!next.begin) {
        end_event(lane_tracks_[next.lane], next.time);
        continue;
      }
      const PlacedActivity& placed = next.placed;
      auto [lane, first] = lanes_.take(placed.start, placed.end);
      if (first) {
        lane_tracks_.push_back(next_track_++);
        track_descriptor(lane_tracks_.back(), Lanes::name(row, lane), tile_track, lane);
      }
      write_activity(placed, lane_tracks_[lane]);
      pending_.push({.time = placed.end, .begin = false, .order = next_order_++, .lane = lane});
    }
  }

  template <class Sample>
  void write_sample(const Sample& sample, std::int64_t start) {
    using namespace perfetto;
    const auto& step = sample.step;
    std::string_view kind = kind_name(sample);
    std::string_view kernel = step.kernel;
    std::string_view operation = step.operation;
    std::string_view name = !kernel.empty() ? kernel : !operation.empty() ? operation : kind;
    begin_event(std::nullopt, name);
    string_arg(kOperation, operation);
    if (kernel.empty()) {
      string_arg(kKernel, kernel);
    }
    string_arg(kKind, kind);
    uint_arg(kLocalIndex, step.local_index);
    uint_arg(kPhase, step.phase);
    uint_arg(kEpoch, step.epoch);
    uint_arg(kStartCycle, sample.start_cycle);
    uint_arg(kEndCycle, sample.end_cycle);
    uint_arg(kCycles, cycle_duration(sample.start_cycle, sample.end_cycle));
    if (step.exchange_event_cycles != 0) {
      uint_arg(kExchangeEventCycles, step.exchange_event_cycles);
    }
    for (const auto& entry : step.metadata) {
      string_arg(intern(metadata_names_, entry.name), entry.value);
    }
    event_packet(start);
  }

  void write_activity(const PlacedActivity& placed, std::uint64_t track) {
    using namespace perfetto;
    const ProfileExchangeActivity& activity = placed.activity;
    begin_event(track, name_of(activity.kind));
    uint_arg(kFanout, activity.fanout);
    bool_arg(kPaired, activity.paired);
    uint_arg(kStartCycle, activity.start_cycle);
    uint_arg(kEndCycle, activity.end_cycle);
    uint_arg(kCycles, cycle_duration(activity.start_cycle, activity.end_cycle));
    uint_arg(kLocalIndex, placed.local_index);
    event_packet(placed.start);
  }

  // The sequence `sequence`, whose default track is `track`: its defaults, clock and annotation
  // names, whose iids are their positions in `arg_names` from 1.
  template <std::size_t N>
  void start_sequence(std::uint32_t sequence, std::uint64_t track,
                      const std::array<std::string_view, N>& arg_names) {
    namespace f = perfetto::field;
    sequence_ = sequence;
    first_packet_ = true;
    last_time_ = 0;
    for (perfetto::InternTable* table : {&event_names_, &metadata_names_, &string_values_}) {
      table->iids.clear();
      table->next_iid = table->first_iid;
    }
    for (std::size_t i = 0; i < arg_names.size(); ++i) {
      intern_entry(f::interned::kDebugAnnotationNames, i + 1, arg_names[i]);
    }
    Buffer event_defaults;
    track_field(event_defaults, f::defaults::kTrackUuid, track);
    body_.clear();
    body_.message(f::defaults::kTrackEventDefaults, event_defaults);
    body_.varint(f::defaults::kTimestampClockId, perfetto::kSequenceClock);
    packet(std::nullopt, f::packet::kTracePacketDefaults);

    body_.clear();
    Buffer clock;
    clock.varint(f::clock::kClockId, perfetto::kSequenceClock);
    clock.varint(f::clock::kTimestamp, 0);
    clock.varint(f::clock::kIsIncremental, 1);
    clock.varint(f::clock::kUnitMultiplierNs, 1);
    body_.message(f::clock::kClocks, clock);
    clock.clear();
    clock.varint(f::clock::kClockId, perfetto::kBoottime);
    clock.varint(f::clock::kTimestamp, 0);
    body_.message(f::clock::kClocks, clock);
    packet(std::nullopt, f::packet::kClockSnapshot);
  }

  // A track under `parent` (none for the root) at position `rank` among its siblings.
  void track_descriptor(std::uint64_t uuid, std::string_view name,
                        std::optional<std::uint64_t> parent, std::size_t rank) {
    namespace f = perfetto::field;
    body_.clear();
    track_field(body_, f::track::kUuid, uuid);
    body_.bytes(f::track::kName, name);
    if (parent) {
      track_field(body_, f::track::kParentUuid, *parent);
      // Lists of more than 2^31 tiles or activities do not fit in memory.
      body_.varint(f::track::kSiblingOrderRank,
                   std::min<std::size_t>(rank, std::numeric_limits<std::int32_t>::max()));
    }
    body_.varint(f::track::kChildOrdering, perfetto::kExplicitOrder);
    body_.varint(f::track::kSiblingMergeBehavior, perfetto::kNoMerge);
    packet(std::nullopt, f::packet::kTrackDescriptor);
  }

  // Starts the track event of a slice begin; none for `track` is the sequence's default track.
  void begin_event(std::optional<std::uint64_t> track, std::string_view name) {
    namespace f = perfetto::field;
    body_.clear();
    body_.varint(f::event::kType, perfetto::kSliceBegin);
    if (track) {
      track_field(body_, f::event::kTrackUuid, *track);
    }
    if (auto iid = intern_repeated(event_names_, name)) {
      body_.varint(f::event::kNameIid, *iid);
    } else {
      body_.bytes(f::event::kName, name);
    }
  }

  void end_event(std::optional<std::uint64_t> track, std::int64_t position) {
    namespace f = perfetto::field;
    body_.clear();
    body_.varint(f::event::kType, perfetto::kSliceEnd);
    if (track) {
      track_field(body_, f::event::kTrackUuid, *track);
    }
    event_packet(position);
  }

  // The event in `body_` at `position`, its timestamp relative to the sequence's last one.
  void event_packet(std::int64_t position) {
    std::uint64_t time = timeline_.nanoseconds(position);
    std::uint64_t delta = time - last_time_;
    last_time_ = time;
    packet(delta, perfetto::field::packet::kTrackEvent);
  }

  void uint_arg(std::uint64_t name, std::uint64_t value) {
    annotation(name, Field::varint(perfetto::field::annotation::kUintValue, value));
  }

  void double_arg(std::uint64_t name, double value) {
    annotation(name, Field::fixed64(perfetto::field::annotation::kDoubleValue,
                                    std::bit_cast<std::uint64_t>(value)));
  }

  void bool_arg(std::uint64_t name, bool value) {
    annotation(name, Field::varint(perfetto::field::annotation::kBoolValue, value ? 1 : 0));
  }

  // A text argument, its value interned from its second use in the sequence on.
  void string_arg(std::uint64_t name, std::string_view value) {
    namespace f = perfetto::field::annotation;
    std::optional<std::uint64_t> iid = intern_repeated(string_values_, value);
    annotation(name, iid ? Field::varint(f::kStringValueIid, *iid)
                         : Field::length_delimited(f::kStringValue, value));
  }

  // A debug annotation of the event in `body_`: its name's iid and its value.
  void annotation(std::uint64_t name, const Field& value) {
    body_.message(perfetto::field::event::kDebugAnnotations,
                  Field::varint(perfetto::field::annotation::kNameIid, name), value);
  }

  // The iid of `name` in `table` from its second use in the sequence on, interned in the packet of
  // that use; none the first time, when the caller writes it as it is. A name used once (a
  // metadata value such as a count, a kernel that runs once on the tile) then costs its bytes
  // and no interned entry besides.
  std::optional<std::uint64_t> intern_repeated(perfetto::InternTable& table,
                                               std::string_view name) {
    auto found = table.iids.find(name);
    if (found == table.iids.end()) {
      table.iids.emplace(std::string(name), 0);
      return std::nullopt;
    }
    return found->second != 0 ? found->second : intern(table, name);
  }

  // The iid of `name` in `table`, interned in the next packet when it is new to the sequence.
  std::uint64_t intern(perfetto::InternTable& table, std::string_view name) {
    if (auto found = table.iids.find(name); found != table.iids.end() && found->second != 0) {
      return found->second;
    }
    std::uint64_t iid = table.next_iid++;
    table.iids.insert_or_assign(std::string(name), iid);
    if (table.prefix.empty()) {
      intern_entry(table.field, iid, name);
    } else {
      std::string prefixed(table.prefix);
      prefixed += name;
      intern_entry(table.field, iid, prefixed);
    }
    return iid;
  }

  // A field of a track uuid, marked when it is one of the tile's own.
  void track_field(Buffer& buffer, int field, std::uint64_t uuid) const {
    if (uuid >= first_local_track_) {
      buffer.marked_varint(field, uuid);
    } else {
      buffer.varint(field, uuid);
    }
  }

  // Adds an entry (iid and name) to the interned data of the next packet.
  void intern_entry(int field, std::uint64_t iid, std::string_view name) {
    namespace f = perfetto::field::interned;
    interned_.message(field, Field::varint(f::kIid, iid), Field::length_delimited(f::kName, name));
  }

  // One packet: the timestamp if any, the sequence and its flags, the interned data gathered
  // since the last packet, and `body_` as field `field`.
  void packet(std::optional<std::uint64_t> timestamp, int field) {
    namespace f = perfetto::field::packet;
    using protobuf::length_delimited_size;
    using protobuf::varint_field_size;
    std::uint32_t flags = perfetto::kNeedsIncrementalState;
    if (first_packet_) {
      flags |= perfetto::kIncrementalStateCleared;
      first_packet_ = false;
    }
    std::size_t size = varint_field_size(f::kSequenceId, sequence_) +
                       varint_field_size(f::kSequenceFlags, flags) +
                       length_delimited_size(field, body_.size());
    if (timestamp) {
      size += varint_field_size(f::kTimestamp, *timestamp);
    }
    if (!interned_.empty()) {
      size += length_delimited_size(f::kInternedData, interned_.size());
    }
    out_.length_header(perfetto::field::kTracePacket, size);
    if (timestamp) {
      out_.varint(f::kTimestamp, *timestamp);
    }
    out_.varint(f::kSequenceId, sequence_);
    out_.varint(f::kSequenceFlags, flags);
    if (!interned_.empty()) {
      out_.message(f::kInternedData, interned_);
      interned_.clear();
    }
    out_.message(field, body_);
  }

  const Timeline<Walk>& timeline_;
  const Selector<Walk>& selector_;
  KernelMatches kernel_matches_;
  Buffer out_;       // the packets encoded
  Buffer body_;      // the track event or descriptor of the packet being made
  Buffer interned_;  // interned data for the next packet
  perfetto::InternTable event_names_{.field = perfetto::field::interned::kEventNames};
  perfetto::InternTable metadata_names_{.field = perfetto::field::interned::kDebugAnnotationNames,
                                        .first_iid = perfetto::kFixedArgNames + 1,
                                        .prefix = "metadata."};
  perfetto::InternTable string_values_{.field =
                                           perfetto::field::interned::kDebugAnnotationStringValues};
  std::uint32_t sequence_ = 0;
  bool first_packet_ = true;
  std::uint64_t last_time_ = 0;  // of the sequence's last timestamp, in nanoseconds
  std::uint64_t next_track_ = perfetto::kRootTrack + 1;
  // The first of the tile's own track uuids, which are marked in its bytes; none in the head.
  std::uint64_t first_local_track_ = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t next_order_ = 0;
  std::priority_queue<perfetto::Pending> pending_;
  Lanes lanes_;
  std::vector<std::uint64_t> lane_tracks_;
};

// Writes the trace: the head, then the tiles that the selector keeps, encoded on the library's
// threads a batch at a time and written in tile order (encode_kept_tiles). A tile is encoded
// before the tiles before it in its batch have taken their tracks: with the uuids it would have
// if each of them took one, and moved to its own once they have, in place, since the uuids take
// as many bytes; a tile whose uuids would not (its batch straddles a length of varint) is
// encoded again with its own.
template <class Walk>
class PerfettoWriter {
 public:
  PerfettoWriter(kj::OutputStream& output, const Timeline<Walk>& timeline,
                 const Selector<Walk>& selector)
      : output_(output), timeline_(timeline), selector_(selector) {}

  // `supersteps` in the order and on the lanes of lay_out().
  void write(std::string_view title, const std::vector<SuperstepSlice>& supersteps,
             std::size_t lanes) {
    using Encoder = PerfettoEncoder<Walk>;
    Encoder head(timeline_, selector_);
    head.encode_head(title, supersteps, lanes);
    emit(head.bytes());
    // Sequence 1 is the root's, 2 the supersteps' when there are any; the tiles' come next.
    const std::uint32_t first_sequence = perfetto::kRootSequence + (lanes == 0 ? 1 : 2);
    auto sequence = [&](std::size_t kept) {
      return static_cast<std::uint32_t>(first_sequence + kept);
    };
    std::uint64_t track = head.next_track();  // the first of the next tile to be written
    std::size_t written = 0;                  // tiles written
    encode_kept_tiles(
        timeline_, selector_, [&] { return std::make_unique<Encoder>(timeline_, selector_); },
        [&](Encoder& encoder, std::size_t index, std::size_t kept) {
          encoder.encode_tile(index, lanes + kept, sequence(kept), track + (kept - written));
        },
        [&](Encoder& encoder, std::size_t index, std::size_t kept) {
          if (!encoder.move_tracks(track)) {
            encoder.encode_tile(index, lanes + kept, sequence(kept), track);
          }
          emit(encoder.bytes());
          track = encoder.next_track();
          ++written;
        });
    flush();
  }

 private:
  // Hands bytes to the sink in pieces of about kFlushSize bytes, or as they are when larger.
  void emit(const protobuf::FieldBuffer& bytes) {
    if (pending_.size() + bytes.size() < perfetto::kFlushSize) {
      pending_.insert(pending_.end(), bytes.data(), bytes.data() + bytes.size());
      return;
    }
    flush();
    output_.write(bytes.data(), bytes.size());
  }

  void flush() {
    if (!pending_.empty()) {
      output_.write(pending_.data(), pending_.size());
      pending_.clear();
    }
  }

  kj::OutputStream& output_;
  const Timeline<Walk>& timeline_;
  const Selector<Walk>& selector_;
  std::vector<std::uint8_t> pending_;  // bytes not yet handed to the sink
};

}  // namespace

template <class Walk>
void write_perfetto(kj::OutputStream& output, const Timeline<Walk>& timeline,
                    const Selector<Walk>& selector, std::string_view title,
                    const std::vector<SuperstepSlice>& supersteps, std::size_t lanes) {
  PerfettoWriter<Walk>(output, timeline, selector).write(title, supersteps, lanes);
}

template void write_perfetto(kj::OutputStream&, const Timeline<ModelWalk>&,
                             const Selector<ModelWalk>&, std::string_view,
                             const std::vector<SuperstepSlice>&, std::size_t);
template void write_perfetto(kj::OutputStream&, const Timeline<TileReadersWalk>&,
                             const Selector<TileReadersWalk>&, std::string_view,
                             const std::vector<SuperstepSlice>&, std::size_t);

}  // namespace zor_package::trace
