// The speedscope trace writer: a cycle profile report in speedscope's own file format (the JSON
// schema "https://www.speedscope.app/file-format-schema.json"), over either walk of a report
// (trace_timeline.hpp).
//
// Layout: one document with a table of frames shared by its profiles and an evented profile per
// row of the other formats, in their order: the supersteps' rows ("supersteps", "supersteps 2",
// ... only where supersteps overlap), then per tile, in tile order, the row of its samples
// ("tile 0042") and the rows of its exchange activities ("tile 0042 exchange", ...). A frame per
// name: a sample's is its kernel's (its operation's, or its step kind's, when it has none), an
// activity's its kind's, a superstep's "superstep 12"; so that speedscope's Left Heavy and Sandwich
// views add up time by kernel. Frames are numbered in the order the document first uses them.
//
// Each event opens its frame at its start and closes it at its end; speedscope reads the events in
// the order written, so back-to-back samples of one kernel are siblings, never nested: a row's
// events never overlap, and each closes before the next opens. Times are microseconds from the
// run's start with three decimals (whole nanoseconds, rounded down), as the shared time line
// places them; an event's open and close are the same text wherever two events touch, so they
// touch exactly. Every profile starts at 0 and ends at its last event's end.
//
// The document is streamed as the JSON trace is: tiles are encoded on the library's threads, each
// apart with frames of its own numbered from 0, a batch at a time, and written in tile order with
// the document's frame numbers spliced in; the text is the same for every thread count.
#include <kj/io.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "sample_walk.hpp"
#include "trace_json_text.hpp"
#include "trace_timeline.hpp"
#include "trace_writers.hpp"

namespace zor_package::trace {
namespace {

// Frame numbers of names, in the order they were first asked for.
class FrameTable {
 public:
  void clear() {
    numbers_.clear();
    names_.clear();
  }

  unsigned number(std::string_view name) {
    if (auto found = numbers_.find(name); found != numbers_.end()) {
      return found->second;
    }
    auto number = static_cast<unsigned>(names_.size());
    names_.emplace_back(name);
    numbers_.emplace(names_.back(), number);
    return number;
  }

  [[nodiscard]] const std::vector<std::string>& names() const { return names_; }

 private:
  std::unordered_map<std::string, unsigned, TextHash, std::equal_to<>> numbers_;
  std::vector<std::string> names_;
};

// Encodes profiles into a buffer of its own: the supersteps' or one tile's, separated by commas,
// each frame number left out and recorded (splices()) with the encoder's own number of it, which
// frames() names.
template <class Walk>
class SpeedscopeEncoder {
 public:
  // Where a frame number goes: at `offset`, the document's number of the encoder's frame `frame`.
  struct Splice {
    std::size_t offset = 0;
    unsigned frame = 0;
  };

  SpeedscopeEncoder(const Timeline<Walk>& timeline, const Selector<Walk>& selector)
      : json_(buffer_), timeline_(timeline), selector_(selector) {}

  [[nodiscard]] std::string_view text() const { return {buffer_.GetString(), buffer_.GetSize()}; }
  [[nodiscard]] const std::vector<Splice>& splices() const { return splices_; }
  [[nodiscard]] const std::vector<std::string>& frames() const { return frames_.names(); }

  // The supersteps' profiles, `supersteps` in the order and on the lanes of lay_out().
  void encode_supersteps(const std::vector<SuperstepSlice>& supersteps, std::size_t lanes) {
    clear();
    std::string name;
    for (std::size_t lane = 0; lane < lanes; ++lane) {
      begin_profile(superstep_lane_name(lane));
      std::uint64_t end = 0;
      for (const SuperstepSlice& slice : supersteps) {
        if (slice.lane != lane) {
          continue;
        }
        name.assign("superstep ");
        name += std::to_string(slice.figures.superstep);
        end = event(frames_.number(name), slice.start, slice.end);
      }
      end_profile(end);
    }
  }

  // The profiles of tile `index` of the time line: its samples', then its activities' lanes'.
  void encode_tile(std::size_t index) {
    clear();
    std::string row = timeline_.row_name(index);
    begin_profile(row);
    activities_.clear();
    std::uint64_t end = 0;
    timeline_.for_each_sample(index, [&](const auto& sample, std::int64_t start,
                                         std::int64_t finish, std::uint64_t superstep) {
      if (!selector_.keeps(sample, start, finish, superstep, kernel_matches_)) {
        return;
      }
      end = event(frames_.number(sample_name(sample.step)), start, finish);
      for (const ProfileExchangeActivity& activity : sample.step.exchange_activities) {
        activities_.push_back(place(sample, activity, start));
      }
    });
    end_profile(end);
    write_activities(row);
  }

 private:
  template <class Step>
  static std::string_view sample_name(const Step& step) {
    std::string_view kernel = step.kernel;
    if (!kernel.empty()) {
      return kernel;
    }
    std::string_view operation = step.operation;
    return !operation.empty() ? operation : name_of(step.kind);
  }

  // The tile's activities by start (ties in step order), a profile per lane.
  void write_activities(const std::string& tile_row) {
    std::ranges::stable_sort(activities_, {}, &PlacedActivity::start);
    lanes_.clear();
    activity_lanes_.clear();
    std::size_t lane_count = 0;
    for (const PlacedActivity& activity : activities_) {
      std::size_t lane = lanes_.take(activity.start, activity.end).first;
      activity_lanes_.push_back(lane);
      lane_count = std::max(lane_count, lane + 1);
    }
    for (std::size_t lane = 0; lane < lane_count; ++lane) {
      begin_profile(Lanes::name(tile_row, lane));
      std::uint64_t end = 0;
      for (std::size_t i = 0; i < activities_.size(); ++i) {
        if (activity_lanes_[i] == lane) {
          end = event(frames_.number(name_of(activities_[i].activity.kind)), activities_[i].start,
                      activities_[i].end);
        }
      }
      end_profile(end);
    }
  }

  void clear() {
    buffer_.Clear();
    splices_.clear();
    frames_.clear();
    first_profile_ = true;
  }

  void begin_profile(std::string_view name) {
    if (!first_profile_) {
      buffer_.Put(',');
    }
    first_profile_ = false;
    json_.Reset(buffer_);
    json_.StartObject();
    put<"type">();
    put<"evented">();
    put<"name">();
    json_.String(name.data(), static_cast<rapidjson::SizeType>(name.size()));
    put<"unit">();
    put<"microseconds">();
    put<"startValue">();
    json_.Uint(0);
    put<"events">();
    json_.StartArray();
  }

  // Ends a profile whose last event ends at `end` nanoseconds.
  void end_profile(std::uint64_t end) {
    json_.EndArray();
    put<"endValue">();
    at(end);
    json_.EndObject();
  }

  // Opens and closes `frame` from `start` to `end` (positions); returns the end in nanoseconds.
  std::uint64_t event(unsigned frame, std::int64_t start, std::int64_t end) {
    std::uint64_t end_ns = timeline_.nanoseconds(end);
    frame_event<"O">(frame, timeline_.nanoseconds(start));
    frame_event<"C">(frame, end_ns);
    return end_ns;
  }

  template <json::Quoted Type>
  void frame_event(unsigned frame, std::uint64_t nanoseconds) {
    json_.StartObject();
    put<"type">();
    put<Type>();
    put<"frame">();
    json_.RawValue("", 0, rapidjson::kNumberType);
    splices_.push_back({buffer_.GetSize(), frame});
    put<"at">();
    at(nanoseconds);
    json_.EndObject();
  }

  void at(std::uint64_t nanoseconds) {
    std::string_view text = json::microseconds_text(nanoseconds, number_text_);
    json_.RawValue(text.data(), text.size(), rapidjson::kNumberType);
  }

  // A member name or a fixed value, quoted at compile time.
  template <json::Quoted Text>
  void put() {
    json_.RawValue(Text.quoted.data(), Text.quoted.size(), rapidjson::kStringType);
  }

  rapidjson::StringBuffer buffer_;
  rapidjson::Writer<rapidjson::StringBuffer> json_;
  const Timeline<Walk>& timeline_;
  const Selector<Walk>& selector_;
  KernelMatches kernel_matches_;
  FrameTable frames_;
  std::vector<Splice> splices_;
  bool first_profile_ = true;
  std::vector<PlacedActivity> activities_;
  std::vector<std::size_t> activity_lanes_;
  Lanes lanes_;
  std::array<char, 32> number_text_{};
};

// Writes the document: its head and the supersteps' profiles, then the profiles of the tiles that
// the selector keeps, encoded on the library's threads a batch at a time and written in tile order
// (encode_kept_tiles), then the frames they used. The text is handed to the sink in pieces of
// about json::kFlushSize bytes.
template <class Walk>
class SpeedscopeWriter {
 public:
  SpeedscopeWriter(kj::OutputStream& output, const Timeline<Walk>& timeline,
                   const Selector<Walk>& selector)
      : out_(output), timeline_(timeline), selector_(selector) {}

  // `supersteps` in the order and on the lanes of lay_out().
  void write(std::string_view title, const std::vector<SuperstepSlice>& supersteps,
             std::size_t lanes) {
    using Encoder = SpeedscopeEncoder<Walk>;
    write_head(title);
    Encoder head(timeline_, selector_);
    head.encode_supersteps(supersteps, lanes);
    emit(head);
    encode_kept_tiles(
        timeline_, selector_, [&] { return std::make_unique<Encoder>(timeline_, selector_); },
        [&](Encoder& encoder, std::size_t index, std::size_t) { encoder.encode_tile(index); },
        [&](Encoder& encoder, std::size_t, std::size_t) { emit(encoder); });
    write_tail();
    out_.flush();
  }

 private:
  void write_head(std::string_view title) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> json(buffer);
    json.String(title.data(), static_cast<rapidjson::SizeType>(title.size()));
    out_.append(R"({"$schema":"https://www.speedscope.app/file-format-schema.json",)"
                R"("exporter":"zor-package","name":)");
    out_.append({buffer.GetString(), buffer.GetSize()});
    out_.append(R"(,"activeProfileIndex":0,"profiles":[)");
  }

  // The frames used, in order of their numbers.
  void write_tail() {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> json(buffer);
    json.StartArray();
    for (const std::string& name : frames_.names()) {
      json.StartObject();
      json.Key("name");
      json.String(name.data(), static_cast<rapidjson::SizeType>(name.size()));
      json.EndObject();
    }
    json.EndArray();
    out_.append(R"(],"shared":{"frames":)");
    out_.append({buffer.GetString(), buffer.GetSize()});
    out_.append("}}");
  }

  // What `encoder` encoded, its frames numbered as the document numbers them.
  void emit(const SpeedscopeEncoder<Walk>& encoder) {
    std::string_view text = encoder.text();
    if (text.empty()) {
      return;
    }
    numbers_.clear();
    for (const std::string& name : encoder.frames()) {
      numbers_.push_back(frames_.number(name));
    }
    if (any_profile_) {
      out_.append(",");
    }
    any_profile_ = true;
    out_.append_spliced(text, encoder.splices(),
                        [&](const auto& splice) { return numbers_[splice.frame]; });
  }

  json::SplicedOutput out_;
  const Timeline<Walk>& timeline_;
  const Selector<Walk>& selector_;
  FrameTable frames_;              // the document's
  std::vector<unsigned> numbers_;  // the document's numbers of an encoder's frames
  bool any_profile_ = false;
};

}  // namespace

template <class Walk>
void write_speedscope(kj::OutputStream& output, const Timeline<Walk>& timeline,
                      const Selector<Walk>& selector, std::string_view title,
                      const std::vector<SuperstepSlice>& supersteps, std::size_t lanes) {
  SpeedscopeWriter<Walk>(output, timeline, selector).write(title, supersteps, lanes);
}

template void write_speedscope(kj::OutputStream&, const Timeline<ModelWalk>&,
                               const Selector<ModelWalk>&, std::string_view,
                               const std::vector<SuperstepSlice>&, std::size_t);
template void write_speedscope(kj::OutputStream&, const Timeline<TileReadersWalk>&,
                               const Selector<TileReadersWalk>&, std::string_view,
                               const std::vector<SuperstepSlice>&, std::size_t);

}  // namespace zor_package::trace
