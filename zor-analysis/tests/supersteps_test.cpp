// The superstep analysis on small reports whose figures are worked out by hand (a straggler tie,
// equal and zero work, tiles that disagree on their synchronisations, a tail, no synchronisation
// at all, wrapped and unrelated counters, repeated tile numbers), on generated runs with planted
// stragglers, and the comparison of two runs.
#include "zor_package/supersteps.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <map>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "generated_reports.hpp"
#include "parallel.hpp"
#include "result_text.hpp"
#include "saturated.hpp"
#include "zor_package/report_view.hpp"
#include "zor_package/threads.hpp"
#include "zor_samples/bulk_synchronous.hpp"

namespace zor_package {
namespace {

// Single-letter names for the step kinds keep the hand-written schedules below to one row per
// sample. In the oracle, only Synchronization closes a superstep; Compute, Exchange and Idle all
// add to work, so an Idle sample after the last synchronisation counts toward the tail.
constexpr StepKind C = StepKind::Compute;
constexpr StepKind S = StepKind::Synchronization;
constexpr StepKind X = StepKind::Exchange;
constexpr StepKind I = StepKind::Idle;

// One sample of a hand-written schedule: its kind, the kernel it names, and how many counter
// cycles it lasts.
struct Step {
  StepKind kind;
  const char* kernel;
  std::uint32_t cycles;
};

// A tile whose samples follow one another from the counter value `start`, which may wrap.
TileProfile tile(std::uint32_t number, std::uint32_t start, std::initializer_list<Step> steps) {
  // The report's tile number is taken as given, so two entries may share it; the superstep tests
  // rely on that for repeated tile numbers.
  TileProfile tile{.physical_tile = number};
  // Unsigned arithmetic lets the counter wrap. For example, a start of 0xfffffff0 with a 10-cycle
  // step ends at 0xfffffffa, and the next sample starts at 0xfffffffb.
  std::uint32_t counter = start;
  for (const Step& step : steps) {
    tile.samples.push_back({.step = {.operation = "op", .kind = step.kind, .kernel = step.kernel},
                            .start_cycle = counter,
                            .end_cycle = counter + step.cycles});
    // The extra one leaves a one-cycle gap between samples. Durations therefore come only from
    // each sample's own end minus start, never from the distance between samples.
    counter += step.cycles + 1;
  }
  return tile;
}

// The analysis of the model, which the analysis of the view of its bytes must equal.
SuperstepAnalysis analysed(const ProfileReport& report) {
  // Every figure is checked three ways against this model result: from the view of the written
  // bytes, from the combined report analysis on one thread, and from the combined analysis on two
  // threads.
  const Result<SuperstepAnalysis> from_model = analyse_supersteps(report);
  EXPECT_TRUE(from_model.has_value()) << from_model.error();
  Bytes bytes;
  EXPECT_TRUE(report.write(bytes).has_value());
  const Result<ReportView> view = ReportView::open(bytes);
  EXPECT_TRUE(view.has_value()) << view.error();
  if (view) {
    // The rendered Results are compared, so a failure on one side and success on the other also
    // shows as a mismatch, with its error text.
    EXPECT_EQ(render(analyse_supersteps(*view)), render(from_model));
  }
  // The summary and the analysis from one walk of each tile are those of their own walks, on one
  // thread and with every loop on two.
  const Result<ReportSummary> summary = summarise_report(report);
  for (const std::size_t threads : {1U, 2U}) {
    // Both scopes live for one pass of this loop only, so the second pass runs with two threads
    // without the first pass's settings.
    const parallel::FloorsScope every_loop(threads == 1);
    const ThreadCountScope scope(threads);
    const Result<ReportAnalysis> both = analyse_report(report);
    EXPECT_TRUE(both.has_value()) << both.error();
    if (both && summary && from_model) {
      EXPECT_EQ(both->summary, *summary);
      EXPECT_EQ(render(Result<SuperstepAnalysis>(both->supersteps)), render(from_model));
    }
    // When the view did not open, an empty analysis stands in here; the guard below then skips the
    // comparison, and the earlier expectation has already reported the failure.
    const Result<ReportAnalysis> from_view =
        view ? analyse_report(*view) : Result<ReportAnalysis>(ReportAnalysis{});
    if (view && both && from_view) {
      EXPECT_EQ(*from_view, *both);
    }
  }
  // On failure, the caller gets a default analysis, so its own expectations fail with readable
  // values instead of value() throwing.
  return from_model.value_or(SuperstepAnalysis{});
}

// Three tiles, two supersteps, tails on tiles 0 and 1:
//   superstep 0: work 10 (a 10), 6 (a 4, b 2), 8 (b 8); waits 5, 11, 7
//   superstep 1: work 10 (x 4, b 6), 16 (x 4, b 12), 3 (a 3); waits 3, 1, 13
ProfileReport three_tiles(std::uint32_t start0, std::uint32_t start1, std::uint32_t start2) {
  // The three start arguments let tests shift or wrap each tile's counter independently. Superstep
  // lengths are work plus wait: 15, 17, 15 in superstep 0 and 13, 17, 16 in superstep 1. Tile 2
  // ends on a synchronisation, so it has no tail.
  return {.clock_hz = 1000,
          .tiles = {
              tile(0, start0,
                   {{C, "a", 10}, {S, "s", 5}, {X, "x", 4}, {C, "b", 6}, {S, "s", 3}, {C, "a", 7}}),
              tile(1, start1,
                   {{C, "a", 4},
                    {C, "b", 2},
                    {S, "s", 11},
                    {X, "x", 4},
                    {C, "b", 12},
                    {S, "s", 1},
                    {I, "i", 2}}),
              tile(2, start2, {{C, "b", 8}, {S, "s", 7}, {C, "a", 3}, {S, "s", 13}})}};
}

TEST(Supersteps, FiguresOfEachSuperstepTheRunTheStragglersAndTheKernels) {
  // Starts of 0, 100 and 5000 give tiles counters that disagree, which the analysis must ignore
  // because it works only with durations.
  const SuperstepAnalysis analysis = analysed(three_tiles(0, 100, 5000));

  EXPECT_EQ(analysis.tiles, 3U);
  EXPECT_EQ(analysis.count, 2U);
  ASSERT_EQ(analysis.by_superstep.size(), 2U);
  // Superstep 0 has works 10, 6 and 8. The maximum is 10, on tile 0, and the mean is 24/3 = 8.
  // Imbalance is the sum of gaps to the maximum, 0 + 4 + 2 = 6. Load balance is 8/10, and the
  // length is the largest work plus wait, 6 + 11 = 17.
  EXPECT_EQ(analysis.by_superstep[0], (SuperstepFigures{.superstep = 0,
                                                        .straggler_tile = 0,
                                                        .max_work = 10,
                                                        .mean_work = 8,
                                                        .imbalance_cycles = 6,
                                                        .load_balance = 0.8,
                                                        .length = 17}));
  // Superstep 1 has works 10, 16 and 3, so the mean is 29/3. Imbalance is 6 + 0 + 13 = 19, and the
  // length is tile 1's 16 + 1 = 17.
  EXPECT_EQ(analysis.by_superstep[1], (SuperstepFigures{.superstep = 1,
                                                        .straggler_tile = 1,
                                                        .max_work = 16,
                                                        .mean_work = 29.0 / 3,
                                                        .imbalance_cycles = 19,
                                                        .load_balance = 29.0 / 3 / 16,
                                                        .length = 17}));
  // The critical path is the sum of each superstep's maximum work, 10 + 16. The run's load balance
  // is the sum of means over that sum, and the recoverable figure is the sum of each maximum minus
  // its mean.
  EXPECT_EQ(analysis.critical_path, 26U);
  EXPECT_DOUBLE_EQ(analysis.load_balance, (8 + 29.0 / 3) / 26);
  EXPECT_DOUBLE_EQ(analysis.recoverable, 2 + (16 - 29.0 / 3));
  // Every tile's synchronisation durations in analysed supersteps are summed: 5 + 11 + 7 + 3 + 1 +
  // 13 = 40.
  EXPECT_EQ(analysis.wait_cycles, 40U);
  // The tails are tile 0's trailing a 7 and tile 1's idle 2, which counts as work.
  EXPECT_EQ(analysis.tail_cycles, 9U);
  EXPECT_EQ(analysis.unanalysed_cycles, 0U);
  // The fields are the fewest and most synchronisations, then the tiles at each count. All three
  // tiles synchronise twice, so each tile is listed under both counts.
  EXPECT_EQ(analysis.synchronizations, (SynchronizationCounts{2, 2, {0, 1, 2}, {0, 1, 2}}));
  EXPECT_TRUE(analysis.synchronizations.agree());
  // Both straggled once: the larger excess first.
  EXPECT_EQ(analysis.stragglers, (std::vector<StragglerTile>{{1, 1, 6}, {0, 1, 2}}));
  // Superstep 0, tile 0: a 10 against a mean of 14/3. Superstep 1, tile 1: b 12 against 6, x 4
  // against 8/3.
  ASSERT_EQ(analysis.delay_costs.size(), 3U);
  // In superstep 1, straggler tile 1 ran b for 12 cycles, while b's mean over all three tiles is
  // (6 + 12 + 0)/3 = 6. That gives the largest cost, so it sorts first.
  EXPECT_EQ(analysis.delay_costs[0], (DelayCost{"b", 6}));
  EXPECT_EQ(analysis.delay_costs[1], (DelayCost{"a", 10 - 14.0 / 3}));
  EXPECT_EQ(analysis.delay_costs[2], (DelayCost{"x", 4 - 8.0 / 3}));
}

TEST(Supersteps, WithoutDelayCostsEveryOtherFigureIsTheSame) {
  const ProfileReport report = three_tiles(0, 100, 5000);
  SuperstepAnalysis all = analysed(report);
  // The lighter mode must leave out the delay costs and change nothing else; the comparison below
  // clears them from the full analysis before testing equality.
  const Result<SuperstepAnalysis> lighter =
      analyse_supersteps(report, SuperstepParts::WithoutDelayCosts);
  ASSERT_TRUE(lighter.has_value()) << lighter.error();
  EXPECT_TRUE(lighter->delay_costs.empty());
  all.delay_costs.clear();
  EXPECT_EQ(*lighter, all);
}

// Each tile's figures depend only on durations taken modulo 2^32, so starts that wrap in mid-run
// or differ wildly between tiles must give exactly the reference analysis.
TEST(Supersteps, CountersThatWrapOrDisagreeAcrossTilesGiveTheSameFigures) {
  const SuperstepAnalysis reference = analysed(three_tiles(0, 100, 5000));
  // Tile 0 wraps during its first samples, tile 1 crosses 0x80000000, and tile 2 starts near zero.
  EXPECT_EQ(analysed(three_tiles(0xfffffff0, 0x7fffffff, 3)), reference);
  // All three tiles start within a few dozen counts of the top, so every one of them wraps early.
  EXPECT_EQ(analysed(three_tiles(0xffffffff, 0xffffffe0, 0xffffffd0)), reference);
}

TEST(Supersteps, TiesEqualWorkAndZeroWork) {
  // Superstep 0: tiles 5 and 2 tie at 7, tile 9 has 3: the lower number straggles, by nothing.
  // Superstep 1: every tile works 4. Superstep 2: nobody works at all.
  const ProfileReport report{
      .tiles = {tile(5, 0, {{C, "k", 7}, {S, "s", 1}, {C, "k", 4}, {S, "s", 1}, {S, "s", 2}}),
                tile(2, 0, {{C, "k", 7}, {S, "s", 1}, {C, "k", 4}, {S, "s", 1}, {S, "s", 2}}),
                tile(9, 0, {{C, "k", 3}, {S, "s", 5}, {C, "k", 4}, {S, "s", 1}, {S, "s", 2}})}};
  // Superstep 0 has works 7, 7 and 3. Tile 2 wins the tie despite coming second in the report, so
  // the tie is settled by tile number rather than position. Its excess over the runner-up is 7 - 7
  // = 0.
  const SuperstepAnalysis analysis = analysed(report);

  ASSERT_EQ(analysis.count, 3U);
  EXPECT_EQ(analysis.by_superstep[0].straggler_tile, 2U);
  // The imbalance is 0 + 0 + (7 - 3) = 4.
  EXPECT_EQ(analysis.by_superstep[0].imbalance_cycles, 4U);
  EXPECT_EQ(analysis.by_superstep[1], (SuperstepFigures{.superstep = 1,
                                                        .straggler_tile = 2,
                                                        .max_work = 4,
                                                        .mean_work = 4,
                                                        .imbalance_cycles = 0,
                                                        .load_balance = 1,
                                                        .length = 5}));
  // In superstep 2 a synchronisation follows a synchronisation, so every tile's work is zero; load
  // balance is defined as 1 when the maximum is zero.
  EXPECT_EQ(analysis.by_superstep[2], (SuperstepFigures{.superstep = 2,
                                                        .straggler_tile = 2,
                                                        .max_work = 0,
                                                        .mean_work = 0,
                                                        .imbalance_cycles = 0,
                                                        .load_balance = 1,
                                                        .length = 2}));
  // Tile 2 straggles in all three supersteps with an excess of zero each time.
  EXPECT_EQ(analysis.stragglers, (std::vector<StragglerTile>{{2, 3, 0}}));
  // Tile 2 ran k for 7 against a mean of 17/3 in superstep 0, and exactly the mean after.
  ASSERT_EQ(analysis.delay_costs.size(), 1U);
  EXPECT_DOUBLE_EQ(analysis.delay_costs[0].cycles, 7 - 17.0 / 3);
  // The critical path is 7 + 4 + 0.
  EXPECT_EQ(analysis.critical_path, 11U);
}

TEST(Supersteps, StragglersOfEqualCountAndExcessComeInTileOrder) {
  // Tile 7 straggles in superstep 0 and tile 3 in superstep 1, each by 4 cycles.
  const ProfileReport report{
      .tiles = {tile(7, 0, {{C, "k", 9}, {S, "s", 1}, {C, "k", 5}, {S, "s", 5}}),
                tile(3, 0, {{C, "k", 5}, {S, "s", 5}, {C, "k", 9}, {S, "s", 1}})}};
  // Both stragglers have one superstep and an excess of 4 (9 against 5 each time), so the tile
  // number decides the order, and 3 comes before 7.
  EXPECT_EQ(analysed(report).stragglers, (std::vector<StragglerTile>{{3, 1, 4}, {7, 1, 4}}));
}

TEST(Supersteps, AKernelBelowTheMeanOnTheStragglerCostsNothingThere) {
  // Superstep 0: tile 0 straggles (12 against 8) running k for 2 against a mean of 5, which
  // costs nothing rather than -3, and m for 10 against 5. Superstep 1: k for 10 against 6.
  const ProfileReport report{
      .tiles = {tile(0, 0, {{C, "k", 2}, {C, "m", 10}, {S, "s", 1}, {C, "k", 10}, {S, "s", 1}}),
                tile(1, 0, {{C, "k", 8}, {S, "s", 5}, {C, "k", 2}, {S, "s", 9}})}};
  // Costs are floored at zero per superstep, before summing. Without the floor, k would total -3 +
  // 4 = 1 instead of 4.
  const SuperstepAnalysis analysis = analysed(report);
  ASSERT_EQ(analysis.delay_costs.size(), 2U);
  // m costs 10 - (10 + 0)/2 = 5. In superstep 1, k costs 10 - (10 + 2)/2 = 4, so m sorts first.
  EXPECT_EQ(analysis.delay_costs[0].kernel, "m");
  EXPECT_DOUBLE_EQ(analysis.delay_costs[0].cycles, 5);
  EXPECT_EQ(analysis.delay_costs[1].kernel, "k");
  EXPECT_DOUBLE_EQ(analysis.delay_costs[1].cycles, 4);
}

TEST(Supersteps, EveryTileIdleAtEveryBarrierIsBalanced) {
  const ProfileReport report{
      .tiles = {tile(0, 0, {{S, "s", 3}, {S, "s", 3}}), tile(1, 0, {{S, "s", 4}, {S, "s", 9}})}};
  // With no work anywhere, both the critical path and the summed maxima are zero, so load balance
  // falls back to 1 and recoverable is 0. The waits are 3 + 3 + 4 + 9 = 19, and the stragglers ran
  // no kernels, so there are no delay costs.
  const SuperstepAnalysis analysis = analysed(report);
  EXPECT_EQ(analysis.count, 2U);
  EXPECT_EQ(analysis.critical_path, 0U);
  EXPECT_EQ(analysis.load_balance, 1.0);
  EXPECT_EQ(analysis.recoverable, 0.0);
  EXPECT_EQ(analysis.wait_cycles, 19U);
  EXPECT_TRUE(analysis.delay_costs.empty());
}

TEST(Supersteps, TilesThatDisagreeOnTheirSynchronisationsShareTheirCommonSupersteps) {
  // Tile 4 synchronises three times, tiles 1 and 6 twice: two supersteps are analysed; tile 4's
  // third superstep (20 + 2 cycles) is counted apart, and so are the tails.
  const ProfileReport report{
      .tiles = {tile(4, 0,
                     {{C, "k", 5},
                      {S, "s", 1},
                      {C, "k", 5},
                      {S, "s", 1},
                      {C, "k", 20},
                      {S, "s", 2},
                      {C, "k", 8}}),
                tile(1, 0, {{C, "k", 3}, {S, "s", 3}, {C, "k", 9}, {S, "s", 1}, {C, "k", 30}}),
                tile(6, 0, {{C, "k", 3}, {S, "s", 3}, {C, "k", 1}, {S, "s", 1}})}};
  // Only the fewest count of supersteps, 2, is analysed, because superstep k must exist on every
  // tile. Superstep 1's works are 5, 9 and 1, so tile 1 straggles with 9.
  const SuperstepAnalysis analysis = analysed(report);

  EXPECT_EQ(analysis.count, 2U);
  // The example tiles are listed in report order: tiles 1 and 6 at two synchronisations, and tile
  // 4 alone at three.
  EXPECT_EQ(analysis.synchronizations, (SynchronizationCounts{2, 3, {1, 6}, {4}}));
  EXPECT_FALSE(analysis.synchronizations.agree());
  // Tile 4's third superstep is 20 of work plus 2 of wait. The tails are tile 4's 8, tile 1's 30
  // and tile 6's 0, giving 38.
  EXPECT_EQ(analysis.unanalysed_cycles, 22U);
  EXPECT_EQ(analysis.tail_cycles, 38U);
  EXPECT_EQ(analysis.by_superstep[1].straggler_tile, 1U);
  EXPECT_EQ(analysis.by_superstep[1].max_work, 9U);
}

TEST(Supersteps, AReportWithoutSynchronisationHasNoSupersteps) {
  const ProfileReport report{
      .clock_hz = 5,
      .tiles = {tile(0, 0, {{C, "k", 5}, {X, "x", 2}}), tile(1, 0, {{C, "k", 7}}), tile(2, 0, {})}};
  // Tile 2 has no samples, so it takes no part and the tile count is 2. With no synchronisation,
  // each tile's work is all tail: 5 + 2 + 7 = 14. Both tiles sit at zero synchronisations, so each
  // tile is listed under both counts.
  const SuperstepAnalysis analysis = analysed(report);
  EXPECT_EQ(analysis, (SuperstepAnalysis{.clock_hz = 5,
                                         .tiles = 2,
                                         .count = 0,
                                         .tail_cycles = 14,
                                         .synchronizations = {0, 0, {0, 1}, {0, 1}}}));
  // An empty report yields the default analysis, with zero clock and zero tiles.
  EXPECT_EQ(analysed(ProfileReport{}), SuperstepAnalysis{});
}

TEST(Supersteps, EntriesOfOneTileNumberEachTakePartAndStraggleUnderThatNumber) {
  // Two entries of tile 3 and one of tile 1: three tiles in every mean. Superstep 0: the second
  // entry of tile 3 straggles (9 against 4 and 2); superstep 1: the first one (6 against 5 and 1).
  const ProfileReport report{
      .tiles = {tile(3, 0, {{C, "k", 4}, {S, "s", 1}, {C, "k", 6}, {S, "s", 1}}),
                tile(1, 0, {{C, "k", 2}, {S, "s", 1}, {C, "k", 5}, {S, "s", 1}}),
                tile(3, 0, {{C, "k", 9}, {S, "s", 1}, {C, "m", 1}, {S, "s", 1}})}};
  // Tile 3's two entries merge into one straggler record: two supersteps with an excess of (9 - 4)
  // + (6 - 5) = 6.
  const SuperstepAnalysis analysis = analysed(report);
  EXPECT_EQ(analysis.tiles, 3U);
  EXPECT_DOUBLE_EQ(analysis.by_superstep[0].mean_work, 5);
  EXPECT_EQ(analysis.stragglers, (std::vector<StragglerTile>{{3, 2, 6}}));
  // k: 9 - 15/3 in superstep 0, 6 - 11/3 in superstep 1, each from its own entry.
  ASSERT_EQ(analysis.delay_costs.size(), 1U);
  // In superstep 1 the third entry ran m instead of k, so k's total there is 6 + 5 = 11. m, run
  // only by a non-straggler, costs nothing.
  EXPECT_DOUBLE_EQ(analysis.delay_costs[0].cycles, (9 - 5.0) + (6 - 11.0 / 3));
}

// Each seed is run only for the checks inside analysed: model against view, and the combined
// analysis on one and on two threads.
TEST(Supersteps, TheModelAndTheViewAgreeOnGeneratedReports) {
  for (std::uint32_t seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE(seed);
    tests::ReportGenerator generator(seed);
    (void)analysed(generator.report());
  }
}

// The analysis worked out from the definitions of zor_package/supersteps.hpp alone, by the
// plainest means: each tile split into supersteps first, then every figure from those lists. The
// optimised analysis (one pass, in parallel, with tables of its own) must agree with it.
SuperstepAnalysis oracle(const ProfileReport& report) {
  // The work of one tile's superstep is the sum of its non-synchronisation durations, the wait is
  // the closing synchronisation's duration, and kernels splits the work by kernel name.
  struct Superstep {
    std::uint64_t work = 0;
    std::uint64_t wait = 0;
    std::map<std::string, std::uint64_t> kernels;
  };
  struct Tile {
    std::uint32_t number = 0;
    std::vector<Superstep> supersteps;
    std::uint64_t tail = 0;
  };
  std::vector<Tile> tiles;
  for (const TileProfile& profile : report.tiles) {
    if (profile.samples.empty()) {
      continue;  // ran nothing profiled: no part
    }
    Tile& tile = tiles.emplace_back(Tile{.number = profile.physical_tile});
    Superstep current;
    for (const CycleSample& sample : profile.samples) {
      const std::uint32_t cycles = sample.end_cycle - sample.start_cycle;  // modulo 2^32
      // A synchronisation closes the current superstep, so each superstep holds exactly one wait.
      if (sample.step.kind == StepKind::Synchronization) {
        current.wait = cycles;
        tile.supersteps.push_back(std::move(current));
        current = {};
      } else {
        current.work += cycles;
        current.kernels[sample.step.kernel] += cycles;
      }
    }
    // Work after the last synchronisation is never closed into a superstep; it counts as the tail.
    tile.tail = current.work;
  }
  // The tile count is the number of entries with samples, so repeated tile numbers count once per
  // entry.
  SuperstepAnalysis analysis{.clock_hz = report.clock_hz, .tiles = tiles.size()};
  if (tiles.empty()) {
    return analysis;
  }
  // The pick argument is a ranges min or max element over the number of supersteps. The vector is
  // non-empty here, so dereferencing the result is valid.
  const auto counts = [&](auto pick) {
    return pick(tiles, {}, [](const Tile& t) { return t.supersteps.size(); })->supersteps.size();
  };
  SynchronizationCounts& synchronizations = analysis.synchronizations;
  synchronizations.fewest = counts(std::ranges::min_element);
  synchronizations.most = counts(std::ranges::max_element);
  // When fewest equals most, each tile is checked against both counts and can land in both lists,
  // each capped at kSynchronizationExamples.
  for (const Tile& tile : tiles) {
    for (auto [count, examples] :
         {std::pair{synchronizations.fewest, &synchronizations.fewest_tiles},
          std::pair{synchronizations.most, &synchronizations.most_tiles}}) {
      if (tile.supersteps.size() == count && examples->size() < kSynchronizationExamples) {
        examples->push_back(tile.number);
      }
    }
  }
  // Every tile has at least this many supersteps, so supersteps[k] below is in range for all of
  // them.
  analysis.count = synchronizations.fewest;
  const auto n = static_cast<double>(tiles.size());
  // The 128-bit sums cannot overflow over many 64-bit works; saturated() clamps them only at the
  // end.
  Uint128 max_sum = 0;
  Uint128 wait_sum = 0;
  double mean_sum = 0;
  std::map<std::uint32_t, StragglerTile> stragglers;
  std::map<std::string, double> costs;
  for (std::uint64_t k = 0; k < analysis.count; ++k) {
    std::size_t straggler = 0;
    for (std::size_t t = 1; t < tiles.size(); ++t) {
      const std::uint64_t work = tiles[t].supersteps[k].work;
      const std::uint64_t most = tiles[straggler].supersteps[k].work;
      // The strict comparison keeps the earlier entry when two entries share both work and tile
      // number.
      if (work > most || (work == most && tiles[t].number < tiles[straggler].number)) {
        straggler = t;
      }
    }
    SuperstepFigures figures{.superstep = k,
                             .straggler_tile = tiles[straggler].number,
                             .max_work = tiles[straggler].supersteps[k].work};
    std::uint64_t work = 0;
    // Second is the largest work among the other entries, so the straggler's excess is max -
    // second; with a single tile it stays 0 and the excess is the whole maximum.
    std::uint64_t second = 0;
    Uint128 imbalance = 0;
    for (std::size_t t = 0; t < tiles.size(); ++t) {
      const Superstep& step = tiles[t].supersteps[k];
      work += step.work;
      wait_sum += step.wait;
      // Gaps to the maximum are summed over all tiles, the straggler adding 0; for 10, 6 and 8
      // that is 6.
      imbalance += figures.max_work - step.work;
      figures.length = std::max(figures.length, step.work + step.wait);
      if (t != straggler) {
        second = std::max(second, step.work);
      }
    }
    figures.mean_work = static_cast<double>(work) / n;
    figures.imbalance_cycles = saturated(imbalance);
    // Load balance is 1 when the maximum work is zero, so a superstep with no work counts as
    // balanced.
    figures.load_balance =
        figures.max_work == 0 ? 1.0 : figures.mean_work / static_cast<double>(figures.max_work);
    analysis.by_superstep.push_back(figures);
    max_sum += figures.max_work;
    mean_sum += figures.mean_work;
    analysis.recoverable += static_cast<double>(figures.max_work) - figures.mean_work;
    StragglerTile& tile = stragglers[figures.straggler_tile];
    tile.tile = figures.straggler_tile;
    tile.supersteps += 1;
    tile.excess_cycles += figures.max_work - second;
    // For each kernel the straggler ran, its cycles are compared with that kernel's mean over all
    // tiles, tiles without it counting zero. For example, a 10 against (10 + 4 + 0)/3 costs 10 -
    // 14/3.
    for (const auto& [kernel, cycles] : tiles[straggler].supersteps[k].kernels) {
      std::uint64_t all = 0;
      for (const Tile& other : tiles) {
        auto found = other.supersteps[k].kernels.find(kernel);
        all += found == other.supersteps[k].kernels.end() ? 0 : found->second;
      }
      costs[kernel] += std::max(0.0, static_cast<double>(cycles) - static_cast<double>(all) / n);
    }
  }
  for (const Tile& tile : tiles) {
    analysis.tail_cycles += tile.tail;
    // Supersteps beyond the analysed count go, work plus wait, into the unanalysed figure.
    for (std::size_t k = analysis.count; k < tile.supersteps.size(); ++k) {
      analysis.unanalysed_cycles += tile.supersteps[k].work + tile.supersteps[k].wait;
    }
  }
  analysis.critical_path = saturated(max_sum);
  analysis.wait_cycles = saturated(wait_sum);
  // The run's load balance is the summed means over the summed maxima, and 1 when no superstep had
  // any work.
  analysis.load_balance = max_sum == 0 ? 1.0 : mean_sum / static_cast<double>(max_sum);
  for (const auto& [number, tile] : stragglers) {
    analysis.stragglers.push_back(tile);
  }
  // Swapping a and b in the counts and excess sorts those descending, while the tile number stays
  // ascending.
  std::ranges::sort(analysis.stragglers, [](const StragglerTile& a, const StragglerTile& b) {
    return std::tuple(b.supersteps, b.excess_cycles, a.tile) <
           std::tuple(a.supersteps, a.excess_cycles, b.tile);
  });
  for (const auto& [kernel, cycles] : costs) {
    // A kernel whose floored cost is zero everywhere is dropped, so only kernels that ever
    // exceeded their mean on a straggler appear.
    if (cycles > 0) {
      analysis.delay_costs.push_back({kernel, cycles});
    }
  }
  // Costs are sorted largest first, with equal costs ordered by kernel name.
  std::ranges::sort(analysis.delay_costs, [](const DelayCost& a, const DelayCost& b) {
    return a.cycles != b.cycles ? a.cycles > b.cycles : a.kernel < b.kernel;
  });
  return analysis;
}

// The figures that are sums of doubles may differ from the oracle's in their last bits, where
// the two add in another order; every other figure must be the same.
void expect_agrees_with_oracle(const SuperstepAnalysis& analysis, SuperstepAnalysis expected) {
  // The tolerance is relative, but it becomes absolute below a magnitude of 1, so figures near
  // zero are not held to impossible precision.
  const auto near = [](double actual, double wanted) {
    return std::abs(actual - wanted) <= 1e-9 * std::max(1.0, std::abs(wanted));
  };
  EXPECT_TRUE(near(analysis.recoverable, expected.recoverable));
  EXPECT_TRUE(near(analysis.load_balance, expected.load_balance));
  // After checking the doubles for nearness, they are copied across, so the whole-struct
  // comparison below is exact for every other field.
  expected.recoverable = analysis.recoverable;
  expected.load_balance = analysis.load_balance;
  // The element-wise loop below assumes the lists are the same length, so a size mismatch stops
  // the check here.
  ASSERT_EQ(analysis.delay_costs.size(), expected.delay_costs.size());
  for (std::size_t i = 0; i < expected.delay_costs.size(); ++i) {
    EXPECT_TRUE(near(analysis.delay_costs[i].cycles, expected.delay_costs[i].cycles))
        << analysis.delay_costs[i] << " against " << expected.delay_costs[i];
    expected.delay_costs[i].cycles = analysis.delay_costs[i].cycles;
  }
  EXPECT_EQ(analysis, expected);
}

TEST(Supersteps, TheAnalysisIsTheOracleOfItsDefinitions) {
  for (std::uint32_t seed = 1; seed <= 500; ++seed) {
    SCOPED_TRACE(seed);
    tests::ReportGenerator generator(seed);
    ProfileReport report = generator.report();
    expect_agrees_with_oracle(analysed(report), oracle(report));
    // Also when every tile has supersteps and equal work is common: a report whose samples are
    // each tile's first few, alternating work and synchronisation with a few durations.
    for (std::size_t t = 0; t < report.tiles.size(); ++t) {
      for (std::size_t s = 0; s < report.tiles[t].samples.size(); ++s) {
        CycleSample& sample = report.tiles[t].samples[s];
        // Every third sample becomes a synchronisation, and durations are 0, 5 or 10, which makes
        // ties in work common. For example, seed 1, tile 0, sample 0 gives (1 + 0 + 0) % 3 = 1,
        // that is 5 cycles.
        sample.step.kind = s % 3 == 2 ? S : C;
        sample.end_cycle = sample.start_cycle + static_cast<std::uint32_t>((seed + t + s) % 3) * 5;
      }
    }
    expect_agrees_with_oracle(analysed(report), oracle(report));
  }
  for (std::uint64_t seed = 1; seed <= 3; ++seed) {
    SCOPED_TRACE("bulk-synchronous " + std::to_string(seed));
    // Runs of 5, 10 and 15 tiles with 9 supersteps each.
    const samples::BulkSynchronousRun run = samples::bulk_synchronous_run(
        {.tiles = static_cast<std::uint32_t>(5 * seed), .supersteps = 9, .seed = seed});
    expect_agrees_with_oracle(analysed(run.report), oracle(run.report));
  }
}

// On generated bulk-synchronous runs the planted tile straggles in every superstep, by the margin
// over the next tile that the generator recorded, and only it runs the straggler's kernel.
TEST(Supersteps, PlantedStragglersAreFoundExactly) {
  for (std::uint64_t seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(seed);
    const samples::BulkSynchronousOptions options{
        .tiles = static_cast<std::uint32_t>(3 + seed * 5), .supersteps = 12, .seed = seed};
    const samples::BulkSynchronousRun run = samples::bulk_synchronous_run(options);
    const SuperstepAnalysis analysis = analysed(run.report);

    ASSERT_EQ(analysis.count, options.supersteps);
    EXPECT_EQ(analysis.tail_cycles, run.tail_cycles);
    std::uint64_t excess = 0;
    std::uint64_t wait = 0;
    for (const samples::PlantedStraggler& planted : run.planted) {
      const SuperstepFigures& figures = analysis.by_superstep[planted.superstep];
      EXPECT_EQ(figures.straggler_tile, planted.tile);
      std::uint64_t most = 0;
      std::uint64_t second = 0;
      for (std::uint32_t t = 0; t < options.tiles; ++t) {
        // The generator's work and wait tables are laid out tile by tile: tile t's superstep s
        // sits at t * supersteps + s.
        const std::size_t at = std::size_t{t} * options.supersteps + planted.superstep;
        wait += run.wait[at];
        (t == planted.tile ? most : second) =
            std::max(t == planted.tile ? most : second, run.work[at]);
      }
      EXPECT_EQ(figures.max_work, most);
      excess += most - second;
    }
    std::uint64_t stragglers_excess = 0;
    std::uint64_t stragglers_supersteps = 0;
    for (const StragglerTile& tile : analysis.stragglers) {
      stragglers_excess += tile.excess_cycles;
      stragglers_supersteps += tile.supersteps;
    }
    EXPECT_EQ(stragglers_excess, excess);
    // Exactly one straggler per superstep, so the straggler counts add up to the number of
    // supersteps.
    EXPECT_EQ(stragglers_supersteps, options.supersteps);
    EXPECT_EQ(analysis.wait_cycles, wait);

    const double tiles = options.tiles;
    // The straggler kernel runs only on the straggler, so its mean over all tiles is its cycles
    // divided by the tile count. Each superstep then costs straggle - straggle / tiles.
    const double expected = options.supersteps * (options.straggle - options.straggle / tiles);
    bool found = false;
    for (const DelayCost& cost : analysis.delay_costs) {
      if (cost.kernel == samples::kStragglerKernel) {
        EXPECT_NEAR(cost.cycles, expected, 1e-6 * expected);
        found = true;
      }
    }
    EXPECT_TRUE(found);
  }
}

TEST(Supersteps, TheComparisonMatchesSuperstepsByNumberLargestChangeFirst) {
  // Only the run figures and per-superstep maxima, stragglers and balances are filled in, since
  // the comparison reads nothing else.
  SuperstepAnalysis base{.count = 3, .load_balance = 0.5, .critical_path = 40, .recoverable = 12};
  base.by_superstep = {{.superstep = 0, .straggler_tile = 1, .max_work = 10, .load_balance = 0.5},
                       {.superstep = 1, .straggler_tile = 2, .max_work = 20, .load_balance = 0.4},
                       {.superstep = 2, .straggler_tile = 3, .max_work = 10, .load_balance = 0.6}};
  SuperstepAnalysis next{.count = 2, .load_balance = 0.45, .critical_path = 50, .recoverable = 9};
  next.by_superstep = {{.superstep = 0, .straggler_tile = 4, .max_work = 15, .load_balance = 0.7},
                       {.superstep = 1, .straggler_tile = 2, .max_work = 35, .load_balance = 0.2}};

  const SuperstepComparison comparison = compare_supersteps(base, next).value();
  // Each side's count, load balance, critical path and recoverable figure is carried across
  // unchanged.
  EXPECT_EQ(comparison.base, (SuperstepRun{3, 0.5, 40, 12}));
  EXPECT_EQ(comparison.next, (SuperstepRun{2, 0.45, 50, 9}));
  // The balance change is in points: (0.45 - 0.5) * 100 = -5. The critical path changes by (50 -
  // 40)/40 = 25 percent.
  EXPECT_DOUBLE_EQ(comparison.load_balance_points, -5);
  EXPECT_DOUBLE_EQ(comparison.critical_path_percent, 25);
  // Superstep 1 grew by 15, superstep 2 went with its 10, superstep 0 grew by 5.
  ASSERT_EQ(comparison.by_superstep.size(), 3U);
  EXPECT_EQ(comparison.by_superstep[0], (SuperstepChange{.superstep = 1,
                                                         .presence = SuperstepPresence::Both,
                                                         .base_max_work = 20,
                                                         .next_max_work = 35,
                                                         .change_cycles = 15,
                                                         .base_straggler_tile = 2,
                                                         .next_straggler_tile = 2,
                                                         .base_load_balance = 0.4,
                                                         .next_load_balance = 0.2}));
  // A superstep that only the base has compares against zero in the next run, so its change is
  // -10.
  EXPECT_EQ(comparison.by_superstep[1], (SuperstepChange{.superstep = 2,
                                                         .presence = SuperstepPresence::BaseOnly,
                                                         .base_max_work = 10,
                                                         .change_cycles = -10,
                                                         .base_straggler_tile = 3,
                                                         .base_load_balance = 0.6}));
  EXPECT_EQ(comparison.by_superstep[2].superstep, 0U);
  EXPECT_EQ(comparison.by_superstep[2].change_cycles, 5);

  // Equal changes: the lower superstep first. Supersteps 2 and 0 grow by 10 each, 1 not at all.
  SuperstepAnalysis even = base;
  even.by_superstep[0].max_work = 20;
  even.by_superstep[2].max_work = 20;
  // Supersteps 0 and 2 both grow by 10 and superstep 1 not at all. Equal changes keep superstep
  // order, so the order is 0, 2, 1.
  const SuperstepComparison ties = compare_supersteps(base, even).value();
  ASSERT_EQ(ties.by_superstep.size(), 3U);
  EXPECT_EQ(ties.by_superstep[0].superstep, 0U);
  EXPECT_EQ(ties.by_superstep[1].superstep, 2U);
  EXPECT_EQ(ties.by_superstep[2].superstep, 1U);

  // From no critical path: 100 percent when the next run has one, 0 when neither has.
  EXPECT_DOUBLE_EQ(compare_supersteps(SuperstepAnalysis{}, next)->critical_path_percent, 100);
  EXPECT_DOUBLE_EQ(
      compare_supersteps(SuperstepAnalysis{}, SuperstepAnalysis{})->critical_path_percent, 0);
  // Every superstep of next is absent from an empty base, so whichever superstep sorts first is
  // marked NextOnly.
  EXPECT_EQ(compare_supersteps(SuperstepAnalysis{}, next)->by_superstep[0].presence,
            SuperstepPresence::NextOnly);
}

TEST(Supersteps, TheComparisonOfReportsIsTheComparisonOfTheirAnalyses) {
  const ProfileReport base = three_tiles(0, 0, 0);
  // Shifting every start by 7 changes no duration, so the comparison sees only the planted change.
  ProfileReport next = three_tiles(7, 7, 7);
  next.tiles[2].samples[0].end_cycle += 30;  // tile 2's first superstep: 38 cycles of work
  const Result<SuperstepComparison> comparison = compare_supersteps(base, next);
  ASSERT_TRUE(comparison.has_value()) << comparison.error();
  EXPECT_EQ(*comparison, compare_supersteps(analysed(base), analysed(next)).value());
  EXPECT_EQ(comparison->by_superstep[0].next_straggler_tile, 2U);
  // Tile 2's first work grows from 8 to 38, so superstep 0's maximum goes from 10 on tile 0 to 38
  // on tile 2, a change of 28.
  EXPECT_EQ(comparison->by_superstep[0].change_cycles, 28);
}

}  // namespace
}  // namespace zor_package

namespace zor_package {
namespace {

// A record filled through its description, field k (from 1) set to k (or "k", or {k}).
template <Described Record>
Record filled_by_description() {
  // The fields are visited in description order, and the k-th one gets k. A description that
  // skips, repeats or reorders a field therefore yields a record that differs from the positional
  // aggregate in the test.
  Record record{};
  std::uint32_t k = 0;
  for_each_field<Record>([&](const auto& field) {
    using Value = typename std::remove_cvref_t<decltype(field)>::Type;
    ++k;
    if constexpr (std::is_same_v<Value, std::string>) {
      record.*field.member = std::to_string(k);
    } else if constexpr (std::is_same_v<Value, std::vector<std::uint32_t>>) {
      record.*field.member = {k};
    } else {
      // Numeric and enum fields take k by cast, which is how SuperstepPresence receives 2.
      record.*field.member = static_cast<Value>(k);
    }
  });
  return record;
}

// Every field of each described record is in its description, once and in declared order: the
// structured bindings stop compiling when a field is added, and the fills differ when one is
// left out, named twice or out of order.
TEST(Supersteps, TheDescriptionsNameEveryFieldOnceInOrder) {
  // The structured binding has exactly as many names as the record has fields, so adding or
  // removing a field stops it compiling.
  [[maybe_unused]] const auto& [superstep, straggler_tile, max_work, mean_work, imbalance, balance,
                                length] = SuperstepFigures{};
  static_assert(kFieldCount<SuperstepFigures> == 7);
  EXPECT_EQ(filled_by_description<SuperstepFigures>(), (SuperstepFigures{1, 2, 3, 4, 5, 6, 7}));
  [[maybe_unused]] const auto& [tile, supersteps, excess_cycles] = StragglerTile{};
  static_assert(kFieldCount<StragglerTile> == 3);
  EXPECT_EQ(filled_by_description<StragglerTile>(), (StragglerTile{1, 2, 3}));
  [[maybe_unused]] const auto& [kernel, cycles] = DelayCost{};
  static_assert(kFieldCount<DelayCost> == 2);
  EXPECT_EQ(filled_by_description<DelayCost>(), (DelayCost{"1", 2}));
  [[maybe_unused]] const auto& [fewest, most, fewest_tiles, most_tiles] = SynchronizationCounts{};
  static_assert(kFieldCount<SynchronizationCounts> == 4);
  EXPECT_EQ(filled_by_description<SynchronizationCounts>(),
            (SynchronizationCounts{1, 2, {3}, {4}}));
  [[maybe_unused]] const auto& [number, presence, base_max_work, next_max_work, change_cycles,
                                base_straggler_tile, next_straggler_tile, base_load_balance,
                                next_load_balance] = SuperstepChange{};
  static_assert(kFieldCount<SuperstepChange> == 9);
  EXPECT_EQ(filled_by_description<SuperstepChange>(),
            (SuperstepChange{1, SuperstepPresence(2), 3, 4, 5, 6, 7, 8, 9}));
  // The printed text uses the description's field names in order, so a misnamed field shows here
  // even when the fill matches.
  EXPECT_EQ(testing::PrintToString(SuperstepFigures{1, 2, 3, 4.5, 5, 0.5, 7}),
            "SuperstepFigures { superstep: 1, straggler_tile: 2, max_work: 3, mean_work: 4.5, "
            "imbalance_cycles: 5, load_balance: 0.5, length: 7 }");
}

}  // namespace
}  // namespace zor_package
