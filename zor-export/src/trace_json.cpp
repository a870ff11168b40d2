// The JSON trace writer: a cycle profile report in the Chrome trace event format, which Perfetto
// and speedscope open, over either walk of a report (trace_timeline.hpp).
//
// Layout: one process; first, when the report has supersteps, their rows ("supersteps", and
// "supersteps 2", ... only where supersteps overlap), a complete event per superstep named
// "superstep 12" with category "superstep" and the superstep's figures as arguments; then per
// tile, in tile order, a row of the tile's samples named "tile 0042"
// (zero-padded, so that name order is tile order), then the rows of its exchange activities,
// "tile 0042 exchange" (and "exchange 2", ... only where activities overlap one another), so
// that the events of every row nest. Each sample is a complete event ("ph":"X") named after its
// kernel, with its step kind as category and the operation, kernel, metadata and raw counter
// values in its arguments. An activity starts at its step's start plus its own start cycle.
// In the grouped form (TraceArguments::Grouped) samples, activities and supersteps carry no
// arguments, so that the events of a kernel are alike for speedscope, which tells frames apart
// by name and arguments.
//
// Time: as the shared time line places samples and activities (trace_timeline.hpp); timestamps
// are microseconds with three decimals (whole nanoseconds, rounded down), exact and monotonic.
// Viewers read the numbers as doubles and place an event's end at ts + dur, so each duration is
// the double that, added to the double of its start, gives exactly the double of its end's
// timestamp (in rare cases the next double up, which the row's next event then starts at when it
// touches): events of a row that touch touch exactly, in double arithmetic, and the others stay
// apart.
//
// The document is streamed, handed to the sink in pieces of about 64 KiB. Tiles are encoded on
// the library's threads, each apart, a batch at a time, and written in tile order: nothing but a
// batch of tiles' events is held besides the report, and the text is the same for every thread
// count. Tiles and samples that the selection does
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sample_walk.hpp"
#include "trace_json_text.hpp"
#include "trace_writers.hpp"

namespace zor_package::trace {
namespace {

// Encodes the trace's events into a buffer of its own: the document's head (its process and
// supersteps) and tail, or one tile's events. A tile's rows are numbered from 0 in its bytes and
// their numbers left out, so that the tile can be encoded before the tiles before it have taken
// their rows; the writer splices the numbers in (splices()).
template <class Walk>
class JsonEncoder {
 public:
  // Where a row number goes in a tile's bytes: at `offset`, the tile's first row plus `row`.
  struct Splice {
    std::size_t offset = 0;
    unsigned row = 0;
  };

  JsonEncoder(const Timeline<Walk>& timeline, const Selector<Walk>& selector,
              TraceArguments arguments)
      : json_(buffer_),
        timeline_(timeline),
        selector_(selector),
        full_(arguments == TraceArguments::Full) {}

  // The text of what was encoded last.
  [[nodiscard]] std::string_view text() const { return {buffer_.GetString(), buffer_.GetSize()}; }
  [[nodiscard]] const std::vector<Splice>& splices() const { return splices_; }
  // The first row number after those taken: in a tile, the number of its rows.
  [[nodiscard]] unsigned next_tid() const { return next_tid_; }

  // The document up to its first tile: the process's name and the supersteps, `supersteps` in the
  // order and on the lanes of lay_out().
  void encode_head(std::string_view title, const std::vector<SuperstepSlice>& supersteps,
                   std::size_t lanes) {
    buffer_.Clear();
    json_.StartObject();
    key<"traceEvents">();
    json_.StartArray();
    name_metadata<"process_name">(0, title);
    write_supersteps(supersteps, lanes);
  }

  // The document after its last tile; after encode_head, on the same encoder.
  void encode_tail() {
    buffer_.Clear();
    json_.EndArray();
    key<"otherData">();
    json_.StartObject();
    number<"clock_hz">(timeline_.clock_hz());
    text<"durations">("end_cycle - start_cycle modulo 2^32");
    json_.EndObject();
    json_.EndObject();
  }

  // The events of tile `index` of the time line, each after a comma, as the document's array
  // goes on after its head.
  void encode_tile(std::size_t index) {
    // A value written and cleared away, so that the tile's first event has its comma too.
    json_.Reset(buffer_);
    json_.StartArray();
    json_.RawValue("", 0, rapidjson::kNullType);
    buffer_.Clear();
    splices_.clear();
    row_ends_.clear();
    next_tid_ = 0;
    local_tids_ = true;
    write_tile(index);
  }

 private:
  void write_supersteps(const std::vector<SuperstepSlice>& supersteps, std::size_t lanes) {
    unsigned first_tid = next_tid_;
    for (std::size_t lane = 0; lane < lanes; ++lane) {
      unsigned tid = next_tid_++;
      name_metadata<"thread_name">(tid, superstep_lane_name(lane));
      sort_index_metadata(tid, tid);
    }
    for (const SuperstepSlice& slice : supersteps) {
      const SuperstepFigures& figures = slice.figures;
      event_head(first_tid + static_cast<unsigned>(slice.lane), slice.start, slice.end);
      key<"name">();
      superstep_name_.assign("superstep ");
      superstep_name_ += std::to_string(figures.superstep);
      string(superstep_name_);
      key<"cat">();
      constant<"superstep">();
      if (!arguments()) {
        continue;
      }
      superstep_arguments(figures, [&](std::size_t index, auto value) {
        quoted(json::kQuotedSuperstepArguments[index]);
        if constexpr (std::is_same_v<decltype(value), double>) {
          shortest(value);
        } else {
          json_.Uint64(value);
        }
      });
      json_.EndObject();
      event_end();
    }
  }

  void write_tile(std::size_t index) {
    std::string row = timeline_.row_name(index);
    unsigned tid = next_tid_++;
    name_metadata<"thread_name">(tid, row);
    sort_index_metadata(tid, tid);
    activities_.clear();
    timeline_.for_each_sample(index, [&](const auto& sample, std::int64_t start, std::int64_t end,
                                         std::uint64_t superstep) {
      if (!selector_.keeps(sample, start, end, superstep, kernel_matches_)) {
        return;
      }
      write_sample(sample, tid, start, end);
      for (const ProfileExchangeActivity& activity : sample.step.exchange_activities) {
        activities_.push_back(place(sample, activity, start));
      }
    });
    write_activities(row);
  }

  // The tile's activities by start (ties in step order), each on its lane.
  void write_activities(const std::string& tile_row) {
    std::ranges::stable_sort(activities_, {}, &PlacedActivity::start);
    lanes_.clear();
    lane_tids_.clear();
    for (const PlacedActivity& activity : activities_) {
      auto [lane, first] = lanes_.take(activity.start, activity.end);
      if (first) {
        unsigned tid = next_tid_++;
        lane_tids_.push_back(tid);
        name_metadata<"thread_name">(tid, Lanes::name(tile_row, lane));
        sort_index_metadata(tid, tid);
      }
      write_activity(activity, lane_tids_[lane]);
    }
  }

  void event_head(unsigned tid, std::int64_t start, std::int64_t end) {
    json_.StartObject();
    key<"ph">();
    constant<"X">();
    number<"pid">(json::kProcess);
    tid_number<"tid">(tid);
    if (row_ends_.size() <= tid) {
      row_ends_.resize(tid + 1);
    }
    RowEnd& row = row_ends_[tid];
    std::uint64_t start_ns = nanoseconds(start);
    std::uint64_t end_ns = nanoseconds(end);
    key<"ts">();
    double ts = start_ns == row.nanoseconds ? timestamp(start_ns, row.microseconds)
                                            : microseconds(start_ns);
    key<"dur">();
    row = {end_ns, duration(ts, as_double(microseconds_text(end_ns)))};
  }

  template <class Sample>
  void write_sample(const Sample& sample, unsigned tid, std::int64_t start, std::int64_t end) {
    const auto& step = sample.step;
    auto kind = static_cast<std::size_t>(step.kind);
    event_head(tid, start, end);
    key<"name">();
    std::string_view kernel = step.kernel;
    std::string_view operation = step.operation;
    if (!kernel.empty() || !operation.empty()) {
      string(!kernel.empty() ? kernel : operation);
    } else {
      quoted(json::kQuotedStepKinds[kind]);
    }
    key<"cat">();
    quoted(json::kQuotedStepKinds[kind]);
    if (!arguments()) {
      return;
    }
    text<"operation">(step.operation);
    text<"kernel">(step.kernel);
    number<"local_index">(step.local_index);
    number<"phase">(step.phase);
    number<"epoch">(step.epoch);
    number<"start_cycle">(sample.start_cycle);
    number<"end_cycle">(sample.end_cycle);
    number<"cycles">(cycle_duration(sample.start_cycle, sample.end_cycle));
    if (step.exchange_event_cycles != 0) {
      number<"exchange_event_cycles">(step.exchange_event_cycles);
    }
    if (!step.metadata.empty()) {
      key<"metadata">();
      json_.StartObject();
      for (const auto& entry : step.metadata) {
        std::string_view name = entry.name;
        json_.Key(name.data(), static_cast<rapidjson::SizeType>(name.size()));
        string(entry.value);
      }
      json_.EndObject();
    }
    json_.EndObject();
    event_end();
  }

  void write_activity(const PlacedActivity& activity, unsigned tid) {
    const ProfileExchangeActivity& a = activity.activity;
    event_head(tid, activity.start, activity.end);
    key<"name">();
    quoted(json::kQuotedActivityKinds[static_cast<std::size_t>(a.kind)]);
    key<"cat">();
    constant<"exchange">();
    if (!arguments()) {
      return;
    }
    number<"fanout">(a.fanout);
    key<"paired">();
    json_.Bool(a.paired);
    number<"start_cycle">(a.start_cycle);
    number<"end_cycle">(a.end_cycle);
    number<"cycles">(cycle_duration(a.start_cycle, a.end_cycle));
    text<"operation">(activity.operation);
    text<"kernel">(activity.kernel);
    number<"local_index">(activity.local_index);
    json_.EndObject();
    event_end();
  }

  // A row or process name.
  template <json::Quoted Kind>
  void name_metadata(unsigned tid, std::string_view value) {
    metadata_head<Kind>(tid);
    text<"name">(value);
    json_.EndObject();
    event_end();
  }

  void sort_index_metadata(unsigned tid, unsigned index) {
    metadata_head<"thread_sort_index">(tid);
    tid_number<"sort_index">(index);
    json_.EndObject();
    event_end();
  }

  template <json::Quoted Kind>
  void metadata_head(unsigned tid) {
    json_.StartObject();
    key<"name">();
    constant<Kind>();
    key<"ph">();
    constant<"M">();
    number<"pid">(json::kProcess);
    tid_number<"tid">(tid);
    key<"args">();
    json_.StartObject();
  }

  template <json::Quoted Name>
  void key() {
    json_.RawValue(Name.quoted.data(), Name.quoted.size(), rapidjson::kStringType);
  }

  template <json::Quoted Value>
  void constant() {
    json_.RawValue(Value.quoted.data(), Value.quoted.size(), rapidjson::kStringType);
  }

  void quoted(std::string_view value) {
    json_.RawValue(value.data(), value.size(), rapidjson::kStringType);
  }

  void string(std::string_view value) {
    json_.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
  }

  template <json::Quoted Name>
  void text(std::string_view value) {
    key<Name>();
    string(value);
  }

  template <json::Quoted Name>
  void number(std::uint64_t value) {
    key<Name>();
    json_.Uint64(value);
  }

  // A row number, or a number that equals one: in a tile's bytes, left out and spliced in later.
  template <json::Quoted Name>
  void tid_number(unsigned tid) {
    if (!local_tids_) {
      number<Name>(tid);
      return;
    }
    key<Name>();
    json_.RawValue("", 0, rapidjson::kNumberType);
    splices_.push_back({buffer_.GetSize(), tid});
  }

  [[nodiscard]] std::uint64_t nanoseconds(std::int64_t position) const {
    return timeline_.nanoseconds(position);
  }

  // Writes whole nanoseconds as microseconds, and returns the double a reader makes of them.
  double microseconds(std::uint64_t nanoseconds) {
    std::string_view text = microseconds_text(nanoseconds);
    json_.RawValue(text.data(), text.size(), rapidjson::kNumberType);
    return as_double(text);
  }

  // Writes the timestamp of `nanoseconds` where the row's last event ended, at `ended`: with
  // three decimals when that is the double they give, otherwise as `ended` itself.
  double timestamp(std::uint64_t nanoseconds, double ended) {
    std::string_view text = microseconds_text(nanoseconds);
    if (as_double(text) == ended) {
      json_.RawValue(text.data(), text.size(), rapidjson::kNumberType);
    } else {
      shortest(ended);
    }
    return ended;
  }

  // Writes the duration of an event from `start` to `end`, both doubles of timestamps, such that
  // start + duration gives exactly `end`, and returns that end. The double nearest their
  // difference, moved by its last bits, nearly always does. Where none does (both candidate sums
  // fall on ties that round away from `end`, which takes a start with lower bits than `end` has,
  // as a long event early in the trace may), the end moves up by a unit in the last place, and the
  // row's next event, when it starts there, starts at that double too: touching events touch
  // exactly. Should even that fail, the largest duration whose sum stays below `end`: an event
  // never reaches into the next.
  double duration(double start, double end) {
    double reached = end;
    for (int moved = 0; moved < 4; ++moved, reached = std::nextafter(reached, HUGE_VAL)) {
      double duration = reached - start;
      for (int step = 0; step < 4 && start + duration != reached; ++step) {
        duration = std::nextafter(duration, start + duration < reached ? HUGE_VAL : -HUGE_VAL);
      }
      if (start + duration == reached) {
        shortest(duration);
        return reached;
      }
    }
    double duration = end - start;
    while (start + duration > end) {
      duration = std::nextafter(duration, -HUGE_VAL);
    }
    shortest(duration);
    return start + duration;
  }

  // The shortest text that reads back as `value`.
  void shortest(double value) {
    std::array<char, 32> buffer{};
    auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    json_.RawValue(buffer.data(), static_cast<std::size_t>(end - buffer.data()),
                   rapidjson::kNumberType);
  }

  // The double that a correctly rounding reader makes of a written number.
  static double as_double(std::string_view text) {
    double value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
  }

  // Whole nanoseconds as microseconds; the text lives in the writer until the next call.
  std::string_view microseconds_text(std::uint64_t nanoseconds) {
    return json::microseconds_text(nanoseconds, number_text_);
  }

  // Starts the arguments of an event and returns true; in the grouped form, which has none, ends
  // the event and returns false.
  bool arguments() {
    if (!full_) {
      event_end();
      return false;
    }
    key<"args">();
    json_.StartObject();
    return true;
  }

  // Ends the object of an event (a metadata event's arguments already ended).
  void event_end() { json_.EndObject(); }

  rapidjson::StringBuffer buffer_;
  rapidjson::Writer<rapidjson::StringBuffer> json_;
  const Timeline<Walk>& timeline_;
  const Selector<Walk>& selector_;
  KernelMatches kernel_matches_;
  bool full_;                // TraceArguments::Full: every event's arguments
  bool local_tids_ = false;  // a tile's rows, numbered from 0 and spliced in
  std::vector<Splice> splices_;
  unsigned next_tid_ = 1;
  std::vector<PlacedActivity> activities_;
  Lanes lanes_;
  std::vector<unsigned> lane_tids_;
  std::string superstep_name_;
  std::array<char, 32> number_text_{};
  // Where the last event of each row (by tid) ended: in nanoseconds, and the double that its
  // ts + dur gives, at which the row's next event starts when it starts there.
  struct RowEnd {
    std::uint64_t nanoseconds = std::numeric_limits<std::uint64_t>::max();
    double microseconds = 0;
  };
  std::vector<RowEnd> row_ends_;
};

// Writes the document: its head, then the tiles that the selector keeps, encoded on the library's
// threads a batch at a time and written in tile order (encode_kept_tiles) with their row numbers
// spliced in, then its tail. The text is handed to the sink in pieces of about kFlushSize bytes.
template <class Walk>
class JsonWriter {
 public:
  JsonWriter(kj::OutputStream& output, const Timeline<Walk>& timeline,
             const Selector<Walk>& selector, TraceArguments arguments)
      : out_(output), timeline_(timeline), selector_(selector), arguments_(arguments) {}

  // `supersteps` in the order and on the lanes of lay_out().
  void write(std::string_view title, const std::vector<SuperstepSlice>& supersteps,
             std::size_t lanes) {
    using Encoder = JsonEncoder<Walk>;
    Encoder head(timeline_, selector_, arguments_);
    head.encode_head(title, supersteps, lanes);
    emit(head, 0);
    unsigned tid = head.next_tid();
    encode_kept_tiles(
        timeline_, selector_,
        [&] { return std::make_unique<Encoder>(timeline_, selector_, arguments_); },
        [&](Encoder& encoder, std::size_t index, std::size_t) { encoder.encode_tile(index); },
        [&](Encoder& encoder, std::size_t, std::size_t) {
          emit(encoder, tid);
          tid += encoder.next_tid();
        });
    head.encode_tail();
    emit(head, 0);
    out_.flush();
  }

 private:
  // What `encoder` encoded, its rows numbered from `first_tid` on.
  void emit(const JsonEncoder<Walk>& encoder, unsigned first_tid) {
    out_.append_spliced(encoder.text(), encoder.splices(),
                        [&](const auto& splice) { return first_tid + splice.row; });
  }

  json::SplicedOutput out_;
  const Timeline<Walk>& timeline_;
  const Selector<Walk>& selector_;
  TraceArguments arguments_;
};

}  // namespace

template <class Walk>
void write_json(kj::OutputStream& output, const Timeline<Walk>& timeline,
                const Selector<Walk>& selector, TraceArguments arguments, std::string_view title,
                const std::vector<SuperstepSlice>& supersteps, std::size_t lanes) {
  JsonWriter<Walk>(output, timeline, selector, arguments).write(title, supersteps, lanes);
}

template void write_json(kj::OutputStream&, const Timeline<ModelWalk>&,
                         const Selector<ModelWalk>&, TraceArguments,
                         std::string_view, const std::vector<SuperstepSlice>&, std::size_t);
template void write_json(kj::OutputStream&, const Timeline<TileReadersWalk>&,
                         const Selector<TileReadersWalk>&, TraceArguments, std::string_view,
                         const std::vector<SuperstepSlice>&, std::size_t);

}  // namespace zor_package::trace
