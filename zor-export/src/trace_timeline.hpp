// The time line that every trace format of a cycle profile report shares, and the selection
// applied to it: which tile comes first, what its rows are called, where each sample and exchange
// activity lies, how cycles become nanoseconds, and which samples a selection keeps.
//
// Tiles come in tile order (a stable sort, so tiles of one number keep the report's order). Each
// tile's counter values are unwrapped into 64 bits in the order they were taken; a tile's first
// value is placed within 2^31 cycles of the first tile's, so that counters that run together
// stay together when one of them has wrapped. Aligned by synchronisation, each tile that has a
// Synchronization sample is moved so that the end of its first one lies where the first such
// tile's (in tile order) lies; the others stay. Positions are cycles on that 64-bit line; the
// earliest sample of the report starts at 0 ns, and nanoseconds are rounded down, so that times
// are exact, monotonic, and samples that touch in cycles touch in nanoseconds.
//
// A sample's superstep is the one analyse_supersteps puts it in (superstep_rule.hpp; a tile's
// tail gets the tile's count of Synchronization samples). Superstep k's slice spans its
// straggler's superstep k: the report entry that the analysis chose.
//
// An exchange activity starts at its step's start plus its own start cycle and lasts its own
// duration modulo 2^32. A tile's activities go on as few lanes as keep each lane free of
// overlaps, so that the events of every row nest: taken by start (ties in step order), each goes
// on the first lane whose last activity has ended by its start.
//
// The writers read a report through its walk (sample_walk.hpp): tiles by index, their
// numbers, and their samples in order, each with `start_cycle`, `end_cycle` and a `step` with the
// fields of ProfileStep (texts that convert to std::string_view, lists that can be iterated); the
// same samples' kinds and counters alone, as long as the caller asks.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "cycles.hpp"
#include "parallel.hpp"
#include "superstep_rule.hpp"
#include "zor_package/analysis.hpp"
#include "zor_package/error.hpp"
#include "zor_package/profile.hpp"
#include "zor_package/report_walk.hpp"
#include "zor_package/supersteps.hpp"
#include "zor_package/trace.hpp"

namespace zor_package::trace {

template <class Walk>
class Timeline {
 public:
  // The walk must outlive the time line; `clock_hz` is not 0.
  Timeline(const Walk& walk, std::uint64_t clock_hz, TraceAlignment alignment)
      : walk_(walk), clock_hz_(clock_hz) {
    order_.resize(walk.tile_count());
    for (std::size_t i = 0; i < order_.size(); ++i) {
      order_[i] = i;
    }
    std::ranges::stable_sort(order_, {}, [&](std::size_t t) { return walk.physical_tile(t); });
    std::uint32_t highest = order_.empty() ? 0 : walk.physical_tile(order_.back());
    number_width_ = tile_name_width(highest);
    std::optional<std::uint32_t> reference;
    origins_.assign(order_.size(), 0);
    epoch_ = std::numeric_limits<std::int64_t>::max();
    for (std::size_t i = 0; i < order_.size(); ++i) {
      if (walk.sample_count(order_[i]) == 0) {
        continue;
      }
      std::uint32_t first = walk.first_start_cycle(order_[i]);
      if (!reference) {
        reference = first;
      }
      origins_[i] = nearest_distance(*reference, first);
    }
    if (alignment == TraceAlignment::Synchronization) {
      align_by_synchronization();
    }
    for (std::size_t i = 0; i < order_.size(); ++i) {
      if (walk.sample_count(order_[i]) != 0) {
        epoch_ = std::min(epoch_, origins_[i]);
      }
    }
    if (!reference) {
      epoch_ = 0;
    }
  }

  // Tiles in tile order: index `i` of every call below is a position in that order.
  [[nodiscard]] std::size_t tile_count() const { return order_.size(); }
  [[nodiscard]] std::uint32_t physical_tile(std::size_t i) const {
    return walk_.physical_tile(order_[i]);
  }

  // The name of a tile's row of samples, "tile 0042", so that name order is tile order.
  [[nodiscard]] std::string row_name(std::size_t i) const {
    return tile_name(physical_tile(i), number_width_);
  }

  // Calls `visit(sample, start, end, superstep)` for each sample of tile `i` in order, with its
  // start and end positions and its superstep.
  template <class Visit>
  void for_each_sample(std::size_t i, Visit&& visit) const {
    std::size_t tile = order_[i];
    if (walk_.sample_count(tile) == 0) {
      return;
    }
    std::int64_t origin = origins_[i];
    CounterUnwrapper counter(origin, walk_.first_start_cycle(tile));
    bool first = true;
    SuperstepSplitter splitter;
    walk_.for_each_sample(tile, [&](const auto& sample) {
      std::int64_t start = first ? origin : counter.next(sample.start_cycle);
      first = false;
      std::int64_t end = counter.next(sample.end_cycle);
      const std::uint64_t superstep = splitter.superstep();
      splitter.take(sample.step.kind, cycle_duration(sample.start_cycle, sample.end_cycle));
      visit(sample, start, end, superstep);
    });
  }

  // Calls `visit(start, end, superstep, closes)` for the samples of tile `i` in order, as
  // for_each_sample places them, `closes` true for a sample that closes its superstep, while it
  // returns true, reading no more of a sample than its kind and counters.
  template <class Visit>
  void for_each_span(std::size_t i, Visit&& visit) const {
    std::size_t tile = order_[i];
    if (walk_.sample_count(tile) == 0) {
      return;
    }
    CounterUnwrapper counter(origins_[i], walk_.first_start_cycle(tile));
    bool first = true;
    SuperstepSplitter splitter;
    walk_.for_each_counter(tile, [&](StepKind kind, std::uint32_t start_cycle,
                                     std::uint32_t end_cycle) {
      std::int64_t start = first ? origins_[i] : counter.next(start_cycle);
      first = false;
      std::int64_t end = counter.next(end_cycle);
      const std::uint64_t superstep = splitter.superstep();
      const bool closes = splitter.take(kind, cycle_duration(start_cycle, end_cycle)).has_value();
      return visit(start, end, superstep, closes);
    });
  }

  // The walk's index (the report entry) of tile `i` of the time line.
  [[nodiscard]] std::size_t entry(std::size_t i) const { return order_[i]; }

  // Cycles from the run's start to `position`.
  [[nodiscard]] std::uint64_t cycles(std::int64_t position) const {
    return static_cast<std::uint64_t>(position - epoch_);
  }

  // Nanoseconds from the run's start to `position`, rounded down.
  [[nodiscard]] std::uint64_t nanoseconds(std::int64_t position) const {
    return cycles_to_nanoseconds(cycles(position), clock_hz_);
  }

  [[nodiscard]] std::uint64_t clock_hz() const { return clock_hz_; }

 private:
  // The end of tile `tile`'s first Synchronization sample, in cycles from its first counter value.
  [[nodiscard]] std::optional<std::int64_t> first_synchronization_end(std::size_t tile) const {
    CounterUnwrapper counter(0, walk_.first_start_cycle(tile));
    std::optional<std::int64_t> found;
    bool first = true;
    walk_.for_each_counter(tile, [&](StepKind kind, std::uint32_t start, std::uint32_t end) {
      if (!first) {
        counter.next(start);
      }
      first = false;
      std::int64_t position = counter.next(end);
      if (kind == StepKind::Synchronization) {
        found = position;
      }
      return !found;
    });
    return found;
  }

  // Moves every tile that has a Synchronization sample so that its first one ends where the first
  // such tile's does.
  void align_by_synchronization() {
    std::optional<std::int64_t> target;
    for (std::size_t i = 0; i < order_.size(); ++i) {
      if (walk_.sample_count(order_[i]) == 0) {
        continue;
      }
      std::optional<std::int64_t> end = first_synchronization_end(order_[i]);
      if (!end) {
        continue;
      }
      if (!target) {
        target = origins_[i] + *end;
      }
      origins_[i] = *target - *end;
    }
  }

  const Walk& walk_;
  std::vector<std::size_t> order_;     // tile indices of the walk in tile order
  std::vector<std::int64_t> origins_;  // position of each tile's first counter value
  std::int64_t epoch_ = 0;             // the earliest of them: time 0
  std::uint64_t clock_hz_;
  std::size_t number_width_ = 4;
};

// What the writers need of an exchange activity once its sample has been visited: a copy, so that
// a walk may hand out samples that do not outlive the visit (their texts must).
struct PlacedActivity {
  std::int64_t start = 0;  // positions, as on Timeline
  std::int64_t end = 0;
  ProfileExchangeActivity activity;
  std::uint32_t local_index = 0;  // of the step the activity belongs to
  std::string_view operation;
  std::string_view kernel;
};

template <class Sample>
PlacedActivity place(const Sample& sample, const ProfileExchangeActivity& activity,
                     std::int64_t step_start) {
  std::int64_t start = step_start + activity.start_cycle;
  return {.start = start,
          .end = start + cycle_duration(activity.start_cycle, activity.end_cycle),
          .activity = activity,
          .local_index = sample.step.local_index,
          .operation = sample.step.operation,
          .kernel = sample.step.kernel};
}

// Lanes of one tile's activities: hands each activity, taken by start, the first lane whose last
// activity has ended by its start.
class Lanes {
 public:
  void clear() { ends_.clear(); }

  // The lane of an activity from `start` to `end`, and whether it is the lane's first.
  std::pair<std::size_t, bool> take(std::int64_t start, std::int64_t end) {
    std::size_t lane = 0;
    while (lane < ends_.size() && ends_[lane] > start) {
      ++lane;
    }
    bool first = lane == ends_.size();
    if (first) {
      ends_.push_back(end);
    }
    ends_[lane] = end;
    return {lane, first};
  }

  // The name of a lane of the tile whose row is `tile_row`: "tile 0042 exchange", then
  // "tile 0042 exchange 2", ...
  [[nodiscard]] static std::string name(const std::string& tile_row, std::size_t lane);

 private:
  std::vector<std::int64_t> ends_;
};

// One superstep's slice: its figures and where its straggler's superstep lies.
struct SuperstepSlice {
  SuperstepFigures figures;
  std::int64_t start = 0;  // positions, as on Timeline
  std::int64_t end = 0;
  std::size_t lane = 0;  // of the supersteps' rows, set by lay_out()
};

// The names of the arguments of a superstep's slice, in the order superstep_arguments gives them:
// the fields of SuperstepFigures.
inline constexpr auto kSuperstepArgumentNames = [] {
  std::array<std::string_view, kFieldCount<SuperstepFigures>> names{};
  std::size_t i = 0;
  for_each_field<SuperstepFigures>([&](const auto& field) { names[i++] = field.name; });
  return names;
}();

// Calls `argument(index, value)` for each argument of a superstep's slice, by its index in
// kSuperstepArgumentNames: every writer gives the same figures. The value is a std::uint64_t,
// or a double for the fractions (mean_work and load_balance).
template <class Argument>
void superstep_arguments(const SuperstepFigures& figures, Argument&& argument) {
  std::size_t i = 0;
  for_each_field<SuperstepFigures>([&](const auto& field) {
    using Value = typename std::remove_cvref_t<decltype(field)>::Type;
    if constexpr (std::is_floating_point_v<Value>) {
      argument(i++, double{field.of(figures)});
    } else {
      argument(i++, std::uint64_t{field.of(figures)});
    }
  });
}

// The slices of the analysed supersteps, in superstep order: one pass over the samples of the
// entries that straggled.
template <class Walk>
std::vector<SuperstepSlice> superstep_slices(const Timeline<Walk>& timeline,
                                             const LocatedSupersteps& located) {
  const SuperstepAnalysis& analysis = located.analysis;
  std::vector<SuperstepSlice> slices;
  if (analysis.count == 0) {
    return slices;
  }
  std::vector<std::size_t> entries = located.straggler_entries;
  std::ranges::sort(entries);
  std::vector<std::optional<SuperstepSlice>> placed(analysis.by_superstep.size());
  for (std::size_t i = 0; i < timeline.tile_count(); ++i) {
    const std::size_t entry = timeline.entry(i);
    if (!std::ranges::binary_search(entries, entry)) {
      continue;
    }
    std::optional<std::int64_t> superstep_start;
    timeline.for_each_span(
        i, [&](std::int64_t start, std::int64_t end, std::uint64_t superstep, bool closes) {
          if (superstep >= placed.size()) {
            return false;
          }
          if (!superstep_start) {
            superstep_start = start;
          }
          if (!closes) {
            return true;
          }
          if (located.straggler_entries[superstep] == entry) {
            placed[superstep] = SuperstepSlice{
                .figures = analysis.by_superstep[superstep], .start = *superstep_start, .end = end};
          }
          superstep_start.reset();
          return true;
        });
  }
  for (std::optional<SuperstepSlice>& slice : placed) {
    if (slice) {
      slices.push_back(*slice);
    }
  }
  return slices;
}

// Puts the slices on as few lanes as keep each lane free of overlaps, taken by start (ties in
// superstep order), and orders them so; returns the number of lanes.
inline std::size_t lay_out(std::vector<SuperstepSlice>& slices) {
  std::ranges::stable_sort(slices, {}, &SuperstepSlice::start);
  Lanes lanes;
  std::size_t count = 0;
  for (SuperstepSlice& slice : slices) {
    slice.lane = lanes.take(slice.start, slice.end).first;
    count = std::max(count, slice.lane + 1);
  }
  return count;
}

// The name of a lane of the supersteps: "supersteps", then "supersteps 2", ...
[[nodiscard]] std::string superstep_lane_name(std::size_t lane);

// Reasons of malformed selections; the pattern's own error comes from the regular expression
// library.
[[nodiscard]] PackageError window_error(std::string_view bound, double value);
[[nodiscard]] PackageError window_order_error(double from, double to);
[[nodiscard]] PackageError kernel_pattern_error(std::string_view pattern, std::string_view why);
[[nodiscard]] PackageError empty_selection_error();
[[nodiscard]] PackageError straggler_count_error();
[[nodiscard]] PackageError no_stragglers_error();
[[nodiscard]] PackageError no_supersteps_error();
[[nodiscard]] PackageError superstep_error(std::uint64_t superstep, std::uint64_t count);
// A window bound in nanoseconds (microseconds given) or cycles, rounded to the nearest.
[[nodiscard]] std::optional<std::uint64_t> window_bound(double value, TraceTimeUnit unit);

// Lookup by std::string_view in a map of std::string keys.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const {
    return std::hash<std::string_view>{}(text);
  }
};

// Whether each kernel matches a selection's pattern, by name, as found so far: kernels repeat, and
// a search costs far more than a lookup.
using KernelMatches = std::unordered_map<std::string, bool, TextHash, std::equal_to<>>;

// Which samples and supersteps of a time line a selection keeps. Made by check(), which fails for
// a malformed selection and for one that keeps no sample.
template <class Walk>
class Selector {
 public:
  [[nodiscard]] static Result<Selector> check(const Timeline<Walk>& timeline,
                                              const TraceSelection& selection,
                                              const SuperstepAnalysis& analysis) {
    Selector selector(timeline);
    if (selection.everything()) {
      return selector;
    }
    if (auto set = selector.set_window(selection); !set) {
      return std::unexpected(std::move(set.error()));
    }
    if (!selection.kernel.empty()) {
      try {
        selector.kernel_.emplace(selection.kernel, std::regex::ECMAScript | std::regex::optimize);
      } catch (const std::regex_error& error) {
        return std::unexpected(kernel_pattern_error(selection.kernel, error.what()));
      }
    }
    if (auto set = selector.set_supersteps(selection, analysis); !set) {
      return std::unexpected(std::move(set.error()));
    }
    selector.select_tiles(selection);
    if (std::ranges::find(selector.tiles_, true) == selector.tiles_.end()) {
      return std::unexpected(empty_selection_error());
    }
    return selector;
  }

  // Whether tile `i` of the time line is written at all.
  [[nodiscard]] bool keeps_tile(std::size_t i) const { return tiles_.empty() || tiles_[i]; }

  // Whether a sample from `start` to `end` (positions) of superstep `superstep` is written, when
  // its tile is; `matches` holds what the kernel pattern gave so far, one a thread.
  template <class Sample>
  [[nodiscard]] bool keeps(const Sample& sample, std::int64_t start, std::int64_t end,
                           std::uint64_t superstep, KernelMatches& matches) const {
    return in_supersteps(superstep) && in_window(start, end) &&
           kernel_matches(sample.step.kernel, matches);
  }

  // Whether a superstep's slice is written.
  [[nodiscard]] bool keeps(const SuperstepSlice& slice) const {
    return in_supersteps(slice.figures.superstep) && in_window(slice.start, slice.end);
  }

 private:
  explicit Selector(const Timeline<Walk>& timeline) : timeline_(&timeline) {}

  Result<void> set_window(const TraceSelection& selection) {
    cycles_ = selection.unit == TraceTimeUnit::Cycles;
    if (selection.from) {
      from_ = window_bound(*selection.from, selection.unit);
      if (!from_) {
        return std::unexpected(window_error("from", *selection.from));
      }
    }
    if (selection.to) {
      to_ = window_bound(*selection.to, selection.unit);
      if (!to_) {
        return std::unexpected(window_error("to", *selection.to));
      }
    }
    if (from_ && to_ && *from_ >= *to_) {
      return std::unexpected(window_order_error(*selection.from, *selection.to));
    }
    return {};
  }

  Result<void> set_supersteps(const TraceSelection& selection, const SuperstepAnalysis& analysis) {
    if (selection.stragglers) {
      if (*selection.stragglers == 0) {
        return std::unexpected(straggler_count_error());
      }
      if (analysis.count == 0) {
        return std::unexpected(no_stragglers_error());
      }
      for (const StragglerTile& straggler : analysis.stragglers) {
        if (stragglers_.size() == *selection.stragglers) {
          break;
        }
        stragglers_.push_back(straggler.tile);
      }
      std::ranges::sort(stragglers_);
    }
    if (selection.supersteps.empty()) {
      return {};
    }
    if (analysis.count == 0) {
      return std::unexpected(no_supersteps_error());
    }
    supersteps_.assign(analysis.count, false);
    for (const SuperstepRange& range : selection.supersteps) {
      if (range.last >= analysis.count) {
        return std::unexpected(
            superstep_error(std::max(range.first, analysis.count), analysis.count));
      }
      for (std::uint64_t k = range.first; k <= range.last; ++k) {
        supersteps_[k] = true;
      }
    }
    return {};
  }

  // The first pass: tiles in the list (and among the stragglers kept) that keep a sample, the
  // slowest of them if asked.
  void select_tiles(const TraceSelection& selection) {
    struct Candidate {
      std::uint64_t cycles = 0;
      std::size_t index = 0;
    };
    std::vector<Candidate> kept;
    KernelMatches matches;
    for (std::size_t i = 0; i < timeline_->tile_count(); ++i) {
      std::uint32_t tile = timeline_->physical_tile(i);
      if (!listed(selection.tiles, tile) ||
          (!stragglers_.empty() && !std::ranges::binary_search(stragglers_, tile))) {
        continue;
      }
      bool any = false;
      std::uint64_t cycles = 0;
      timeline_->for_each_sample(i, [&](const auto& sample, std::int64_t start, std::int64_t end,
                                        std::uint64_t superstep) {
        if (keeps(sample, start, end, superstep, matches)) {
          any = true;
          cycles += cycle_duration(sample.start_cycle, sample.end_cycle);
        }
      });
      if (any) {
        kept.push_back({cycles, i});
      }
    }
    if (selection.slowest) {
      // Time line order is tile order: a stable sort puts the lower tile first among equals.
      std::ranges::stable_sort(kept, std::ranges::greater{}, &Candidate::cycles);
      kept.resize(std::min(kept.size(), *selection.slowest));
    }
    tiles_.assign(timeline_->tile_count(), false);
    for (const Candidate& candidate : kept) {
      tiles_[candidate.index] = true;
    }
  }

  static bool listed(const std::vector<TileRange>& ranges, std::uint32_t tile) {
    return ranges.empty() || std::ranges::any_of(ranges, [&](const TileRange& range) {
             return range.first <= tile && tile <= range.last;
           });
  }

  [[nodiscard]] bool in_supersteps(std::uint64_t superstep) const {
    return supersteps_.empty() || (superstep < supersteps_.size() && supersteps_[superstep]);
  }

  [[nodiscard]] std::uint64_t time_of(std::int64_t position) const {
    return cycles_ ? timeline_->cycles(position) : timeline_->nanoseconds(position);
  }

  // Overlaps [from, to); a sample of no duration lies in it.
  [[nodiscard]] bool in_window(std::int64_t start, std::int64_t end) const {
    if (!from_ && !to_) {
      return true;
    }
    std::uint64_t first = time_of(start);
    std::uint64_t last = time_of(end);
    bool before = from_ && (first == last ? first < *from_ : last <= *from_);
    bool after = to_ && first >= *to_;
    return !before && !after;
  }

  bool kernel_matches(std::string_view kernel, KernelMatches& matches) const {
    if (!kernel_) {
      return true;
    }
    if (auto found = matches.find(kernel); found != matches.end()) {
      return found->second;
    }
    bool match = std::regex_search(kernel.begin(), kernel.end(), *kernel_);
    matches.emplace(std::string(kernel), match);
    return match;
  }

  const Timeline<Walk>* timeline_;
  std::vector<bool> tiles_;                // by time line index; empty: every tile
  std::vector<bool> supersteps_;           // by superstep number; empty: every sample
  std::vector<std::uint32_t> stragglers_;  // sorted tile numbers; empty: every tile
  std::optional<std::uint64_t> from_;      // in nanoseconds, or cycles when cycles_
  std::optional<std::uint64_t> to_;
  bool cycles_ = false;
  std::optional<std::regex> kernel_;
};

// Tiles a thread encodes in each batch of encode_kept_tiles: enough that threads seldom wait for
// the slowest tile of a batch, few enough that a batch's bytes stay small.
inline constexpr std::size_t kTilesPerThread = 8;

// Encodes the tiles that `selector` keeps on the library's threads, a batch at a time so that no
// more than a batch of tiles' bytes is held, and hands them on in tile order, so that what is
// written is the same for every thread count: encode(encoder, i, k) encodes tile `i` of the time
// line, the k-th kept, into an encoder of its own; emit(encoder, i, k) then takes it, in order of
// k, on the calling thread. make() makes an encoder, held by pointer and reused batch to batch.
template <class Walk, class Make, class Encode, class Emit>
void encode_kept_tiles(const Timeline<Walk>& timeline, const Selector<Walk>& selector, Make&& make,
                       Encode&& encode, Emit&& emit) {
  std::vector<std::size_t> kept;
  for (std::size_t i = 0; i < timeline.tile_count(); ++i) {
    if (selector.keeps_tile(i)) {
      kept.push_back(i);
    }
  }
  const std::size_t batch = parallel::threads_for(kept.size()) * kTilesPerThread;
  std::vector<decltype(make())> encoders;
  for (std::size_t first = 0; first < kept.size(); first += batch) {
    const std::size_t count = std::min(batch, kept.size() - first);
    while (encoders.size() < count) {
      encoders.push_back(make());
    }
    parallel::for_each(count,
                       [&](std::size_t j) { encode(*encoders[j], kept[first + j], first + j); });
    for (std::size_t j = 0; j < count; ++j) {
      emit(*encoders[j], kept[first + j], first + j);
    }
  }
}

}  // namespace zor_package::trace
