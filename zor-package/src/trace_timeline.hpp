// The time line that every trace format of a cycle profile report shares: which tile comes
// first, what its rows are called, where each sample and exchange activity lies, and how cycles
// become nanoseconds.
//
// Tiles come in tile order (a stable sort, so tiles of one number keep the report's order). Each
// tile's counter values are unwrapped into 64 bits in the order they were taken; a tile's first
// value is placed within 2^31 cycles of the first tile's, so that counters that run together
// stay together when one of them has wrapped. Positions are cycles on that 64-bit line; the
// earliest sample starts at 0 ns, and nanoseconds are rounded down, so that times are exact,
// monotonic, and samples that touch in cycles touch in nanoseconds.
//
// An exchange activity starts at its step's start plus its own start cycle and lasts its own
// duration modulo 2^32. A tile's activities go on as few lanes as keep each lane free of
// overlaps, so that the events of every row nest.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cycles.hpp"
#include "zor_package/profile.hpp"

namespace zorpkg {

class TraceTimeline {
 public:
  // The report must outlive the time line; `clock_hz` is not 0.
  TraceTimeline(const zor_package::ProfileReport& report, std::uint64_t clock_hz);

  // The report's tiles in tile order.
  [[nodiscard]] const std::vector<const zor_package::TileProfile*>& tiles() const { return tiles_; }

  // The name of a tile's row of samples, "tile 0042": zero-padded to the width of the highest
  // tile number and at least 4 digits, so that name order is tile order.
  [[nodiscard]] std::string row_name(std::uint32_t physical_tile) const;

  // Calls `visit(sample, start, end)` for each sample of tiles()[index] in order, with its start
  // and end positions.
  template <class Visit>
  void for_each_sample(std::size_t index, Visit&& visit) const {
    const zor_package::TileProfile& tile = *tiles_[index];
    if (tile.samples.empty()) {
      return;
    }
    std::int64_t origin = origins_[index];
    CounterUnwrapper counter(origin, tile.samples.front().start_cycle);
    for (std::size_t i = 0; i < tile.samples.size(); ++i) {
      const zor_package::CycleSample& sample = tile.samples[i];
      std::int64_t start = i == 0 ? origin : counter.next(sample.start_cycle);
      std::int64_t end = counter.next(sample.end_cycle);
      visit(sample, start, end);
    }
  }

  // Nanoseconds from the earliest sample's start to `position`, rounded down.
  [[nodiscard]] std::uint64_t nanoseconds(std::int64_t position) const {
    return cycles_to_nanoseconds(static_cast<std::uint64_t>(position - epoch_), clock_hz_);
  }

  [[nodiscard]] std::uint64_t clock_hz() const { return clock_hz_; }

 private:
  std::vector<const zor_package::TileProfile*> tiles_;
  std::vector<std::int64_t> origins_;  // position of each tile's first counter value
  std::int64_t epoch_ = 0;             // the earliest of them: time 0
  std::uint64_t clock_hz_;
  std::size_t number_width_ = 4;
};

// An exchange activity with its place on the time line.
struct PlacedActivity {
  std::int64_t start = 0;  // positions, as on TraceTimeline
  std::int64_t end = 0;
  const zor_package::CycleSample* sample = nullptr;  // the step the activity belongs to
  const zor_package::ProfileExchangeActivity* activity = nullptr;
};

// Collects one tile's exchange activities while its samples are written, then hands them out by
// start, each with its lane: the first lane whose last activity has ended by its start. Holds
// pointers into the samples it was given.
class ActivityLanes {
 public:
  // Forgets the activities of the previous tile.
  void clear() { activities_.clear(); }

  // Adds the activities of `sample`, whose step starts at position `step_start`.
  void add(const zor_package::CycleSample& sample, std::int64_t step_start) {
    for (const zor_package::ProfileExchangeActivity& activity : sample.step.exchange_activities) {
      std::int64_t start = step_start + activity.start_cycle;
      activities_.push_back({start,
                             start + cycle_duration(activity.start_cycle, activity.end_cycle),
                             &sample, &activity});
    }
  }

  // Calls `visit(activity, lane, first)` for each activity by start (ties in the order added);
  // `first` is true for the first activity on its lane, and lanes are numbered from 0 in the
  // order they are first used.
  template <class Visit>
  void place(Visit&& visit) {
    std::ranges::stable_sort(activities_, {}, &PlacedActivity::start);
    lane_ends_.clear();
    for (const PlacedActivity& activity : activities_) {
      std::size_t lane = 0;
      while (lane < lane_ends_.size() && lane_ends_[lane] > activity.start) {
        ++lane;
      }
      bool first = lane == lane_ends_.size();
      if (first) {
        lane_ends_.push_back(activity.start);
      }
      lane_ends_[lane] = activity.end;
      visit(activity, lane, first);
    }
  }

  // The name of a lane of the tile whose row is `tile_row`: "tile 0042 exchange", then
  // "tile 0042 exchange 2", ...
  [[nodiscard]] static std::string lane_name(const std::string& tile_row, std::size_t lane);

 private:
  std::vector<PlacedActivity> activities_;
  std::vector<std::int64_t> lane_ends_;
};

}  // namespace zorpkg
