// Supersteps of a bulk-synchronous run: which tile every other tile waits for, superstep by
// superstep, by how much, running what, and how much of the run balance would win back.
//
// The processor runs in supersteps: every tile computes, then all tiles synchronise, then they
// exchange. A barrier equalises the tiles' totals, so the whole-run load imbalance of
// summarise_report cannot see a tile that holds the others back; this analysis can.
//
// Durations are counter differences modulo 2^32, as in every analysis. Only durations are used,
// never counter values across tiles: the tiles' counters need not agree.
//
// - Superstep k of a tile (k from 0): its samples, in report order, after its (k-1)-th
//   Synchronization sample (from its first sample when k = 0) up to and including its k-th
//   Synchronization sample. Samples after a tile's last Synchronization sample are its tail, in
//   no superstep.
// - Work of a tile in superstep k: the cycles of the superstep's samples other than its
//   Synchronization sample. Wait: the cycles of that Synchronization sample.
// - Per superstep: the straggler is the tile with the most work (the lowest tile number among
//   equals); max_work, mean_work (over the tiles), imbalance_cycles = the sum over tiles of
//   (max_work - work), load_balance = mean_work / max_work (1 when max_work is 0), length = the
//   largest work + wait of any tile.
// - Per run: count (supersteps analysed), load_balance = sum of mean_work / sum of max_work (1
//   when that sum is 0), critical_path = sum of max_work, recoverable = sum of (max_work -
//   mean_work): how much shorter the run would be if every superstep were balanced; the total
//   wait and tail cycles.
// - Per tile (stragglers): the number of supersteps in which it was the straggler, and
//   excess_cycles, the sum over those supersteps of (its work - the largest work of any other
//   tile, 0 when there is none): what speeding up that one tile alone would win.
// - Per kernel (delay_costs): the sum over supersteps of max(0, the straggler's cycles in samples
//   of that kernel - the mean over all tiles of their cycles in that kernel in that superstep),
//   Synchronization samples ignored: which code made the latecomers late.
//
// Tiles that disagree on their number of Synchronization samples: the supersteps that every tile
// has are analysed (the smallest count), and `synchronizations` says so. The cycles of a tile's
// supersteps past those are counted in `unanalysed_cycles`. A report without any Synchronization
// sample has no supersteps: count is 0, which is not an error.
//
// Each entry of a report that holds samples is one tile of the run, also when its tile number
// occurs in another entry (a report built from a run never repeats one): every such entry has
// supersteps of its own and counts in every mean. An entry without samples ran nothing that was
// profiled and takes no part. A straggler is named by its tile number, so the entries of one number
// add up in `stragglers`; among entries of equal work the lower number, then the earlier entry, is
// the straggler.
//
// Example:
//   auto steps = analyse_supersteps(report);  // a ProfileReport or a ReportView
//   if (!steps) { ... steps.error() ... }
//   std::cout << steps->count << " supersteps, load balance " << steps->load_balance << '\n';
//   for (const StragglerTile& tile : steps->stragglers) { ... }  // most supersteps first
//
// The records returned own their data: they hold no reference into the reports.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "zor_package/analysis.hpp"
#include "zor_package/error.hpp"
#include "zor_package/export.hpp"
#include "zor_package/fields.hpp"
#include "zor_package/names.hpp"
#include "zor_package/profile.hpp"
#include "zor_package/report_view.hpp"

namespace ZOR_PACKAGE_EXPORT zor_package {

// The figures of one superstep.
struct SuperstepFigures {
  std::uint64_t superstep = 0;  // its number, from 0
  std::uint32_t straggler_tile = 0;
  std::uint64_t max_work = 0;  // the straggler's work, in cycles
  double mean_work = 0;
  std::uint64_t imbalance_cycles = 0;  // saturated at 2^64 - 1
  double load_balance = 1;
  std::uint64_t length = 0;

  bool operator==(const SuperstepFigures&) const = default;
};

// A tile that was the straggler of at least one superstep.
struct StragglerTile {
  std::uint32_t tile = 0;
  std::uint64_t supersteps = 0;
  std::uint64_t excess_cycles = 0;

  bool operator==(const StragglerTile&) const = default;
};

// What one kernel's samples on the stragglers cost the run.
struct DelayCost {
  std::string kernel;
  double cycles = 0;

  bool operator==(const DelayCost&) const = default;
};

template <>
struct RecordFields<SuperstepFigures> {
  static constexpr std::string_view kName = "SuperstepFigures";
  static constexpr auto kFields =
      std::tuple{field("superstep", &SuperstepFigures::superstep),
                 field("straggler_tile", &SuperstepFigures::straggler_tile),
                 field("max_work", &SuperstepFigures::max_work),
                 field("mean_work", &SuperstepFigures::mean_work),
                 field("imbalance_cycles", &SuperstepFigures::imbalance_cycles),
                 field("load_balance", &SuperstepFigures::load_balance),
                 field("length", &SuperstepFigures::length)};
};

template <>
struct RecordFields<StragglerTile> {
  static constexpr std::string_view kName = "StragglerTile";
  static constexpr auto kFields = std::tuple{field("tile", &StragglerTile::tile),
                                             field("supersteps", &StragglerTile::supersteps),
                                             field("excess_cycles", &StragglerTile::excess_cycles)};
};

template <>
struct RecordFields<DelayCost> {
  static constexpr std::string_view kName = "DelayCost";
  static constexpr auto kFields =
      std::tuple{field("kernel", &DelayCost::kernel), field("cycles", &DelayCost::cycles)};
};

// How many Synchronization samples the tiles hold. When fewest != most the tiles disagree, and
// only `fewest` supersteps are analysed.
struct SynchronizationCounts {
  std::uint64_t fewest = 0;
  std::uint64_t most = 0;
  // Up to kSynchronizationExamples tiles with each count, in report order.
  std::vector<std::uint32_t> fewest_tiles;
  std::vector<std::uint32_t> most_tiles;

  [[nodiscard]] bool agree() const { return fewest == most; }

  bool operator==(const SynchronizationCounts&) const = default;
};

inline constexpr std::size_t kSynchronizationExamples = 4;

template <>
struct RecordFields<SynchronizationCounts> {
  static constexpr std::string_view kName = "SynchronizationCounts";
  static constexpr auto kFields = std::tuple{
      field("fewest", &SynchronizationCounts::fewest), field("most", &SynchronizationCounts::most),
      field("fewest_tiles", &SynchronizationCounts::fewest_tiles),
      field("most_tiles", &SynchronizationCounts::most_tiles)};
};

struct SuperstepAnalysis {
  std::uint64_t clock_hz = 0;
  std::uint64_t tiles = 0;  // entries of the report that hold samples
  std::uint64_t count = 0;  // supersteps analysed
  double load_balance = 1;
  std::uint64_t critical_path = 0;      // cycles
  double recoverable = 0;               // cycles
  std::uint64_t wait_cycles = 0;        // of the analysed supersteps, over all tiles
  std::uint64_t tail_cycles = 0;        // over all tiles
  std::uint64_t unanalysed_cycles = 0;  // of supersteps past `count`, over all tiles
  SynchronizationCounts synchronizations;
  std::vector<SuperstepFigures> by_superstep;  // every superstep analysed, in order
  // Every tile that straggled: most supersteps first, then by excess, largest first, then by
  // tile number.
  std::vector<StragglerTile> stragglers;
  // Every kernel whose delay cost is above 0: largest first, then by name.
  std::vector<DelayCost> delay_costs;

  bool operator==(const SuperstepAnalysis&) const = default;
};

// What an analysis works out. Without the delay costs it reads no kernel name and makes no
// second pass, and `delay_costs` stays empty; every other figure is the same.
enum class SuperstepParts : std::uint8_t { All, WithoutDelayCosts };

// One pass over every sample of `report`, the model or a view of it in place, and one more over
// the samples of the straggler tiles: both give the same analysis. The memory grows with the
// tiles, supersteps and kernels, not with the samples. Fails only when memory runs out (an `Io`
// error).
[[nodiscard]] Result<SuperstepAnalysis> analyse_supersteps(
    const ProfileReport& report, SuperstepParts parts = SuperstepParts::All);
[[nodiscard]] Result<SuperstepAnalysis> analyse_supersteps(
    const ReportView& report, SuperstepParts parts = SuperstepParts::All);

// A report's summary and its superstep analysis, as summarise_report and analyse_supersteps give
// them, from one walk of each tile for both: each tile is summarised just after the superstep
// analysis has walked it, while its samples are in the cache.
struct ReportAnalysis {
  ReportSummary summary;
  SuperstepAnalysis supersteps;

  bool operator==(const ReportAnalysis&) const = default;
};

[[nodiscard]] Result<ReportAnalysis> analyse_report(const ProfileReport& report,
                                                    SuperstepParts parts = SuperstepParts::All);
[[nodiscard]] Result<ReportAnalysis> analyse_report(const ReportView& report,
                                                    SuperstepParts parts = SuperstepParts::All);

// --- Work and wait of every tile in every superstep ----------------------------------------------

// The default largest number of cells of a grid: past it, blocks of tiles and of supersteps are
// folded into one cell each.
inline constexpr std::uint64_t kSuperstepGridCells = 1U << 20U;

// Work and wait (as analyse_supersteps defines them) of each tile in each of the first
// `supersteps` supersteps, row by row: a row per report entry that holds samples, in report order,
// a column per superstep. When rows x columns would pass the cap, each cell holds the largest work
// and the smallest wait of a block of tile_block rows by superstep_block columns, so that a single
// straggler (most work, least waiting) still shows; the last block of each direction may be
// smaller.
struct SuperstepGrid {
  std::uint64_t tiles = 0;       // entries that hold samples
  std::uint64_t supersteps = 0;  // supersteps covered
  std::uint64_t tile_block = 1;  // entries folded into one row
  std::uint64_t superstep_block = 1;
  std::uint64_t rows = 0;
  std::uint64_t columns = 0;
  std::vector<std::uint32_t> row_tiles;  // the tile number of each row's first entry
  std::vector<std::uint64_t> work;       // rows x columns, row after row
  std::vector<std::uint64_t> wait;

  [[nodiscard]] bool folded() const { return tile_block > 1 || superstep_block > 1; }

  bool operator==(const SuperstepGrid&) const = default;
};

// One pass over every sample. `supersteps` is normally SuperstepAnalysis::count; a tile that has
// fewer counts zeros past its last. Fails only when memory runs out (an `Io` error); a cap of 0
// counts as 1.
[[nodiscard]] Result<SuperstepGrid> superstep_grid(const ProfileReport& report,
                                                   std::uint64_t supersteps,
                                                   std::uint64_t max_cells = kSuperstepGridCells);
[[nodiscard]] Result<SuperstepGrid> superstep_grid(const ReportView& report,
                                                   std::uint64_t supersteps,
                                                   std::uint64_t max_cells = kSuperstepGridCells);

// --- Comparison of two runs, superstep by superstep -------------------------------------------

// Where a superstep number was analysed.
enum class SuperstepPresence : std::uint8_t { Both, BaseOnly, NextOnly };

inline constexpr std::size_t kSuperstepPresenceCount = 3;

inline constexpr std::array<std::string_view, kSuperstepPresenceCount> kSuperstepPresenceNames{
    "both", "base only", "next only"};

// The name of a declared presence; empty for any other number.
[[nodiscard]] constexpr std::string_view name_of(SuperstepPresence presence) {
  return name_in(kSuperstepPresenceNames, presence);
}

// One superstep number in both runs. A side that lacks it holds zeros there.
struct SuperstepChange {
  std::uint64_t superstep = 0;
  SuperstepPresence presence = SuperstepPresence::Both;
  std::uint64_t base_max_work = 0;
  std::uint64_t next_max_work = 0;
  std::int64_t change_cycles = 0;  // next - base, saturated at the ends of the type
  std::uint32_t base_straggler_tile = 0;
  std::uint32_t next_straggler_tile = 0;
  double base_load_balance = 0;
  double next_load_balance = 0;

  bool operator==(const SuperstepChange&) const = default;
};

template <>
struct RecordFields<SuperstepChange> {
  static constexpr std::string_view kName = "SuperstepChange";
  static constexpr auto kFields =
      std::tuple{field("superstep", &SuperstepChange::superstep),
                 field("presence", &SuperstepChange::presence),
                 field("base_max_work", &SuperstepChange::base_max_work),
                 field("next_max_work", &SuperstepChange::next_max_work),
                 field("change_cycles", &SuperstepChange::change_cycles),
                 field("base_straggler_tile", &SuperstepChange::base_straggler_tile),
                 field("next_straggler_tile", &SuperstepChange::next_straggler_tile),
                 field("base_load_balance", &SuperstepChange::base_load_balance),
                 field("next_load_balance", &SuperstepChange::next_load_balance)};
};

// A superstep's change as a comparison's other items show theirs, by its max work: one of one run
// only appeared or vanished (and counts as +100% or -100%), any other grew, shrank or held.
[[nodiscard]] constexpr ChangeStatus change_status(const SuperstepChange& change) {
  return zor_package::change_status(change.presence != SuperstepPresence::NextOnly,
                                    change.presence != SuperstepPresence::BaseOnly,
                                    change.change_cycles <=> 0);
}

// The change of a superstep's max work in percent of the base's (percent_change).
[[nodiscard]] inline double percent_change(const SuperstepChange& change) {
  return percent_change(change.base_max_work, change.next_max_work);
}

// The figures of one run that the comparison sets side by side.
struct SuperstepRun {
  std::uint64_t count = 0;
  double load_balance = 1;
  std::uint64_t critical_path = 0;
  double recoverable = 0;

  bool operator==(const SuperstepRun&) const = default;
};

struct SuperstepComparison {
  SuperstepRun base;
  SuperstepRun next;
  double load_balance_points = 0;    // (next - base) load balance, in percentage points
  double critical_path_percent = 0;  // change over the base; 100 from 0 to more, 0 from 0 to 0
  // Every superstep number of either run, by the size of the change of max_work, largest first,
  // then by number.
  std::vector<SuperstepChange> by_superstep;

  bool operator==(const SuperstepComparison&) const = default;
};

// Compares the `next` run's supersteps with the `base` run's (cycles, whatever the clocks); fails
// only when memory runs out (an `Io` error).
[[nodiscard]] Result<SuperstepComparison> compare_supersteps(const SuperstepAnalysis& base,
                                                             const SuperstepAnalysis& next);

// Analyses both runs and compares them; fails only when memory runs out (an `Io` error).
[[nodiscard]] Result<SuperstepComparison> compare_supersteps(const ProfileReport& base,
                                                             const ProfileReport& next);
[[nodiscard]] Result<SuperstepComparison> compare_supersteps(const ReportView& base,
                                                             const ReportView& next);
[[nodiscard]] Result<SuperstepComparison> compare_supersteps(const ProfileReport& base,
                                                             const ReportView& next);
[[nodiscard]] Result<SuperstepComparison> compare_supersteps(const ReportView& base,
                                                             const ProfileReport& next);

std::ostream& operator<<(std::ostream& os, const SuperstepFigures& figures);
std::ostream& operator<<(std::ostream& os, const StragglerTile& tile);
std::ostream& operator<<(std::ostream& os, const DelayCost& cost);
std::ostream& operator<<(std::ostream& os, const SynchronizationCounts& counts);
std::ostream& operator<<(std::ostream& os, const SuperstepAnalysis& analysis);
std::ostream& operator<<(std::ostream& os, SuperstepPresence presence);
std::ostream& operator<<(std::ostream& os, const SuperstepChange& change);
std::ostream& operator<<(std::ostream& os, const SuperstepRun& run);
std::ostream& operator<<(std::ostream& os, const SuperstepComparison& comparison);
std::ostream& operator<<(std::ostream& os, const SuperstepGrid& grid);

}  // namespace zor_package
