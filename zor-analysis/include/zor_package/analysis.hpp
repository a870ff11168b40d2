// Analysis of cycle profile reports: where the cycles of a run go (per tile by step kind, per
// kernel and per operation), how unevenly the tiles are loaded, and what changed between two runs.
//
// A sample's duration is end_cycle - start_cycle modulo 2^32, so a counter that wrapped during a
// step still gives the step's true duration (as long as it is shorter than one wrap). A tile's
// total is the sum of its samples' durations; the run lasts as long as its slowest tile.
//
// Example:
//   auto summary = summarise_report(report);  // a ProfileReport or a ReportView
//   if (!summary) { ... summary.error() ... }
//   std::cout << "slowest tile " << summary->imbalance.slowest_tile << ", "
//             << summary->imbalance.slowest_to_median << " x the median tile\n";
//   auto change = compare_reports(yesterday, today);
//   for (const NamedChange& kernel : change->kernels) { ... }  // largest change first
//
// The records returned own their data: they hold no reference into the reports.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zor_package/error.hpp"
#include "zor_package/export.hpp"
#include "zor_package/fields.hpp"
#include "zor_package/names.hpp"
#include "zor_package/profile.hpp"
#include "zor_package/report_view.hpp"

namespace ZOR_PACKAGE_EXPORT zor_package {

// Statistics of a group of sample durations, in cycles.
struct DurationStats {
  std::uint64_t count = 0;
  std::uint64_t total = 0;
  double mean = 0;
  double median = 0;  // the mean of the two middle durations of an even count
  std::uint32_t min = 0;
  std::uint32_t max = 0;
  double share = 0;  // of the enclosing whole: the tile's cycles, or all cycles; 0 when it is 0

  bool operator==(const DurationStats&) const = default;
};

template <>
struct RecordFields<DurationStats> {
  static constexpr std::string_view kName = "DurationStats";
  static constexpr auto kFields =
      std::tuple{field("count", &DurationStats::count),
                 field("total", &DurationStats::total, "total_cycles"),
                 field("mean", &DurationStats::mean, "mean_cycles"),
                 field("median", &DurationStats::median, "median_cycles"),
                 field("min", &DurationStats::min, "min_cycles"),
                 field("max", &DurationStats::max, "max_cycles"),
                 field("share", &DurationStats::share)};
};

// The statistics of the samples of one kernel or one operation, under its name.
struct NamedStats {
  std::string name;
  DurationStats stats;  // share of all cycles

  bool operator==(const NamedStats&) const = default;
};

struct TileSummary {
  std::uint32_t physical_tile = 0;
  std::uint64_t samples = 0;
  std::uint64_t total = 0;  // cycles of all samples
  DurationStats all;        // over all the tile's samples; share of all cycles
  std::array<DurationStats, kStepKindCount>
      by_kind{};  // indexed by StepKind; shares of the tile's cycles

  bool operator==(const TileSummary&) const = default;
};

struct TileTotal {
  std::uint32_t physical_tile = 0;
  std::uint64_t total = 0;  // cycles

  bool operator==(const TileTotal&) const = default;
};

// How unevenly the run's cycles are spread over its tiles.
struct LoadImbalance {
  std::uint64_t run_length = 0;    // cycles of the slowest tile; 0 without tiles
  std::uint32_t slowest_tile = 0;  // its number; the lowest number among equals
  double median_total = 0;         // median of the tiles' totals
  double slowest_to_median = 0;    // run_length / median_total; 0 when the median is 0
  std::vector<TileTotal> slowest;  // every tile, by total, largest first, then by number
  std::array<DurationStats, kStepKindCount>
      slowest_by_kind{};  // the slowest tile's, shares of its cycles

  bool operator==(const LoadImbalance&) const = default;
};

struct ReportSummary {
  std::uint64_t clock_hz = 0;
  std::uint64_t samples = 0;
  std::uint64_t total = 0;
  LoadImbalance imbalance;
  std::array<DurationStats, kStepKindCount> by_kind{};  // over all tiles; shares of all cycles
  std::vector<TileSummary> tiles;      // by tile number; equal numbers in report order
  std::vector<NamedStats> kernels;     // by total, largest first, then by name
  std::vector<NamedStats> operations;  // likewise

  bool operator==(const ReportSummary&) const = default;
};

// One pass over every sample of `report`, the model or a view of it in place: both give the same
// summary. Fails only when memory runs out (an `Io` error).
[[nodiscard]] Result<ReportSummary> summarise_report(const ProfileReport& report);
[[nodiscard]] Result<ReportSummary> summarise_report(const ReportView& report);

// The median of `values`, whose order it changes (by selection: linear time, no copy): the middle
// value of an odd count, the mean of the two middle values of an even count, 0 of none. The one
// median of the library and its tools: of durations and tiles' cycles here, of tiles' memory use
// in zorpkg info.
[[nodiscard]] double median_of(std::span<std::uint32_t> values);
[[nodiscard]] double median_of(std::span<std::uint64_t> values);

// --- Tile names ------------------------------------------------------------------------------

// The digits of a tile number in names: 4, or as many as `highest` has when it has more, so that
// every tile up to `highest` is written alike and name order is tile order.
[[nodiscard]] std::size_t tile_name_width(std::uint32_t highest);

// tile_name_width of the highest tile number among `items`, each numbered by `number` (a member
// or a function): the width of a table of them.
template <class Items, class Number>
[[nodiscard]] std::size_t tile_name_width_of(const Items& items, Number number) {
  std::uint32_t highest = 0;
  for (const auto& item : items) {
    highest = std::max<std::uint32_t>(highest, std::invoke(number, item));
  }
  return tile_name_width(highest);
}

// `physical_tile` zero-padded to `width` digits: "0042".
[[nodiscard]] std::string tile_number_text(std::uint32_t physical_tile, std::size_t width);

// "tile 0042": "tile " and tile_number_text(physical_tile, width).
[[nodiscard]] std::string tile_name(std::uint32_t physical_tile, std::size_t width);

// --- Comparison of two runs --------------------------------------------------------------------

enum class ChangeStatus : std::uint8_t { Appeared, Vanished, Grew, Shrank, Held };

inline constexpr std::size_t kChangeStatusCount = 5;

// The names of the statuses, indexed by their numbers.
inline constexpr std::array<std::string_view, kChangeStatusCount> kChangeStatusNames{
    "appeared", "vanished", "grew", "shrank", "held"};

// The name of a declared status; empty for any other number.
[[nodiscard]] constexpr std::string_view name_of(ChangeStatus status) {
  return name_in(kChangeStatusNames, status);
}

// The status named exactly `name` (as name_of spells it); none for any other text.
[[nodiscard]] constexpr std::optional<ChangeStatus> change_status_from_name(std::string_view name) {
  return value_named<ChangeStatus>(kChangeStatusNames, name);
}

// Whether an item with this status is of one run only.
[[nodiscard]] constexpr bool one_sided(ChangeStatus status) {
  return status == ChangeStatus::Appeared || status == ChangeStatus::Vanished;
}

// The status of an item found in the base run or not, in the next run or not, whose quantity in
// the next run compares with the base's as `next_to_base`: an item of one run only appeared or
// vanished; any other grew, shrank or held.
[[nodiscard]] constexpr ChangeStatus change_status(bool in_base, bool in_next,
                                                   std::partial_ordering next_to_base) {
  if (!in_base && in_next) {
    return ChangeStatus::Appeared;
  }
  if (in_base && !in_next) {
    return ChangeStatus::Vanished;
  }
  return next_to_base > 0   ? ChangeStatus::Grew
         : next_to_base < 0 ? ChangeStatus::Shrank
                            : ChangeStatus::Held;
}

// The change from `base` to `next` in percent of `base`; from 0 it is 100 to anything more and 0
// to 0, so that no percentage is infinite.
[[nodiscard]] double percent_change(std::uint64_t base, std::uint64_t next);

// What a comparison weighs. Cycles, unless both reports carry a clock and the clocks differ:
// then the same cycles mean different times, and times are compared.
enum class ChangeBasis : std::uint8_t { Cycles, Time };

inline constexpr std::size_t kChangeBasisCount = 2;

// The names of the bases, indexed by their numbers.
inline constexpr std::array<std::string_view, kChangeBasisCount> kChangeBasisNames{"cycles",
                                                                                   "time"};

// The name of a declared basis; empty for any other number.
[[nodiscard]] constexpr std::string_view name_of(ChangeBasis basis) {
  return name_in(kChangeBasisNames, basis);
}

// The basis named exactly `name` (as name_of spells it); none for any other text.
[[nodiscard]] constexpr std::optional<ChangeBasis> change_basis_from_name(std::string_view name) {
  return value_named<ChangeBasis>(kChangeBasisNames, name);
}

// One side of a change: a kernel's, an operation's or a tile's samples in one report.
struct ChangeSide {
  std::uint64_t count = 0;   // samples
  std::uint64_t cycles = 0;  // their total
  double microseconds = 0;   // the cycles at the report's clock; 0 when times are not compared

  bool operator==(const ChangeSide&) const = default;
};

template <>
struct RecordFields<ChangeSide> {
  static constexpr std::string_view kName = "ChangeSide";
  static constexpr auto kFields =
      std::tuple{field("count", &ChangeSide::count), field("cycles", &ChangeSide::cycles),
                 timed(field("microseconds", &ChangeSide::microseconds, "us"))};
};

// How one quantity changed from the base report to the next.
//
// `percent` is the change over the base on the comparison's basis. Where the base is 0 (an item
// that appeared, or one that was empty before) it is 100 when the next side is not 0 and 0 when
// it is: an item that appeared counts as grown by all of itself, as one that vanished counts as
// shrunk by all of itself (-100), so that no percentage is infinite.
struct Change {
  ChangeSide base;
  ChangeSide next;
  std::int64_t cycles = 0;  // next.cycles - base.cycles, saturated at the ends of the type
  double microseconds = 0;  // next.microseconds - base.microseconds
  double percent = 0;
  ChangeStatus status = ChangeStatus::Held;  // Grew, Shrank or Held on the comparison's basis

  bool operator==(const Change&) const = default;
};

// The tool names the next side "new" and the differences by their unit: "base_count", "new_us",
// "change_cycles".
template <>
struct RecordFields<Change> {
  static constexpr std::string_view kName = "Change";
  static constexpr auto kFields =
      std::tuple{field("base", &Change::base),
                 field("next", &Change::next, "new"),
                 field("cycles", &Change::cycles, "change_cycles"),
                 timed(field("microseconds", &Change::microseconds, "change_us")),
                 field("percent", &Change::percent),
                 field("status", &Change::status)};
};

struct NamedChange {
  std::string name;
  Change change;

  bool operator==(const NamedChange&) const = default;
};

struct TileChange {
  std::uint32_t physical_tile = 0;
  Change change;  // counts are the tile's samples

  bool operator==(const TileChange&) const = default;
};

struct ReportComparison {
  std::uint64_t base_clock_hz = 0;
  std::uint64_t next_clock_hz = 0;
  ChangeBasis basis = ChangeBasis::Cycles;
  bool times = false;  // both reports carry a clock: the microseconds are filled in
  Change total;        // all samples
  // The slowest tile of each side (the lowest number among equals), and its total.
  std::uint32_t base_slowest_tile = 0;
  std::uint32_t next_slowest_tile = 0;
  Change run_length;
  // Each list holds the items of both sides, those of one side only included, by the size of
  // their change on the basis, largest first, then by name or number. A tile number that occurs
  // more than once in a report counts as one tile with all their samples.
  std::vector<TileChange> tiles;
  std::vector<NamedChange> kernels;
  std::vector<NamedChange> operations;

  bool operator==(const ReportComparison&) const = default;
};

// Compares the `next` run with the `base` run, each the model or a view of it in place, with the
// same result either way. Fails only when memory runs out (an `Io` error).
[[nodiscard]] Result<ReportComparison> compare_reports(const ProfileReport& base,
                                                       const ProfileReport& next);
[[nodiscard]] Result<ReportComparison> compare_reports(const ReportView& base,
                                                       const ReportView& next);
[[nodiscard]] Result<ReportComparison> compare_reports(const ProfileReport& base,
                                                       const ReportView& next);
[[nodiscard]] Result<ReportComparison> compare_reports(const ReportView& base,
                                                       const ProfileReport& next);

// The items of a comparison's list (tiles, kernels or operations) that a listing shows, in the
// list's order: those of one run only always, the others whose percent change is `threshold` or
// more in size; then the first `top` of them (0: all).
template <class Item>
[[nodiscard]] std::vector<const Item*> listed_changes(const std::vector<Item>& items,
                                                      double threshold, std::size_t top) {
  std::vector<const Item*> shown;
  for (const Item& item : items) {
    if (top != 0 && shown.size() == top) {
      break;
    }
    if (one_sided(item.change.status) || std::abs(item.change.percent) >= threshold) {
      shown.push_back(&item);
    }
  }
  return shown;
}

std::ostream& operator<<(std::ostream& os, const DurationStats& stats);
std::ostream& operator<<(std::ostream& os, const NamedStats& stats);
std::ostream& operator<<(std::ostream& os, const TileSummary& tile);
std::ostream& operator<<(std::ostream& os, const TileTotal& tile);
std::ostream& operator<<(std::ostream& os, const LoadImbalance& imbalance);
std::ostream& operator<<(std::ostream& os, const ReportSummary& summary);
std::ostream& operator<<(std::ostream& os, ChangeStatus status);
std::ostream& operator<<(std::ostream& os, ChangeBasis basis);
std::ostream& operator<<(std::ostream& os, const ChangeSide& side);
std::ostream& operator<<(std::ostream& os, const Change& change);
std::ostream& operator<<(std::ostream& os, const NamedChange& change);
std::ostream& operator<<(std::ostream& os, const TileChange& change);
std::ostream& operator<<(std::ostream& os, const ReportComparison& comparison);

}  // namespace zor_package
