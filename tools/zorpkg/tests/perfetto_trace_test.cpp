// trace in Perfetto's protobuf format: the written file is decoded by protoc against our schema,
// and its sequence, interning, tracks, their order, the nesting of slices, names, arguments and
// times are checked against the report, on a small report worked out by hand (a counter that
// wraps, overlapping exchange activities) and on the profiled sample.
#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>
#include <kj/io.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "perfetto_trace.pb.h"
#include "report_samples.hpp"
#include "tool.hpp"
#include "zor_package/supersteps.hpp"
#include "zor_package/trace.hpp"
#include "zor_samples/bulk_synchronous.hpp"

namespace zorpkg::e2e {
namespace {

using namespace zor_package;
using zor_package::tests::cycle_sample;
namespace pb = perfetto::protos;

using Value = std::variant<std::string, std::uint64_t, bool, double>;
using Args = std::map<std::string, Value>;

struct Slice {
  std::string name;
  std::uint64_t start = 0;  // nanoseconds
  std::uint64_t end = 0;
  Args args;
};

struct Track {
  pb::TrackDescriptor descriptor;
  std::vector<Slice> slices;
  std::size_t open = 0;  // slices begun and not yet ended
};

// A decoded trace: protoc's text and the tracks it describes, in the order of their descriptors.
struct DecodedTrace {
  std::string text;
  std::vector<Track> tracks;

  [[nodiscard]] const Track* find(const std::string& name) const {
    auto found = std::ranges::find_if(
        tracks, [&](const Track& track) { return track.descriptor.name() == name; });
    return found == tracks.end() ? nullptr : &*found;
  }

  // The names of the children of the track named `parent` (none: the roots), by rank.
  [[nodiscard]] std::vector<std::string> children(const std::optional<std::string>& parent) const {
    std::optional<std::uint64_t> parent_uuid;
    if (parent) {
      parent_uuid = find(*parent)->descriptor.uuid();
    }
    std::vector<const Track*> found;
    for (const Track& track : tracks) {
      const pb::TrackDescriptor& d = track.descriptor;
      if (d.has_parent_uuid() ? parent_uuid == d.parent_uuid() : !parent_uuid) {
        found.push_back(&track);
      }
    }
    std::ranges::stable_sort(found, {},
                             [](const Track* t) { return t->descriptor.sibling_order_rank(); });
    std::vector<std::string> names;
    for (const Track* track : found) {
      names.push_back(track->descriptor.name());
    }
    return names;
  }
};

std::string protoc_decode(const std::string& path) {
  TempDir dir;
  std::string command = std::string("'") + ZOR_PROTOC_EXECUTABLE + "' --proto_path='" +
                        ZORPKG_SCHEMA_DIR +
                        "' --decode=perfetto.protos.Trace perfetto_trace.proto < '" + path +
                        "' > '" + (dir / "out.txt") + "' 2> '" + (dir / "err.txt") + "'";
  if (std::system(command.c_str()) != 0) {
    ADD_FAILURE() << command << ":\n" << read_text(dir / "err.txt");
    return {};
  }
  return read_text(dir / "out.txt");
}

// What a packet sequence defines for its later packets.
struct Sequence {
  std::size_t packets = 0;
  std::optional<std::uint64_t> default_track;  // from trace_packet_defaults
  bool clock = false;                          // the clock snapshot has come
  std::uint64_t time = 0;                      // the last timestamp, rebuilt from the deltas
  std::map<std::uint64_t, std::string> event_names;
  std::map<std::uint64_t, std::string> arg_names;
  std::map<std::uint64_t, std::string> string_values;
  // Event names and text values written as they are.
  std::set<std::string> inline_names;
  std::set<std::string> inline_values;
};

// A text written as it is, which is only done on its first use in a sequence.
std::string inline_text(const std::string& text, std::set<std::string>& written) {
  EXPECT_TRUE(written.insert(text).second) << text << " not interned when repeated";
  return text;
}

// Takes the interned entries of a packet into its sequence; each iid is defined once.
void intern(const pb::InternedData& data, Sequence& sequence) {
  for (const pb::EventName& entry : data.event_names()) {
    EXPECT_TRUE(sequence.event_names.emplace(entry.iid(), entry.name()).second) << entry.iid();
  }
  for (const pb::DebugAnnotationName& entry : data.debug_annotation_names()) {
    EXPECT_TRUE(sequence.arg_names.emplace(entry.iid(), entry.name()).second) << entry.iid();
  }
  for (const pb::InternedString& entry : data.debug_annotation_string_values()) {
    EXPECT_TRUE(sequence.string_values.emplace(entry.iid(), entry.str()).second) << entry.iid();
  }
}

// Checks a sequence's clock snapshot: its own clock 64, incremental in nanoseconds, at 0 where
// BOOTTIME is at 0; and that its defaults came first.
void take_clock(const pb::ClockSnapshot& snapshot, Sequence& sequence) {
  EXPECT_TRUE(sequence.default_track.has_value()) << "a clock before the defaults";
  ASSERT_EQ(snapshot.clocks_size(), 2);
  EXPECT_EQ(snapshot.clocks(0).clock_id(), 64U);
  EXPECT_EQ(snapshot.clocks(0).timestamp(), 0U);
  EXPECT_TRUE(snapshot.clocks(0).is_incremental());
  EXPECT_EQ(snapshot.clocks(0).unit_multiplier_ns(), 1U);
  EXPECT_EQ(snapshot.clocks(1).clock_id(), 6U);
  EXPECT_EQ(snapshot.clocks(1).timestamp(), 0U);
  sequence.clock = true;
}

// Decodes the trace at `path` and checks on the way what every trace must satisfy, per packet
// sequence: the first packet clears the incremental state, the later ones need it; the defaults
// (clock 64 and the tile's track) come before the clock snapshot, and the snapshot before the
// first timestamp; interned names and values are defined once, before their use, and resolved
// within their own sequence, and a text is written as it is only on its first use; events without a
// track are on the default one. Tracks are described once, parents before children, every name
// unique, explicit order, no merging; on every track, events in time order and slices that follow
// one another (a sample's end never after the next one's begin). Times are rebuilt from the deltas.
DecodedTrace decode(const std::string& path) {
  DecodedTrace decoded{.text = protoc_decode(path)};
  pb::Trace trace;
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(decoded.text, &trace));
  std::map<std::uint32_t, Sequence> sequences;
  std::map<std::uint64_t, std::size_t> tracks;
  std::map<std::uint64_t, std::uint64_t> last_time;
  for (int i = 0; i < trace.packet_size(); ++i) {
    SCOPED_TRACE("packet " + std::to_string(i));
    const pb::TracePacket& packet = trace.packet(i);
    EXPECT_TRUE(packet.has_trusted_packet_sequence_id());
    Sequence& sequence = sequences[packet.trusted_packet_sequence_id()];
    EXPECT_EQ(packet.sequence_flags(), sequence.packets++ == 0 ? 3U : 2U);
    EXPECT_FALSE(packet.has_timestamp_clock_id());
    intern(packet.interned_data(), sequence);
    if (packet.has_trace_packet_defaults()) {
      const pb::TracePacketDefaults& defaults = packet.trace_packet_defaults();
      EXPECT_EQ(sequence.packets, 1U) << "defaults after the first packet";
      EXPECT_EQ(defaults.timestamp_clock_id(), 64U);
      sequence.default_track = defaults.track_event_defaults().track_uuid();
      continue;
    }
    if (packet.has_clock_snapshot()) {
      EXPECT_FALSE(sequence.clock) << "a second clock snapshot";
      take_clock(packet.clock_snapshot(), sequence);
      continue;
    }
    if (packet.has_track_descriptor()) {
      const pb::TrackDescriptor& d = packet.track_descriptor();
      EXPECT_FALSE(packet.has_timestamp());
      EXPECT_TRUE(!d.has_parent_uuid() || tracks.contains(d.parent_uuid()));
      EXPECT_EQ(d.child_ordering(), pb::TrackDescriptor::EXPLICIT);
      EXPECT_EQ(d.sibling_merge_behavior(), pb::TrackDescriptor::SIBLING_MERGE_BEHAVIOR_NONE);
      EXPECT_EQ(decoded.find(d.name()), nullptr) << "a second track named " << d.name();
      EXPECT_TRUE(tracks.emplace(d.uuid(), decoded.tracks.size()).second) << d.uuid();
      decoded.tracks.push_back({.descriptor = d});
      continue;
    }
    EXPECT_TRUE(packet.has_track_event());
    EXPECT_TRUE(sequence.clock) << "a timestamp before the clock snapshot";
    sequence.time += packet.timestamp();
    const pb::TrackEvent& event = packet.track_event();
    std::uint64_t uuid =
        event.has_track_uuid() ? event.track_uuid() : sequence.default_track.value_or(0);
    auto found = tracks.find(uuid);
    if (found == tracks.end()) {
      ADD_FAILURE() << "an event on an undescribed track " << uuid;
      continue;
    }
    Track& track = decoded.tracks[found->second];
    std::uint64_t time = sequence.time;
    EXPECT_GE(time, last_time[uuid]) << track.descriptor.name();
    last_time[uuid] = time;
    if (event.type() == pb::TrackEvent::TYPE_SLICE_BEGIN) {
      EXPECT_EQ(track.open, 0U) << "a slice begins inside another on " << track.descriptor.name();
      ++track.open;
      EXPECT_TRUE(event.has_name() || sequence.event_names.contains(event.name_iid()));
      Slice slice{.name = event.has_name() ? inline_text(event.name(), sequence.inline_names)
                                           : sequence.event_names[event.name_iid()],
                  .start = time};
      for (const pb::DebugAnnotation& arg : event.debug_annotations()) {
        EXPECT_TRUE(sequence.arg_names.contains(arg.name_iid()));
        if (arg.has_string_value_iid()) {
          EXPECT_TRUE(sequence.string_values.contains(arg.string_value_iid()));
        }
        Value value =
            arg.has_string_value() ? Value(inline_text(arg.string_value(), sequence.inline_values))
            : arg.has_string_value_iid() ? Value(sequence.string_values[arg.string_value_iid()])
            : arg.has_bool_value()       ? Value(arg.bool_value())
            : arg.has_double_value()     ? Value(arg.double_value())
                                         : Value(arg.uint_value());
        EXPECT_TRUE(slice.args.emplace(sequence.arg_names[arg.name_iid()], value).second);
      }
      track.slices.push_back(slice);
    } else {
      EXPECT_EQ(event.type(), pb::TrackEvent::TYPE_SLICE_END);
      EXPECT_EQ(track.open, 1U) << "an end without a begin on " << track.descriptor.name();
      track.open = 0;
      if (!track.slices.empty()) {
        track.slices.back().end = time;
      }
    }
  }
  for (const Track& track : decoded.tracks) {
    EXPECT_EQ(track.open, 0U) << track.descriptor.name();
  }
  return decoded;
}

// Tile 10: k1 (Compute, 100 to 400) with metadata, then a step without a kernel (Exchange, 400
// to 450) with three activities, two of them overlapping.
// Tile 2: k1 (Compute, 0xffffff00 to 0x100: the counter wraps, 512 cycles), then a step with
// neither kernel nor operation (Idle, 0x100 to 0x164: 100 cycles).
// At 1000 Hz a cycle lasts a millisecond.
ProfileReport hand_report() {
  ProfileReport report{.clock_hz = 1000};
  TileProfile tile10{.physical_tile = 10};
  tile10.samples.push_back(cycle_sample(StepKind::Compute, "k1", "a", 100, 400));
  tile10.samples.back().step.metadata = {{"vertices", "64"}};
  tile10.samples.push_back(cycle_sample(StepKind::Exchange, "", "b", 400, 450));
  ProfileStep& exchange = tile10.samples.back().step;
  exchange.local_index = 1;
  exchange.phase = 2;
  exchange.epoch = 3;
  exchange.exchange_event_cycles = 7;
  exchange.exchange_activities = zor_package::tests::overlapping_activities();
  TileProfile tile2{.physical_tile = 2};
  tile2.samples.push_back(cycle_sample(StepKind::Compute, "k1", "a", 0xffffff00, 0x100));
  tile2.samples.push_back(cycle_sample(StepKind::Idle, "", "", 0x100, 0x164));
  report.tiles = {tile10, tile2};
  return report;
}

constexpr std::uint64_t kMs = 1'000'000;

TEST(PerfettoTrace, TracksTimesNamesAndArgumentsOfTheHandComputedReport) {
  TempDir dir;
  write_bytes(dir / "r.zprof", report_bytes(hand_report()));
  ToolRun run = zorpkg({"trace", dir / "r.zprof", "-o", dir / "r.pftrace"});
  ASSERT_EQ(run.status, 0) << run.err;
  DecodedTrace trace = decode(dir / "r.pftrace");

  std::string root = "cycle profile " + (dir / "r.zprof");
  EXPECT_EQ(trace.children(std::nullopt), std::vector<std::string>{root});
  EXPECT_EQ(trace.children(root), (std::vector<std::string>{"tile 0002", "tile 0010"}));
  EXPECT_EQ(trace.children("tile 0002"), std::vector<std::string>{});
  EXPECT_EQ(trace.children("tile 0010"),
            (std::vector<std::string>{"tile 0010 exchange", "tile 0010 exchange 2"}));

  // Tile 2 comes first and sets the time line: its counter starts 256 cycles below the wrap, so
  // tile 10's first value, 100, lies 356 cycles later. Activities start at their step's start.
  std::vector<
      std::pair<std::string, std::vector<std::tuple<std::string, std::uint64_t, std::uint64_t>>>>
      expected{
          {"tile 0002", {{"k1", 0, 512 * kMs}, {"Idle", 512 * kMs, 612 * kMs}}},
          {"tile 0010", {{"k1", 356 * kMs, 656 * kMs}, {"b", 656 * kMs, 706 * kMs}}},
          {"tile 0010 exchange",
           {{"Send", 661 * kMs, 676 * kMs}, {"PartnerBusy", 686 * kMs, 696 * kMs}}},
          {"tile 0010 exchange 2", {{"Receive", 666 * kMs, 686 * kMs}}},
      };
  for (const auto& [name, slices] : expected) {
    SCOPED_TRACE(name);
    const Track* track = trace.find(name);
    ASSERT_NE(track, nullptr);
    ASSERT_EQ(track->slices.size(), slices.size());
    for (std::size_t i = 0; i < slices.size(); ++i) {
      EXPECT_EQ(track->slices[i].name, std::get<0>(slices[i]));
      EXPECT_EQ(track->slices[i].start, std::get<1>(slices[i]));
      EXPECT_EQ(track->slices[i].end, std::get<2>(slices[i]));
    }
  }

  using U = std::uint64_t;
  EXPECT_EQ(trace.find("tile 0002")->slices[0].args, (Args{{"operation", "a"},
                                                           {"kind", "Compute"},
                                                           {"local_index", U{0}},
                                                           {"phase", U{0}},
                                                           {"epoch", U{0}},
                                                           {"start_cycle", U{0xffffff00}},
                                                           {"end_cycle", U{0x100}},
                                                           {"cycles", U{512}}}));
  EXPECT_EQ(trace.find("tile 0010")->slices[0].args.at("metadata.vertices"), Value("64"));
  EXPECT_EQ(trace.find("tile 0010")->slices[1].args, (Args{{"operation", "b"},
                                                           {"kernel", ""},
                                                           {"kind", "Exchange"},
                                                           {"local_index", U{1}},
                                                           {"phase", U{2}},
                                                           {"epoch", U{3}},
                                                           {"start_cycle", U{400}},
                                                           {"end_cycle", U{450}},
                                                           {"cycles", U{50}},
                                                           {"exchange_event_cycles", U{7}}}));
  EXPECT_EQ(trace.find("tile 0010 exchange 2")->slices[0].args, (Args{{"fanout", U{2}},
                                                                      {"paired", true},
                                                                      {"start_cycle", U{10}},
                                                                      {"end_cycle", U{30}},
                                                                      {"cycles", U{20}},
                                                                      {"local_index", U{1}}}));
  EXPECT_EQ(trace.find("tile 0010 exchange")->slices[1].args.at("paired"), Value(false));

  ToolRun given = zorpkg({"trace", dir / "r.zprof", "--clock", "2000", "-o", dir / "c.pftrace"});
  ASSERT_EQ(given.status, 0) << given.err;
  EXPECT_EQ(decode(dir / "c.pftrace").find("tile 0002")->slices[0].end, 256 * kMs);
}

// A name is written as it is on its first use in a tile's sequence and interned on its second:
// a kernel that runs once on the tile costs no interned entry.
TEST(PerfettoTrace, NamesAreInternedFromTheirSecondUseOn) {
  TempDir dir;
  ProfileReport report{.clock_hz = 1000};
  TileProfile tile{.physical_tile = 4};
  tile.samples = {cycle_sample(StepKind::Compute, "once", "", 0, 10),
                  cycle_sample(StepKind::Compute, "twice", "", 10, 20),
                  cycle_sample(StepKind::Compute, "twice", "", 20, 30)};
  report.tiles = {tile};
  write_bytes(dir / "i.zprof", report_bytes(report));
  ToolRun run = zorpkg({"trace", dir / "i.zprof", "-o", dir / "i.pftrace"});
  ASSERT_EQ(run.status, 0) << run.err;
  DecodedTrace decoded = decode(dir / "i.pftrace");
  std::vector<std::string> slices;
  for (const Slice& slice : decoded.find("tile 0004")->slices) {
    slices.push_back(slice.name);
  }
  EXPECT_EQ(slices, (std::vector<std::string>{"once", "twice", "twice"}));
  pb::Trace trace;
  ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(decoded.text, &trace));
  std::vector<std::string> written;
  std::vector<std::string> interned;
  for (const pb::TracePacket& packet : trace.packet()) {
    for (const pb::EventName& entry : packet.interned_data().event_names()) {
      interned.push_back(entry.name());
    }
    if (packet.has_track_event() && packet.track_event().has_name()) {
      written.push_back(packet.track_event().name());
    }
  }
  EXPECT_EQ(written, (std::vector<std::string>{"once", "twice"}));
  EXPECT_EQ(interned, (std::vector<std::string>{"twice"}));
}

TEST(PerfettoTrace, TheProfiledSampleSlicesFollowTheReport) {
  TempDir dir;
  ASSERT_NO_FATAL_FAILURE(write_profiled_report(dir, dir / "r.zprof"));
  auto report = ProfileReport::read(read_bytes(dir / "r.zprof"));
  ASSERT_TRUE(report.has_value()) << report.error();
  ToolRun run = zorpkg({"trace", dir / "r.zprof", "-o", dir / "r.pftrace"});
  ASSERT_EQ(run.status, 0) << run.err;
  DecodedTrace trace = decode(dir / "r.pftrace");

  // The supersteps' track, then a track per tile in tile order, each with two lanes of
  // activities, since its first step sends and receives at once.
  std::vector<std::string> tiles = trace.children("cycle profile " + (dir / "r.zprof"));
  ASSERT_FALSE(tiles.empty());
  EXPECT_EQ(tiles.front(), "supersteps");
  tiles.erase(tiles.begin());
  ASSERT_EQ(tiles.size(), report->tiles.size());
  std::uint64_t earliest = UINT64_MAX;
  for (std::size_t t = 0; t < tiles.size(); ++t) {
    const TileProfile& tile = report->tiles[t];
    SCOPED_TRACE(tiles[t]);
    EXPECT_EQ(tiles[t], "tile " + std::string(3, '0') + std::to_string(tile.physical_tile));
    EXPECT_EQ(trace.children(tiles[t]).size(), 2U);
    const std::vector<Slice>& slices = trace.find(tiles[t])->slices;
    ASSERT_EQ(slices.size(), tile.samples.size());
    for (std::size_t i = 0; i < slices.size(); ++i) {
      const CycleSample& sample = tile.samples[i];
      std::uint32_t cycles = sample.end_cycle - sample.start_cycle;
      EXPECT_EQ(slices[i].name, sample.step.kernel);
      EXPECT_EQ(slices[i].args.at("operation"), Value(sample.step.operation));
      EXPECT_EQ(slices[i].args.at("phase"), Value(std::uint64_t{sample.step.phase}));
      EXPECT_EQ(slices[i].args.at("epoch"), Value(std::uint64_t{sample.step.epoch}));
      EXPECT_EQ(slices[i].args.at("start_cycle"), Value(std::uint64_t{sample.start_cycle}));
      EXPECT_EQ(slices[i].args.at("end_cycle"), Value(std::uint64_t{sample.end_cycle}));
      EXPECT_EQ(slices[i].args.at("cycles"), Value(std::uint64_t{cycles}));
      // Rounded down on both ends, a duration is within a nanosecond of the exact one.
      double exact = cycles * 1e9 / 1.5e9;
      EXPECT_NEAR(static_cast<double>(slices[i].end - slices[i].start), exact, 1.0);
      if (i > 0 && sample.start_cycle == tile.samples[i - 1].end_cycle) {
        EXPECT_EQ(slices[i].start, slices[i - 1].end);
      }
      earliest = std::min(earliest, slices[i].start);
    }
  }
  EXPECT_EQ(earliest, 0U);

  // The format follows the name, or --format; .gz compresses any of them.
  std::string plain = read_text(dir / "r.pftrace");
  const std::string json_head = "{\"traceEvents\":[";
  const std::string speedscope_head =
      "{\"$schema\":\"https://www.speedscope.app/file-format-schema.json\"";
  struct Case {
    std::vector<std::string> args;
    std::string file;
    std::string head;  // empty: the Perfetto trace's bytes
  };
  for (const Case& c : std::vector<Case>{
           {{"-o", dir / "r.pftrace.gz"}, dir / "r.pftrace.gz", ""},
           {{"--format", "perfetto", "-o", dir / "r.bin"}, dir / "r.bin", ""},
           {{"--format", "json", "-o", dir / "j.pftrace"}, dir / "j.pftrace", json_head},
           {{"-o", dir / "r.json"}, dir / "r.json", json_head},
           {{"-o", dir / "r.speedscope.json"}, dir / "r.speedscope.json", speedscope_head},
           {{"-o", dir / "r.speedscope.json.gz"}, dir / "r.speedscope.json.gz", speedscope_head},
           {{"--format", "speedscope", "-o", dir / "s.json"}, dir / "s.json", speedscope_head},
       }) {
    SCOPED_TRACE(c.file);
    std::vector<std::string> args{"trace", dir / "r.zprof"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ToolRun written = zorpkg(args);
    ASSERT_EQ(written.status, 0) << written.err;
    std::string bytes = c.file.ends_with(".gz") ? gunzip(c.file) : read_text(c.file);
    if (c.head.empty()) {
      EXPECT_EQ(bytes, plain);
    } else {
      EXPECT_TRUE(bytes.starts_with(c.head)) << bytes.substr(0, 40);
    }
  }
  ToolRun standard_output = zorpkg({"trace", dir / "r.zprof", "--format", "perfetto", "-o", "-"});
  ASSERT_EQ(standard_output.status, 0) << standard_output.err;
  EXPECT_EQ(standard_output.out, plain);
  EXPECT_EQ(zorpkg({"trace", dir / "r.zprof", "--format", "xml", "-o", "-"}).status, 2);
}

// The slices of every row by row name, each as name, start and end in nanoseconds: from a
// decoded Perfetto trace, and from a JSON trace (whose microseconds with three decimals are
// whole nanoseconds).
using Rows =
    std::map<std::string, std::vector<std::tuple<std::string, std::uint64_t, std::uint64_t>>>;

Rows rows_of(const DecodedTrace& trace) {
  Rows rows;
  for (const Track& track : trace.tracks) {
    if (!track.descriptor.has_parent_uuid()) {
      continue;
    }
    auto& row = rows[track.descriptor.name()];
    for (const Slice& slice : track.slices) {
      row.emplace_back(slice.name, slice.start, slice.end);
    }
  }
  return rows;
}

Rows json_rows(const std::string& path) {
  nlohmann::json trace = nlohmann::json::parse(read_text(path));
  std::map<int, std::string> names;
  for (const nlohmann::json& event : trace["traceEvents"]) {
    if (event["ph"] == "M" && event["name"] == "thread_name") {
      names[event["tid"]] = event["args"]["name"];
    }
  }
  Rows rows;
  for (const auto& [tid, name] : names) {
    rows[name];
  }
  for (const nlohmann::json& event : trace["traceEvents"]) {
    if (event["ph"] == "X") {
      double start = event["ts"].get<double>();
      double end = start + event["dur"].get<double>();
      rows[names[event["tid"]]].emplace_back(event["name"],
                                             static_cast<std::uint64_t>(std::llround(start * 1000)),
                                             static_cast<std::uint64_t>(std::llround(end * 1000)));
    }
  }
  for (auto& [name, row] : rows) {
    std::ranges::stable_sort(row, {}, [](const auto& slice) { return std::get<1>(slice); });
  }
  return rows;
}

// The same from a speedscope file, whose profiles are the rows and whose frames are one per name:
// each profile must open and close its events in turn (an event closed before the next opens, never
// nested), in the order of time, from 0 to its end.
Rows speedscope_rows(const std::string& path) {
  nlohmann::json file = nlohmann::json::parse(read_text(path));
  const nlohmann::json& frames = file["shared"]["frames"];
  auto nanoseconds = [](const nlohmann::json& at) {
    return static_cast<std::uint64_t>(std::llround(at.get<double>() * 1000));
  };
  std::set<std::string> names;
  for (const nlohmann::json& frame : frames) {
    EXPECT_TRUE(names.insert(frame["name"].get<std::string>()).second) << "two frames " << frame;
  }
  Rows rows;
  for (const nlohmann::json& profile : file["profiles"]) {
    std::string name = profile["name"];
    SCOPED_TRACE(name);
    EXPECT_EQ(profile["type"], "evented");
    EXPECT_EQ(profile["unit"], "microseconds");
    EXPECT_EQ(profile["startValue"], 0);
    auto& row = rows[name];
    const nlohmann::json& events = profile["events"];
    EXPECT_EQ(events.size() % 2, 0U);
    double last = 0;
    for (std::size_t i = 0; i + 1 < events.size(); i += 2) {
      const nlohmann::json& open = events[i];
      const nlohmann::json& close = events[i + 1];
      EXPECT_EQ(open["type"], "O");
      EXPECT_EQ(close["type"], "C");
      EXPECT_EQ(open["frame"], close["frame"]);
      EXPECT_LE(last, open["at"].get<double>());
      EXPECT_LE(open["at"].get<double>(), close["at"].get<double>());
      last = close["at"].get<double>();
      row.emplace_back(frames.at(open["frame"].get<std::size_t>())["name"], nanoseconds(open["at"]),
                       nanoseconds(close["at"]));
    }
    EXPECT_EQ(profile["endValue"].get<double>(), last);
  }
  return rows;
}

// Writes the report at `report` in every format with `options`; each must succeed, and the
// speedscope file must show the JSON trace's rows and times.
std::pair<Rows, Rows> both_formats(const TempDir& dir, const std::string& report,
                                   const std::vector<std::string>& options) {
  std::pair<Rows, Rows> rows;
  for (const char* name : {"t.pftrace", "t.json", "t.speedscope.json"}) {
    std::vector<std::string> args{"trace", report, "-o", dir / name};
    args.insert(args.end(), options.begin(), options.end());
    ToolRun run = zorpkg(args);
    EXPECT_EQ(run.status, 0) << run.err;
  }
  rows.first = rows_of(decode(dir / "t.pftrace"));
  rows.second = json_rows(dir / "t.json");
  EXPECT_EQ(speedscope_rows(dir / "t.speedscope.json"), rows.second);
  return rows;
}

// The names of each row's slices, in order.
std::map<std::string, std::vector<std::string>> slice_names(const Rows& rows) {
  std::map<std::string, std::vector<std::string>> names;
  for (const auto& [row, slices] : rows) {
    for (const auto& slice : slices) {
      names[row].push_back(std::get<0>(slice));
    }
  }
  return names;
}

TEST(PerfettoTrace, TimesRebuiltFromTheDeltasAreTheJsonTracesTimes) {
  TempDir dir;
  write_bytes(dir / "h.zprof", report_bytes(hand_report()));
  ASSERT_NO_FATAL_FAILURE(write_profiled_report(dir, dir / "s.zprof"));
  for (const char* report : {"h.zprof", "s.zprof"}) {
    SCOPED_TRACE(report);
    auto [perfetto, json] = both_formats(dir, dir / report, {});
    EXPECT_FALSE(perfetto.empty());
    EXPECT_EQ(perfetto, json);
  }
}

// Selections of the hand-made report (at 1000 Hz a cycle lasts 1000 us):
//   tile 0002: k1 0-512 ms, Idle 512-612 ms (612 cycles);
//   tile 0010: k1 356-656 ms, b 656-706 ms with activities from 661 to 696 ms (350 cycles);
// and of a report of two tiles of 200 cycles each, tile 7 first in it:
//   tile 0007: p 0-100 ms, zero 100-100 ms, q 100-200 ms;
//   tile 0003: r 0-150 ms, s 150-200 ms.
TEST(PerfettoTrace, SelectionsOfTilesTimesKernelsAndSlowestTiles) {
  TempDir dir;
  write_bytes(dir / "h.zprof", report_bytes(hand_report()));
  ProfileReport even{.clock_hz = 1000};
  TileProfile tile7{.physical_tile = 7};
  tile7.samples = {cycle_sample(StepKind::Compute, "p", "", 0, 100),
                   cycle_sample(StepKind::Compute, "zero", "", 100, 100),
                   cycle_sample(StepKind::Compute, "q", "", 100, 200)};
  TileProfile tile3{.physical_tile = 3};
  tile3.samples = {cycle_sample(StepKind::Compute, "r", "", 0, 150),
                   cycle_sample(StepKind::Compute, "s", "", 150, 200)};
  even.tiles = {tile7, tile3};
  write_bytes(dir / "e.zprof", report_bytes(even));
  struct Case {
    std::vector<std::string> options;
    // Row name and the names of its slices.
    std::map<std::string, std::vector<std::string>> rows;
    std::string report = "h.zprof";
  };
  for (const Case& c : std::vector<Case>{
           {{"--tiles", "10"},
            {{"tile 0010", {"k1", "b"}},
             {"tile 0010 exchange", {"Send", "PartnerBusy"}},
             {"tile 0010 exchange 2", {"Receive"}}}},
           {{"--tiles", "0-5"}, {{"tile 0002", {"k1", "Idle"}}}},
           {{"--tiles", "2,7-9,11"}, {{"tile 0002", {"k1", "Idle"}}}},
           // Both samples that cross an edge are kept whole; b starts at the end of the window.
           {{"--from", "600000", "--to", "656000"},
            {{"tile 0002", {"Idle"}}, {"tile 0010", {"k1"}}}},
           // A sample that ends where the window starts is not in it.
           {{"--from", "512000"},
            {{"tile 0002", {"Idle"}},
             {"tile 0010", {"k1", "b"}},
             {"tile 0010 exchange", {"Send", "PartnerBusy"}},
             {"tile 0010 exchange 2", {"Receive"}}}},
           {{"--to", "356000.5"}, {{"tile 0002", {"k1"}}, {"tile 0010", {"k1"}}}},
           {{"--kernel", "^k1$"}, {{"tile 0002", {"k1"}}, {"tile 0010", {"k1"}}}},
           // The pattern is searched in the name: "1" is found in "k1".
           {{"--kernel", "1"}, {{"tile 0002", {"k1"}}, {"tile 0010", {"k1"}}}},
           {{"--kernel", "^$"},
            {{"tile 0002", {"Idle"}},
             {"tile 0010", {"b"}},
             {"tile 0010 exchange", {"Send", "PartnerBusy"}},
             {"tile 0010 exchange 2", {"Receive"}}}},
           {{"--slowest", "1"}, {{"tile 0002", {"k1", "Idle"}}}},
           {{"--slowest", "1", "--tiles", "3-10"},
            {{"tile 0010", {"k1", "b"}},
             {"tile 0010 exchange", {"Send", "PartnerBusy"}},
             {"tile 0010 exchange 2", {"Receive"}}}},
           // Of the k1 samples from 600 ms on, only tile 10's is left.
           {{"--slowest", "1", "--kernel", "k1", "--from", "600000"}, {{"tile 0010", {"k1"}}}},
           // A sample of no length that lies at the start of the window is in it.
           {{"--from", "100000"},
            {{"tile 0003", {"r", "s"}}, {"tile 0007", {"zero", "q"}}},
            "e.zprof"},
           // Of tiles as slow as each other, the lower tile number goes first.
           {{"--slowest", "1"}, {{"tile 0003", {"r", "s"}}}, "e.zprof"},
       }) {
    SCOPED_TRACE(c.report + " " + ::testing::PrintToString(c.options));
    auto [perfetto, json] = both_formats(dir, dir / c.report, c.options);
    EXPECT_EQ(perfetto, json);
    EXPECT_EQ(slice_names(perfetto), c.rows);
  }
  // Times stay those of the whole trace.
  auto [whole, unused] = both_formats(dir, dir / "h.zprof", {});
  auto [window, unused2] = both_formats(dir, dir / "h.zprof", {"--from", "600000"});
  EXPECT_EQ(window.at("tile 0010"), whole.at("tile 0010"));
  EXPECT_EQ(window.at("tile 0002").front(), whole.at("tile 0002").back());
}

// A tile's samples one after another from counter value `start`, each a kind, a kernel and its
// cycles; a Synchronization sample has no kernel, and is named after its kind.
struct Piece {
  StepKind kind;
  const char* kernel;
  std::uint32_t cycles;
};

TileProfile run_of(std::uint32_t tile, std::uint32_t start, const std::vector<Piece>& pieces) {
  TileProfile profile{.physical_tile = tile};
  for (const Piece& piece : pieces) {
    profile.samples.push_back(
        cycle_sample(piece.kind, piece.kernel, "", start, start + piece.cycles));
    start += piece.cycles;
  }
  return profile;
}

constexpr std::uint32_t kRunStart = 0xfffffe00;

// Two tiles of a bulk-synchronous run at 1000 Hz (a cycle lasts a millisecond), tile 3 first in
// the report:
//   tile 1 from counter 0xfffffe00 (it wraps): a 300, sync 100 | x 50, b 350, sync 50 | t 10
//   tile 3 from `offset` cycles later:          a 350, sync 50  | x 50, b 150, sync 250
// Superstep 0: tile 3 straggles (350 cycles of work against 300); superstep 1: tile 1 (400
// against 200). Both leave their first barrier 400 cycles after they start and their second 450
// cycles later. Tile 1 straggles by more (200 cycles against 50): it is the first straggler.
ProfileReport superstep_report(std::uint32_t offset = 600) {
  using enum StepKind;
  ProfileReport report{.clock_hz = 1000};
  report.tiles = {run_of(3, kRunStart + offset,
                         {{Compute, "a", 350},
                          {Synchronization, "", 50},
                          {Exchange, "x", 50},
                          {Compute, "b", 150},
                          {Synchronization, "", 250}}),
                  run_of(1, kRunStart,
                         {{Compute, "a", 300},
                          {Synchronization, "", 100},
                          {Exchange, "x", 50},
                          {Compute, "b", 350},
                          {Synchronization, "", 50},
                          {Compute, "t", 10}})};
  return report;
}

// Its rows on the counters' time line: tile 3 starts 600 ms after tile 1, so that its superstep 0
// (600 to 1000 ms) overlaps tile 1's superstep 1 (400 to 850 ms), which comes first by start.
// Aligned, tile 3 starts with tile 1 and the supersteps follow one another on one row.
const Rows kTile1{{"tile 0001",
                   {{"a", 0, 300 * kMs},
                    {"Synchronization", 300 * kMs, 400 * kMs},
                    {"x", 400 * kMs, 450 * kMs},
                    {"b", 450 * kMs, 800 * kMs},
                    {"Synchronization", 800 * kMs, 850 * kMs},
                    {"t", 850 * kMs, 860 * kMs}}}};

Rows counter_rows() {
  Rows rows = kTile1;
  rows["supersteps"] = {{"superstep 1", 400 * kMs, 850 * kMs}};
  rows["supersteps 2"] = {{"superstep 0", 600 * kMs, 1000 * kMs}};
  rows["tile 0003"] = {{"a", 600 * kMs, 950 * kMs},
                       {"Synchronization", 950 * kMs, 1000 * kMs},
                       {"x", 1000 * kMs, 1050 * kMs},
                       {"b", 1050 * kMs, 1200 * kMs},
                       {"Synchronization", 1200 * kMs, 1450 * kMs}};
  return rows;
}

Rows aligned_rows() {
  Rows rows = kTile1;
  rows["supersteps"] = {{"superstep 0", 0, 400 * kMs}, {"superstep 1", 400 * kMs, 850 * kMs}};
  rows["tile 0003"] = {{"a", 0, 350 * kMs},
                       {"Synchronization", 350 * kMs, 400 * kMs},
                       {"x", 400 * kMs, 450 * kMs},
                       {"b", 450 * kMs, 600 * kMs},
                       {"Synchronization", 600 * kMs, 850 * kMs}};
  return rows;
}

TEST(PerfettoTrace, TheSuperstepTrackOfAHandMadeRun) {
  TempDir dir;
  write_bytes(dir / "s.zprof", report_bytes(superstep_report()));
  struct Case {
    std::vector<std::string> options;
    Rows rows;
  };
  for (const Case& c : std::vector<Case>{{{}, counter_rows()},
                                         {{"--align", "counters"}, counter_rows()},
                                         {{"--align", "sync"}, aligned_rows()}}) {
    SCOPED_TRACE(::testing::PrintToString(c.options));
    auto [perfetto, json] = both_formats(dir, dir / "s.zprof", c.options);
    EXPECT_EQ(perfetto, c.rows);
    EXPECT_EQ(json, c.rows);
  }

  // The supersteps' tracks come first, and their slices carry the superstep's figures.
  ASSERT_EQ(zorpkg({"trace", dir / "s.zprof", "-o", dir / "s.pftrace"}).status, 0);
  DecodedTrace trace = decode(dir / "s.pftrace");
  EXPECT_EQ(trace.children("cycle profile " + (dir / "s.zprof")),
            (std::vector<std::string>{"supersteps", "supersteps 2", "tile 0001", "tile 0003"}));
  using U = std::uint64_t;
  const Args first{{"superstep", U{0}},  {"straggler_tile", U{3}},    {"max_work", U{350}},
                   {"mean_work", 325.0}, {"imbalance_cycles", U{50}}, {"load_balance", 325.0 / 350},
                   {"length", U{400}}};
  const Args second{{"superstep", U{1}},  {"straggler_tile", U{1}},     {"max_work", U{400}},
                    {"mean_work", 300.0}, {"imbalance_cycles", U{200}}, {"load_balance", 0.75},
                    {"length", U{450}}};
  EXPECT_EQ(trace.find("supersteps 2")->slices.at(0).args, first);
  EXPECT_EQ(trace.find("supersteps")->slices.at(0).args, second);

  ASSERT_EQ(zorpkg({"trace", dir / "s.zprof", "-o", dir / "s.json"}).status, 0);
  nlohmann::json document = nlohmann::json::parse(read_text(dir / "s.json"));
  std::vector<std::string> row_order;
  std::vector<nlohmann::json> superstep_args;
  for (const nlohmann::json& event : document["traceEvents"]) {
    if (event["name"] == "thread_name") {
      row_order.push_back(event["args"]["name"]);
    } else if (event["name"] == "thread_sort_index") {
      EXPECT_EQ(event["args"]["sort_index"], event["tid"]);
    } else if (event.value("cat", "") == "superstep") {
      superstep_args.push_back(event["args"]);
    }
  }
  EXPECT_EQ(row_order,
            (std::vector<std::string>{"supersteps", "supersteps 2", "tile 0001", "tile 0003"}));
  ASSERT_EQ(superstep_args.size(), 2U);
  EXPECT_EQ(superstep_args[0], nlohmann::json({{"superstep", 1},
                                               {"straggler_tile", 1},
                                               {"max_work", 400},
                                               {"mean_work", 300},
                                               {"imbalance_cycles", 200},
                                               {"load_balance", 0.75},
                                               {"length", 450}}));
  EXPECT_EQ(superstep_args[1]["straggler_tile"], 3);
  EXPECT_EQ(superstep_args[1]["load_balance"].get<double>(), 325.0 / 350);
}

// Where each tile's superstep k lies on its track: from the start of its first slice in it to
// the end of its k-th Synchronization slice.
std::vector<std::pair<std::uint64_t, std::uint64_t>> superstep_spans(const Track& tile) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
  bool first = true;
  std::uint64_t start = 0;
  for (const Slice& slice : tile.slices) {
    if (first) {
      start = slice.start;
      first = false;
    }
    if (slice.args.at("kind") == Value("Synchronization")) {
      spans.emplace_back(start, slice.end);
      first = true;
    }
  }
  return spans;
}

TEST(PerfettoTrace, TheSuperstepTrackOfAGeneratedBulkSynchronousRun) {
  TempDir dir;
  samples::BulkSynchronousRun run =
      samples::bulk_synchronous_run({.tiles = 6, .supersteps = 8, .seed = 7});
  auto analysis = analyse_supersteps(run.report);
  ASSERT_TRUE(analysis.has_value()) << analysis.error();
  ASSERT_EQ(analysis->count, 8U);
  write_bytes(dir / "g.zprof", report_bytes(run.report));
  for (const char* align : {"counters", "sync"}) {
    SCOPED_TRACE(align);
    auto [perfetto, json] = both_formats(dir, dir / "g.zprof", {"--align", align});
    EXPECT_EQ(perfetto, json);
    DecodedTrace trace = decode(dir / "t.pftrace");
    std::map<std::uint64_t, const Slice*> supersteps;
    std::uint64_t earliest = UINT64_MAX;
    std::set<std::uint64_t> first_barrier_ends;
    for (const Track& track : trace.tracks) {
      const std::string& name = track.descriptor.name();
      for (const Slice& slice : track.slices) {
        if (name.starts_with("supersteps")) {
          supersteps[std::get<std::uint64_t>(slice.args.at("superstep"))] = &slice;
        } else if (name.starts_with("tile")) {
          earliest = std::min(earliest, slice.start);
        }
      }
      if (name.starts_with("tile") && name.find("exchange") == std::string::npos) {
        first_barrier_ends.insert(superstep_spans(track).at(0).second);
      }
    }
    EXPECT_EQ(earliest, 0U);
    if (std::string_view(align) == "sync") {
      EXPECT_EQ(first_barrier_ends.size(), 1U) << "tiles leave their first barrier apart";
    } else {
      EXPECT_GT(first_barrier_ends.size(), 1U) << "the generated tiles' counters agree";
    }
    ASSERT_EQ(supersteps.size(), analysis->count);
    for (const SuperstepFigures& figures : analysis->by_superstep) {
      SCOPED_TRACE("superstep " + std::to_string(figures.superstep));
      const Slice& slice = *supersteps.at(figures.superstep);
      EXPECT_EQ(slice.name, "superstep " + std::to_string(figures.superstep));
      EXPECT_EQ(figures.straggler_tile, run.planted.at(figures.superstep).tile);
      EXPECT_EQ(slice.args, (Args{{"superstep", figures.superstep},
                                  {"straggler_tile", std::uint64_t{figures.straggler_tile}},
                                  {"max_work", figures.max_work},
                                  {"mean_work", figures.mean_work},
                                  {"imbalance_cycles", figures.imbalance_cycles},
                                  {"load_balance", figures.load_balance},
                                  {"length", figures.length}}));
      const Track* straggler = trace.find("tile 000" + std::to_string(figures.straggler_tile));
      ASSERT_NE(straggler, nullptr);
      EXPECT_EQ(std::make_pair(slice.start, slice.end),
                superstep_spans(*straggler).at(figures.superstep));
    }
  }
}

TEST(PerfettoTrace, AlignmentKeepsTheDefaultAndTilesWithoutABarrier) {
  TempDir dir;
  // The default is the counters' time line byte for byte, and so is aligning a run whose tiles
  // leave their first barrier at the same counter value.
  write_bytes(dir / "s.zprof", report_bytes(superstep_report()));
  write_bytes(dir / "a.zprof", report_bytes(superstep_report(0)));
  for (const char* name : {"t.pftrace", "t.json"}) {
    SCOPED_TRACE(name);
    auto bytes = [&](const std::string& report, std::vector<std::string> options) {
      std::vector<std::string> args{
          "trace", report,     "-o",
          "-",     "--format", std::string(name).ends_with("json") ? "json" : "perfetto"};
      args.insert(args.end(), options.begin(), options.end());
      ToolRun run = zorpkg(args);
      EXPECT_EQ(run.status, 0) << run.err;
      return run.out;
    };
    EXPECT_EQ(bytes(dir / "s.zprof", {"--align", "counters"}), bytes(dir / "s.zprof", {}));
    EXPECT_EQ(bytes(dir / "a.zprof", {"--align", "sync"}), bytes(dir / "a.zprof", {}));
    EXPECT_NE(bytes(dir / "s.zprof", {"--align", "sync"}), bytes(dir / "s.zprof", {}));
  }

  // A tile without a Synchronization sample keeps its place; with it the report has no
  // supersteps, and no supersteps' row.
  ProfileReport report = superstep_report();
  report.tiles.push_back(run_of(5, kRunStart + 100, {{StepKind::Compute, "c", 100}}));
  write_bytes(dir / "n.zprof", report_bytes(report));
  Rows expected = aligned_rows();
  expected.erase("supersteps");
  expected["tile 0005"] = {{"c", 100 * kMs, 200 * kMs}};
  auto [perfetto, json] = both_formats(dir, dir / "n.zprof", {"--align", "sync"});
  EXPECT_EQ(perfetto, expected);
  EXPECT_EQ(json, expected);
}

// Selections by superstep and straggler of the hand-made run (superstep_report): tile 1 a, sync |
// x, b, sync | t; tile 3 a, sync | x, b, sync; tile 1 the first straggler, then tile 3.
TEST(PerfettoTrace, SelectionsOfSuperstepsAndStragglers) {
  TempDir dir;
  write_bytes(dir / "s.zprof", report_bytes(superstep_report()));
  const std::vector<std::string> first{"a", "Synchronization"};
  const std::vector<std::string> second{"x", "b", "Synchronization"};
  const std::vector<std::string> tile1{"a", "Synchronization", "x", "b", "Synchronization", "t"};
  const std::vector<std::string> tile3{"a", "Synchronization", "x", "b", "Synchronization"};
  const std::vector<std::string> both{"a", "Synchronization", "x", "b", "Synchronization"};
  const std::map<std::string, std::vector<std::string>> every_superstep{
      {"supersteps", {"superstep 1"}}, {"supersteps 2", {"superstep 0"}}};
  auto with = [](std::map<std::string, std::vector<std::string>> rows,
                 const std::map<std::string, std::vector<std::string>>& more) {
    rows.insert(more.begin(), more.end());
    return rows;
  };
  struct Case {
    std::vector<std::string> options;
    std::map<std::string, std::vector<std::string>> rows;
  };
  for (const Case& c : std::vector<Case>{
           {{"--supersteps", "0"},
            {{"supersteps", {"superstep 0"}}, {"tile 0001", first}, {"tile 0003", first}}},
           {{"--supersteps", "1"},
            {{"supersteps", {"superstep 1"}}, {"tile 0001", second}, {"tile 0003", second}}},
           // The tail is in no superstep.
           {{"--supersteps", "0-1"},
            with(every_superstep, {{"tile 0001", both}, {"tile 0003", both}})},
           {{"--supersteps", "1,0"},
            with(every_superstep, {{"tile 0001", both}, {"tile 0003", both}})},
           {{"--stragglers", "1"}, with(every_superstep, {{"tile 0001", tile1}})},
           {{"--stragglers", "2"},
            with(every_superstep, {{"tile 0001", tile1}, {"tile 0003", tile3}})},
           {{"--stragglers", "9"},
            with(every_superstep, {{"tile 0001", tile1}, {"tile 0003", tile3}})},
           {{"--stragglers", "2", "--tiles", "3"}, with(every_superstep, {{"tile 0003", tile3}})},
           {{"--stragglers", "1", "--supersteps", "0"},
            {{"supersteps", {"superstep 0"}}, {"tile 0001", first}}},
           {{"--supersteps", "1", "--kernel", "^b$"},
            {{"supersteps", {"superstep 1"}}, {"tile 0001", {"b"}}, {"tile 0003", {"b"}}}},
           // The window narrows the supersteps as it narrows samples: from 900 ms, superstep 1
           // (400 to 850 ms) is out.
           {{"--from", "900000"}, {{"supersteps", {"superstep 0"}}, {"tile 0003", tile3}}},
           {{"--supersteps", "1", "--align", "sync"},
            {{"supersteps", {"superstep 1"}}, {"tile 0001", second}, {"tile 0003", second}}},
       }) {
    SCOPED_TRACE(::testing::PrintToString(c.options));
    auto [perfetto, json] = both_formats(dir, dir / "s.zprof", c.options);
    EXPECT_EQ(perfetto, json);
    EXPECT_EQ(slice_names(perfetto), c.rows);
  }
  // Times stay those of the whole trace.
  auto [whole, unused] = both_formats(dir, dir / "s.zprof", {});
  auto [second_only, unused2] = both_formats(dir, dir / "s.zprof", {"--supersteps", "1"});
  EXPECT_EQ(second_only.at("supersteps"), whole.at("supersteps"));
  EXPECT_EQ(second_only.at("tile 0003").front(), whole.at("tile 0003").at(2));
}

TEST(PerfettoTrace, MalformedAndEmptySelectionsAreUsageErrors) {
  TempDir dir;
  write_bytes(dir / "h.zprof", report_bytes(hand_report()));
  write_bytes(dir / "s.zprof", report_bytes(superstep_report()));
  const std::string file = "zorpkg: error: " + (dir / "h.zprof") + ": ";
  const std::string steps = "zorpkg: error: " + (dir / "s.zprof") + ": ";
  struct Case {
    std::vector<std::string> options;
    std::string err;
    std::string report = "h.zprof";  // without supersteps; s.zprof has 2
  };
  for (const Case& c : std::vector<Case>{
           {{"--tiles", "5"}, file + "the selection keeps no sample of the report\n"},
           {{"--slowest", "0"}, file + "the selection keeps no sample of the report\n"},
           {{"--kernel", "nothing"}, file + "the selection keeps no sample of the report\n"},
           {{"--from", "706000"}, file + "the selection keeps no sample of the report\n"},
           {{"--tiles", "3-1"},
            "zorpkg: error: --tiles: malformed tile list \"3-1\": the range \"3-1\" ends before "
            "it starts\n"},
           {{"--tiles", "1,,2"},
            "zorpkg: error: --tiles: malformed tile list \"1,,2\": an empty item\n"},
           {{"--tiles", "x"},
            "zorpkg: error: --tiles: malformed tile list \"x\": \"x\" is not a tile number (0 to "
            "4294967295) or a range of them such as 0-63\n"},
           {{"--tiles", "4294967296"},
            "zorpkg: error: --tiles: malformed tile list \"4294967296\": \"4294967296\" is not a "
            "tile number (0 to 4294967295) or a range of them such as 0-63\n"},
           {{"--from", "5", "--to", "5"},
            file + "malformed time window: from 5 is not before to 5\n"},
           {{"--from", "-1"},
            file + "malformed time window: from is -1, not a time from the run's start\n"},
           {{"--supersteps", "0"},
            file + "the selection names supersteps, but the report has none\n"},
           {{"--stragglers", "1"},
            file + "the selection keeps stragglers, but the report has no supersteps\n"},
           {{"--supersteps", "2"},
            steps + "the selection names superstep 2, but the report has 2 supersteps, 0 to 1\n",
            "s.zprof"},
           {{"--supersteps", "1-5"},
            steps + "the selection names superstep 2, but the report has 2 supersteps, 0 to 1\n",
            "s.zprof"},
           {{"--supersteps", "0,7-9"},
            steps + "the selection names superstep 7, but the report has 2 supersteps, 0 to 1\n",
            "s.zprof"},
           {{"--stragglers", "0"},
            steps + "malformed straggler count: 0 keeps no tile\n",
            "s.zprof"},
           {{"--stragglers", "1", "--tiles", "3"},
            steps + "the selection keeps no sample of the report\n",
            "s.zprof"},
           {{"--supersteps", "1", "--to", "400000"},
            steps + "the selection keeps no sample of the report\n",
            "s.zprof"},
           {{"--supersteps", "2-1"},
            "zorpkg: error: --supersteps: malformed superstep list \"2-1\": the range \"2-1\" ends "
            "before it starts\n",
            "s.zprof"},
           {{"--supersteps", "0,"},
            "zorpkg: error: --supersteps: malformed superstep list \"0,\": an empty item\n",
            "s.zprof"},
           {{"--supersteps", "one"},
            "zorpkg: error: --supersteps: malformed superstep list \"one\": \"one\" is not a "
            "superstep number (0 to 18446744073709551615) or a range of them such as 0-9\n",
            "s.zprof"},
       }) {
    SCOPED_TRACE(::testing::PrintToString(c.options));
    for (const char* name : {"t.pftrace", "t.json"}) {
      std::vector<std::string> args{"trace", dir / c.report, "-o", dir / name};
      args.insert(args.end(), c.options.begin(), c.options.end());
      ToolRun run = zorpkg(args);
      EXPECT_EQ(run.status, 2);
      EXPECT_EQ(run.err, c.err);
      EXPECT_FALSE(fs::exists(dir / name)) << "a file for a refused selection";
    }
  }
  ToolRun pattern = zorpkg({"trace", dir / "h.zprof", "-o", dir / "t.json", "--kernel", "(k"});
  EXPECT_EQ(pattern.status, 2);
  EXPECT_TRUE(pattern.err.starts_with(file + "malformed kernel pattern \"(k\": ")) << pattern.err;
  // What the command line itself refuses.
  for (const std::vector<std::string>& options :
       std::vector<std::vector<std::string>>{{"--stragglers", "-1"},
                                             {"--stragglers", "x"},
                                             {"--slowest", "-1"},
                                             {"--align", "diagonal"}}) {
    SCOPED_TRACE(::testing::PrintToString(options));
    std::vector<std::string> args{"trace", dir / "s.zprof", "-o", dir / "t.json"};
    args.insert(args.end(), options.begin(), options.end());
    ToolRun refused = zorpkg(args);
    EXPECT_EQ(refused.status, 2);
    EXPECT_TRUE(refused.err.starts_with("zorpkg: error: ")) << refused.err;
    EXPECT_NE(refused.err.find(options[0]), std::string::npos) << refused.err;
    EXPECT_FALSE(fs::exists(dir / "t.json"));
  }
}

// The model and a view of it give the same bytes with supersteps, their selections and
// alignment, and the library refuses what the tool refuses.
TEST(PerfettoTrace, TheModelAndTheViewWriteTheSameSupersteps) {
  samples::BulkSynchronousRun run =
      samples::bulk_synchronous_run({.tiles = 5, .supersteps = 6, .seed = 11});
  struct Case {
    ProfileReport report;
    TraceSelection selection;
    TraceAlignment alignment = TraceAlignment::Counters;
  };
  std::vector<Case> cases{{superstep_report(), {}},
                          {superstep_report(), {}, TraceAlignment::Synchronization},
                          {superstep_report(), {.supersteps = {{1, 1}}, .stragglers = 1}},
                          {run.report, {}},
                          {run.report, {}, TraceAlignment::Synchronization},
                          {run.report,
                           {.supersteps = {{0, 1}, {4, 5}}, .stragglers = 2},
                           TraceAlignment::Synchronization}};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    Bytes encoded = report_bytes(c.report);
    auto view = ReportView::open(encoded);
    ASSERT_TRUE(view.has_value()) << view.error();
    for (TraceFormat format : {TraceFormat::Perfetto, TraceFormat::Json, TraceFormat::Speedscope}) {
      SCOPED_TRACE("case " + std::to_string(i) + " " + std::string(name_of(format)));
      TraceOptions options{
          .format = format, .title = "t", .selection = c.selection, .alignment = c.alignment};
      Bytes from_model;
      Bytes from_view;
      ASSERT_TRUE(write_trace(c.report, options, from_model).has_value());
      ASSERT_TRUE(write_trace(*view, options, from_view).has_value());
      EXPECT_EQ(from_model, from_view);
    }
  }

  ProfileReport report = superstep_report();
  struct Refused {
    TraceSelection selection;
    std::string reason;
  };
  for (const Refused& r : std::vector<Refused>{
           {{.supersteps = {{0, 0}, {3, 3}}},
            "the selection names superstep 3, but the report has 2 supersteps, 0 to 1"},
           {{.stragglers = 0}, "malformed straggler count: 0 keeps no tile"}}) {
    SCOPED_TRACE(r.reason);
    Bytes untouched{1, 2, 3};
    auto refused = write_trace(report, TraceOptions{.selection = r.selection}, untouched);
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().is_argument(r.reason)) << refused.error();
    EXPECT_EQ(untouched, (Bytes{1, 2, 3}));
  }
  report.tiles.resize(1);
  report.tiles[0].samples.resize(2);
  Bytes bytes;
  EXPECT_TRUE(
      write_trace(report, TraceOptions{.selection = {.supersteps = {{1, 1}}}}, bytes)
          .error()
          .is_argument("the selection names superstep 1, but the report has 1 superstep, 0"));
}

// The library writes the same bytes to each of its sinks, from the report and from a view of it,
// and a vector is left as it was when the selection is refused.
TEST(PerfettoTrace, TheLibraryWritesTheSameBytesToEverySink) {
  ProfileReport report = hand_report();
  for (TraceFormat format : {TraceFormat::Perfetto, TraceFormat::Json, TraceFormat::Speedscope}) {
    TraceOptions options{.format = format, .title = "t"};
    Bytes bytes{1, 2, 3};
    ASSERT_TRUE(write_trace(report, options, bytes).has_value());
    std::ostringstream stream;
    ASSERT_TRUE(write_trace(report, options, stream).has_value());
    kj::VectorOutputStream kj_stream;
    ASSERT_TRUE(write_trace(report, options, kj_stream).has_value());
    std::string text = stream.str();
    EXPECT_EQ(Bytes(bytes.begin() + 3, bytes.end()), Bytes(text.begin(), text.end()));
    Bytes encoded = report_bytes(report);
    auto view = ReportView::open(encoded);
    ASSERT_TRUE(view.has_value()) << view.error();
    Bytes from_view;
    ASSERT_TRUE(write_trace(*view, options, from_view).has_value());
    EXPECT_EQ(from_view, Bytes(text.begin(), text.end()));
    auto written = kj_stream.getArray();
    EXPECT_EQ(Bytes(written.begin(), written.end()), Bytes(text.begin(), text.end()));

    options.selection.tiles = {{3, 4}};
    Bytes untouched{1, 2, 3};
    auto refused = write_trace(report, options, untouched);
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().is_argument("the selection keeps no sample of the report"));
    EXPECT_EQ(untouched, (Bytes{1, 2, 3}));
    options.selection = {};
    options.clock_hz = 0;
    report.clock_hz = 0;
    EXPECT_TRUE(write_trace(report, options, untouched)
                    .error()
                    .is_invalid("the report has no clock rate (0 Hz)"));
    report.clock_hz = 1000;
  }
}
// The arguments' form is the JSON trace's: a Perfetto trace keeps every argument. The grouped
// JSON trace is the same from the report and from a view of it.
TEST(PerfettoTrace, KeepsEveryArgumentWhateverTheJsonForm) {
  for (const ProfileReport& report : {hand_report(), superstep_report()}) {
    Bytes encoded = report_bytes(report);
    auto view = ReportView::open(encoded);
    ASSERT_TRUE(view.has_value()) << view.error();
    Bytes full;
    Bytes grouped;
    ASSERT_TRUE(write_trace(report, TraceOptions{}, full).has_value());
    ASSERT_TRUE(write_trace(report, TraceOptions{.arguments = TraceArguments::Grouped}, grouped)
                    .has_value());
    EXPECT_EQ(grouped, full);
    TraceOptions json_options{.format = TraceFormat::Json, .arguments = TraceArguments::Grouped};
    Bytes from_model;
    Bytes from_view;
    ASSERT_TRUE(write_trace(report, json_options, from_model).has_value());
    ASSERT_TRUE(write_trace(*view, json_options, from_view).has_value());
    EXPECT_EQ(from_view, from_model);
  }
  for (TraceArguments arguments : {TraceArguments::Full, TraceArguments::Grouped}) {
    EXPECT_EQ(trace_arguments_from_name(name_of(arguments)), arguments);
  }
  EXPECT_EQ(trace_arguments_from_name("none"), std::nullopt);
}
}  // namespace
}  // namespace zorpkg::e2e
