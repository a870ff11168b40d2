// A cycle profile report in Perfetto's native trace format: a stream of TracePacket fields of a
// Trace message (schema/perfetto_trace.proto), encoded field by field with the protobuf
// library's array writers, so that nothing but one packet and one tile's activities is held.
//
// Tracks: a root track named after the report, its children the tiles' tracks in tile order
// ("tile 0042"), and under each tile's track the lanes of its exchange activities ("tile 0042
// exchange", "tile 0042 exchange 2", ...). Every parent orders its children by explicit rank and
// no track merges with a sibling of the same name.
//
// Events: a sample is a slice begin and a slice end on its tile's track; the begin is named after
// the kernel (the operation or the step kind when there is none) and carries the step's
// operation, kind, local index, phase, epoch, exchange event cycles (when not 0), metadata
// ("metadata.NAME") and the sample's counter values and cycles as debug annotations (the kernel
// too when it is not the name). An activity is a slice on its lane named after its kind, with
// its fanout, pairing, counter values, cycles and its step's local index, operation and kernel.
//
// All packets share one sequence: event names and annotation names are interned in the packet
// that first uses them. Times are the shared time line's nanoseconds (trace_timeline.hpp); a
// sample's end never lies after the next sample's begin, so the slices of a track nest.
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format_lite.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "perfetto_trace.pb.h"
#include "trace_timeline.hpp"
#include "trace_writers.hpp"

namespace zorpkg {

using namespace zor_package;

namespace {

namespace pb = perfetto::protos;
using google::protobuf::internal::WireFormatLite;
using google::protobuf::io::CodedOutputStream;

// Protobuf fields appended to a byte buffer that grows as needed and is reused after clear().
class FieldBuffer {
 public:
  [[nodiscard]] const std::uint8_t* data() const { return bytes_.data(); }
  [[nodiscard]] std::size_t size() const { return size_; }
  [[nodiscard]] bool empty() const { return size_ == 0; }
  void clear() { size_ = 0; }

  void varint(int field, std::uint64_t value) {
    std::uint8_t* at = room(kMaxTag + kMaxVarint);
    at = tag(field, WireFormatLite::WIRETYPE_VARINT, at);
    finish(CodedOutputStream::WriteVarint64ToArray(value, at));
  }

  void boolean(int field, bool value) { varint(field, value ? 1 : 0); }

  void bytes(int field, std::string_view value) {
    length_header(field, value.size());
    append(value.data(), value.size());
  }

  // The tag and length of a length-delimited field whose `length` bytes come next.
  void length_header(int field, std::size_t length) {
    std::uint8_t* at = room(kMaxTag + kMaxVarint);
    at = tag(field, WireFormatLite::WIRETYPE_LENGTH_DELIMITED, at);
    finish(CodedOutputStream::WriteVarint64ToArray(length, at));
  }

  void message(int field, const FieldBuffer& body) {
    length_header(field, body.size());
    append(body.data(), body.size());
  }

  // Sizes of the fields above, for the length of the message that holds them.
  [[nodiscard]] static std::size_t varint_size(int field, std::uint64_t value) {
    return tag_size(field) + CodedOutputStream::VarintSize64(value);
  }
  [[nodiscard]] static std::size_t length_delimited_size(int field, std::size_t length) {
    return tag_size(field) + CodedOutputStream::VarintSize64(length) + length;
  }

 private:
  static constexpr std::size_t kMaxTag = 5;
  static constexpr std::size_t kMaxVarint = 10;

  static std::size_t tag_size(int field) {
    return CodedOutputStream::VarintSize32(WireFormatLite::MakeTag(field, {}));
  }

  static std::uint8_t* tag(int field, WireFormatLite::WireType type, std::uint8_t* at) {
    return CodedOutputStream::WriteTagToArray(WireFormatLite::MakeTag(field, type), at);
  }

  void append(const void* data, std::size_t size) {
    if (size == 0) {
      return;
    }
    std::uint8_t* at = room(size);
    std::memcpy(at, data, size);
    size_ += size;
  }

  // Room for `size` more bytes at the end.
  std::uint8_t* room(std::size_t size) {
    if (bytes_.size() - size_ < size) {
      bytes_.resize(std::max(bytes_.size() * 2, size_ + size));
    }
    return bytes_.data() + size_;
  }

  void finish(std::uint8_t* end) { size_ = static_cast<std::size_t>(end - bytes_.data()); }

  std::vector<std::uint8_t> bytes_;
  std::size_t size_ = 0;
};

// The debug annotation names every trace uses, interned in its first packet with these iids.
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

constexpr std::array<std::string_view, 4> kStepKinds{"Exchange", "Compute", "Synchronization",
                                                     "Idle"};
constexpr std::array<std::string_view, 3> kActivityKinds{"Send", "Receive", "PartnerBusy"};

constexpr std::uint32_t kSequence = 1;
constexpr std::uint64_t kRootTrack = 1;
// The writer hands its bytes to the sink in pieces of about this size.
constexpr std::size_t kFlushSize = std::size_t{64} << 10;

// Lookup of interned names by any string-like key without making a std::string of it.
struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view name) const {
    return std::hash<std::string_view>{}(name);
  }
};

// Names interned into one field of InternedData, with iids from `first_iid` on.
struct InternTable {
  int field = 0;
  std::uint64_t first_iid = 1;
  std::string_view prefix;  // put before each name in the interned entry
  std::unordered_map<std::string, std::uint64_t, NameHash, std::equal_to<>> iids;
};

class PerfettoWriter {
 public:
  PerfettoWriter(ByteSink& output, const TraceTimeline& timeline)
      : output_(output), timeline_(timeline) {}

  void write(std::string_view title) {
    for (std::size_t i = 0; i < kArgNames.size(); ++i) {
      intern_entry(pb::InternedData::kDebugAnnotationNamesFieldNumber, i + 1, kArgNames[i]);
    }
    track_descriptor(kRootTrack, title, std::nullopt, 0);
    for (std::size_t i = 0; i < timeline_.tiles().size(); ++i) {
      write_tile(i);
    }
    flush();
  }

 private:
  void write_tile(std::size_t index) {
    std::string row = timeline_.row_name(timeline_.tiles()[index]->physical_tile);
    std::uint64_t track = next_track_++;
    track_descriptor(track, row, kRootTrack, index);
    lanes_.clear();
    timeline_.for_each_sample(index,
                              [&](const CycleSample& sample, std::int64_t start, std::int64_t end) {
                                write_sample(sample, track, start, end);
                                lanes_.add(sample, start);
                              });
    lane_tracks_.clear();
    lanes_.place([&](const PlacedActivity& activity, std::size_t lane, bool first) {
      if (first) {
        lane_tracks_.push_back(next_track_++);
        track_descriptor(lane_tracks_.back(), ActivityLanes::lane_name(row, lane), track, lane);
      }
      write_activity(activity, lane_tracks_[lane]);
    });
  }

  void write_sample(const CycleSample& sample, std::uint64_t track, std::int64_t start,
                    std::int64_t end) {
    const ProfileStep& step = sample.step;
    std::string_view kind = kStepKinds.at(static_cast<std::size_t>(step.kind));
    std::string_view name = !step.kernel.empty()      ? std::string_view(step.kernel)
                            : !step.operation.empty() ? std::string_view(step.operation)
                                                      : kind;
    begin_event(track, name);
    string_arg(kOperation, step.operation);
    if (step.kernel.empty()) {
      string_arg(kKernel, step.kernel);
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
    for (const ProfileMetadata& entry : step.metadata) {
      string_arg(metadata_name(entry.name), entry.value);
    }
    event_packet(timeline_.nanoseconds(start));
    end_event(track, timeline_.nanoseconds(end));
  }

  void write_activity(const PlacedActivity& placed, std::uint64_t track) {
    const ProfileExchangeActivity& activity = *placed.activity;
    begin_event(track, kActivityKinds.at(static_cast<std::size_t>(activity.kind)));
    uint_arg(kFanout, activity.fanout);
    bool_arg(kPaired, activity.paired);
    uint_arg(kStartCycle, activity.start_cycle);
    uint_arg(kEndCycle, activity.end_cycle);
    uint_arg(kCycles, cycle_duration(activity.start_cycle, activity.end_cycle));
    uint_arg(kLocalIndex, placed.sample->step.local_index);
    event_packet(timeline_.nanoseconds(placed.start));
    end_event(track, timeline_.nanoseconds(placed.end));
  }

  // A track under `parent` (none for the root) at position `rank` among its siblings.
  void track_descriptor(std::uint64_t uuid, std::string_view name,
                        std::optional<std::uint64_t> parent, std::size_t rank) {
    using Track = pb::TrackDescriptor;
    body_.clear();
    body_.varint(Track::kUuidFieldNumber, uuid);
    body_.bytes(Track::kNameFieldNumber, name);
    if (parent) {
      body_.varint(Track::kParentUuidFieldNumber, *parent);
      // Lists of more than 2^31 tiles or activities do not fit in memory.
      body_.varint(Track::kSiblingOrderRankFieldNumber,
                   std::min<std::size_t>(rank, std::numeric_limits<std::int32_t>::max()));
    }
    body_.varint(Track::kChildOrderingFieldNumber, Track::EXPLICIT);
    body_.varint(Track::kSiblingMergeBehaviorFieldNumber, Track::SIBLING_MERGE_BEHAVIOR_NONE);
    packet(std::nullopt, pb::TracePacket::kTrackDescriptorFieldNumber);
  }

  void begin_event(std::uint64_t track, std::string_view name) {
    using Event = pb::TrackEvent;
    body_.clear();
    body_.varint(Event::kTypeFieldNumber, Event::TYPE_SLICE_BEGIN);
    body_.varint(Event::kTrackUuidFieldNumber, track);
    body_.varint(Event::kNameIidFieldNumber, event_name(name));
  }

  void end_event(std::uint64_t track, std::uint64_t timestamp) {
    using Event = pb::TrackEvent;
    body_.clear();
    body_.varint(Event::kTypeFieldNumber, Event::TYPE_SLICE_END);
    body_.varint(Event::kTrackUuidFieldNumber, track);
    event_packet(timestamp);
  }

  void event_packet(std::uint64_t timestamp) {
    packet(timestamp, pb::TracePacket::kTrackEventFieldNumber);
  }

  void uint_arg(std::uint64_t name, std::uint64_t value) {
    using Arg = pb::DebugAnnotation;
    annotation_header(FieldBuffer::varint_size(Arg::kNameIidFieldNumber, name) +
                      FieldBuffer::varint_size(Arg::kUintValueFieldNumber, value));
    body_.varint(Arg::kNameIidFieldNumber, name);
    body_.varint(Arg::kUintValueFieldNumber, value);
  }

  void bool_arg(std::uint64_t name, bool value) {
    using Arg = pb::DebugAnnotation;
    annotation_header(FieldBuffer::varint_size(Arg::kNameIidFieldNumber, name) +
                      FieldBuffer::varint_size(Arg::kBoolValueFieldNumber, 1));
    body_.varint(Arg::kNameIidFieldNumber, name);
    body_.boolean(Arg::kBoolValueFieldNumber, value);
  }

  void string_arg(std::uint64_t name, std::string_view value) {
    using Arg = pb::DebugAnnotation;
    annotation_header(
        FieldBuffer::varint_size(Arg::kNameIidFieldNumber, name) +
        FieldBuffer::length_delimited_size(Arg::kStringValueFieldNumber, value.size()));
    body_.varint(Arg::kNameIidFieldNumber, name);
    body_.bytes(Arg::kStringValueFieldNumber, value);
  }

  void annotation_header(std::size_t size) {
    body_.length_header(pb::TrackEvent::kDebugAnnotationsFieldNumber, size);
  }

  // The iid of an event name, interned in the next packet when it is new.
  std::uint64_t event_name(std::string_view name) { return intern(event_names_, name); }

  // The iid of the annotation name of a metadata entry, "metadata.NAME".
  std::uint64_t metadata_name(std::string_view name) { return intern(metadata_names_, name); }

  std::uint64_t intern(InternTable& table, std::string_view name) {
    if (auto found = table.iids.find(name); found != table.iids.end()) {
      return found->second;
    }
    std::uint64_t iid = table.first_iid + table.iids.size();
    table.iids.emplace(name, iid);
    std::string interned(table.prefix);
    interned += name;
    intern_entry(table.field, iid, interned);
    return iid;
  }

  // Adds an entry (iid and name) to the interned data of the next packet.
  void intern_entry(int field, std::uint64_t iid, std::string_view name) {
    using Entry = pb::EventName;
    static_assert(int{Entry::kIidFieldNumber} == int{pb::DebugAnnotationName::kIidFieldNumber} &&
                  int{Entry::kNameFieldNumber} == int{pb::DebugAnnotationName::kNameFieldNumber});
    interned_.length_header(
        field, FieldBuffer::varint_size(Entry::kIidFieldNumber, iid) +
                   FieldBuffer::length_delimited_size(Entry::kNameFieldNumber, name.size()));
    interned_.varint(Entry::kIidFieldNumber, iid);
    interned_.bytes(Entry::kNameFieldNumber, name);
  }

  // One packet: the timestamp if any, the sequence and its flags, the interned data gathered
  // since the last packet, and `body_` as field `field`.
  void packet(std::optional<std::uint64_t> timestamp, int field) {
    using Packet = pb::TracePacket;
    std::uint32_t flags = Packet::SEQ_NEEDS_INCREMENTAL_STATE;
    if (first_packet_) {
      flags |= Packet::SEQ_INCREMENTAL_STATE_CLEARED;
      first_packet_ = false;
    }
    std::size_t size =
        FieldBuffer::varint_size(Packet::kTrustedPacketSequenceIdFieldNumber, kSequence) +
        FieldBuffer::varint_size(Packet::kSequenceFlagsFieldNumber, flags) +
        FieldBuffer::length_delimited_size(field, body_.size());
    if (timestamp) {
      size += FieldBuffer::varint_size(Packet::kTimestampFieldNumber, *timestamp);
    }
    if (!interned_.empty()) {
      size +=
          FieldBuffer::length_delimited_size(Packet::kInternedDataFieldNumber, interned_.size());
    }
    out_.length_header(pb::Trace::kPacketFieldNumber, size);
    if (timestamp) {
      out_.varint(Packet::kTimestampFieldNumber, *timestamp);
    }
    out_.varint(Packet::kTrustedPacketSequenceIdFieldNumber, kSequence);
    out_.varint(Packet::kSequenceFlagsFieldNumber, flags);
    if (!interned_.empty()) {
      out_.message(Packet::kInternedDataFieldNumber, interned_);
      interned_.clear();
    }
    out_.message(field, body_);
    if (out_.size() >= kFlushSize) {
      flush();
    }
  }

  void flush() {
    output_.write(out_.data(), out_.size());
    out_.clear();
  }

  ByteSink& output_;
  const TraceTimeline& timeline_;
  FieldBuffer out_;       // packets not yet handed to the sink
  FieldBuffer body_;      // the track event or descriptor of the packet being made
  FieldBuffer interned_;  // interned data for the next packet
  InternTable event_names_{.field = pb::InternedData::kEventNamesFieldNumber};
  InternTable metadata_names_{.field = pb::InternedData::kDebugAnnotationNamesFieldNumber,
                              .first_iid = kFixedArgNames + 1,
                              .prefix = "metadata."};
  bool first_packet_ = true;
  std::uint64_t next_track_ = kRootTrack + 1;
  ActivityLanes lanes_;
  std::vector<std::uint64_t> lane_tracks_;
};

}  // namespace

void write_perfetto_trace(const ProfileReport& report, std::uint64_t clock_hz,
                          std::string_view title, ByteSink& output) {
  TraceTimeline timeline(report, clock_hz);
  PerfettoWriter writer(output, timeline);
  writer.write(title);
}

}  // namespace zorpkg
