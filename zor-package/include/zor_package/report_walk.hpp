// The samples of a cycle profile report, tile by tile, alike from a report in memory and from one
// read in place, for code that is written once for both (the trace writers, the Python module's
// sample table).
//
// ReportWalk<ProfileReport> hands out each CycleSample as it is. ReportWalk<ReportView> hands
// out a SampleFields, whose members are named as CycleSample's and ProfileStep's: its numbers
// and texts read once (the texts in place, valid as long as the report's bytes), its metadata and
// exchange activities read from the bytes as they are iterated. Either walk allocates nothing
// per sample, and code that reads `sample.start_cycle`, `sample.step.kernel` or iterates
// `sample.step.exchange_activities` works with both.
//
// Example:
//   zor_package::ReportWalk walk(report);  // a ProfileReport or a ReportView
//   for (std::size_t t = 0; t < walk.tile_count(); ++t) {
//     walk.for_each_sample(t, [&](const auto& sample) {
//       std::cout << walk.physical_tile(t) << ' ' << std::string_view(sample.step.kernel) << '\n';
//     });
//   }
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "zor_package/export.hpp"
#include "zor_package/profile.hpp"
#include "zor_package/report_view.hpp"

namespace ZOR_PACKAGE_EXPORT zor_package {

template <class Report>
class ReportWalk;

// The walk of a report held in memory.
template <>
class ReportWalk<ProfileReport> {
 public:
  // The report must outlive the walk and stay as it is meanwhile.
  explicit ReportWalk(const ProfileReport& report) : report_(report) {}

  [[nodiscard]] const ProfileReport& report() const { return report_; }
  [[nodiscard]] std::uint64_t clock_hz() const { return report_.clock_hz; }
  [[nodiscard]] std::size_t tile_count() const { return report_.tiles.size(); }
  // Of tile `tile` (an index below tile_count(), as every `tile` below).
  [[nodiscard]] std::uint32_t physical_tile(std::size_t tile) const {
    return report_.tiles[tile].physical_tile;
  }
  [[nodiscard]] std::size_t sample_count(std::size_t tile) const {
    return report_.tiles[tile].samples.size();
  }
  [[nodiscard]] std::uint64_t sample_count() const {
    std::uint64_t samples = 0;
    for (const TileProfile& tile : report_.tiles) {
      samples += tile.samples.size();
    }
    return samples;
  }
  // The start cycle of the tile's first sample; the tile has samples.
  [[nodiscard]] std::uint32_t first_start_cycle(std::size_t tile) const {
    return report_.tiles[tile].samples.front().start_cycle;
  }

  // Calls `visit(sample)` for each sample of the tile in order.
  template <class Visit>
  void for_each_sample(std::size_t tile, Visit&& visit) const {
    for (const CycleSample& sample : report_.tiles[tile].samples) {
      visit(sample);
    }
  }

  // Calls `visit(kind, start_cycle, end_cycle)` for the samples of the tile in order while it
  // returns true, reading nothing else of them.
  template <class Visit>
  void for_each_counter(std::size_t tile, Visit&& visit) const {
    for (const CycleSample& sample : report_.tiles[tile].samples) {
      if (!visit(sample.step.kind, sample.start_cycle, sample.end_cycle)) {
        return;
      }
    }
  }

 private:
  const ProfileReport& report_;
};

// A list of a step read in place as it is iterated: the items that StepView's `At` gives for the
// indices below its `Count`.
template <class Item, std::size_t (StepView::*Count)() const,
          Item (StepView::*At)(std::size_t) const>
class StepList {
 public:
  explicit StepList(const StepView& step) : step_(step) {}

  class Iterator {
   public:
    Iterator(const StepView* step, std::size_t index) : step_(step), index_(index) {}
    Item operator*() const { return (step_->*At)(index_); }
    Iterator& operator++() {
      ++index_;
      return *this;
    }
    bool operator==(const Iterator& other) const { return index_ == other.index_; }

   private:
    const StepView* step_;
    std::size_t index_;
  };

  [[nodiscard]] std::size_t size() const { return (step_.*Count)(); }
  [[nodiscard]] bool empty() const { return size() == 0; }
  [[nodiscard]] Iterator begin() const { return {&step_, 0}; }
  [[nodiscard]] Iterator end() const { return {&step_, size()}; }

 private:
  StepView step_;
};

// A step of a report read in place, its members named as ProfileStep's.
struct StepFields {
  std::uint32_t local_index = 0;
  std::uint32_t phase = 0;
  std::uint32_t epoch = 0;
  std::string_view operation;
  StepKind kind = StepKind::Exchange;
  std::string_view kernel;
  StepList<MetadataView, &StepView::metadata_count, &StepView::metadata> metadata;
  StepList<ProfileExchangeActivity, &StepView::exchange_activity_count,
           &StepView::exchange_activity>
      exchange_activities;
  std::uint32_t exchange_event_cycles = 0;
};

// A sample of a report read in place, its members named as CycleSample's.
struct SampleFields {
  StepFields step;
  std::uint32_t start_cycle = 0;
  std::uint32_t end_cycle = 0;
};

// The walk of a report read in place.
template <>
class ReportWalk<ReportView> {
 public:
  // The view (and the bytes under it) must outlive the walk.
  explicit ReportWalk(const ReportView& report) : report_(report) {}

  [[nodiscard]] const ReportView& report() const { return report_; }
  [[nodiscard]] std::uint64_t clock_hz() const { return report_.clock_hz(); }
  [[nodiscard]] std::size_t tile_count() const { return report_.tile_count(); }
  [[nodiscard]] std::uint32_t physical_tile(std::size_t tile) const {
    return report_.tile(tile).physical_tile();
  }
  [[nodiscard]] std::size_t sample_count(std::size_t tile) const {
    return report_.tile(tile).sample_count();
  }
  [[nodiscard]] std::uint64_t sample_count() const { return report_.sample_count(); }
  [[nodiscard]] std::uint32_t first_start_cycle(std::size_t tile) const {
    return report_.tile(tile).sample(0).start_cycle();
  }

  // Calls `visit(sample)` for each sample of the tile in order; the SampleFields handed over
  // lives until `visit` returns, its texts as long as the report's bytes.
  template <class Visit>
  void for_each_sample(std::size_t tile, Visit&& visit) const {
    for_each_sample_of(report_.tile(tile), visit);
  }

  template <class Visit>
  void for_each_counter(std::size_t tile, Visit&& visit) const {
    for_each_counter_of(report_.tile(tile), visit);
  }

  // The same, over the samples of a tile taken from the view.
  template <class Visit>
  static void for_each_sample_of(const TileProfileView& samples, Visit&& visit) {
    for (std::size_t i = 0; i < samples.sample_count(); ++i) {
      const CycleSampleView sample = samples.sample(i);
      const StepView step = sample.step();
      visit(SampleFields{
          .step = {.local_index = step.local_index(),
                   .phase = step.phase(),
                   .epoch = step.epoch(),
                   .operation = step.operation(),
                   .kind = step.kind(),
                   .kernel = step.kernel(),
                   .metadata = decltype(StepFields::metadata)(step),
                   .exchange_activities = decltype(StepFields::exchange_activities)(step),
                   .exchange_event_cycles = step.exchange_event_cycles()},
          .start_cycle = sample.start_cycle(),
          .end_cycle = sample.end_cycle()});
    }
  }

  template <class Visit>
  static void for_each_counter_of(const TileProfileView& samples, Visit&& visit) {
    for (std::size_t i = 0; i < samples.sample_count(); ++i) {
      const CycleSampleView sample = samples.sample(i);
      if (!visit(sample.step().kind(), sample.start_cycle(), sample.end_cycle())) {
        return;
      }
    }
  }

 private:
  const ReportView& report_;
};

ReportWalk(const ProfileReport&)->ReportWalk<ProfileReport>;
ReportWalk(const ReportView&)->ReportWalk<ReportView>;

}  // namespace zor_package
