// The gates of two builds over a comparison made by hand (tiles that grew, one that appeared, one
// that vanished with no free bytes on the new side, one that held), and the numbers the verdicts
// word.
#include "zor_package/gates.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "zor_package/numbers.hpp"
#include "zor_package/report_view.hpp"
#include "zor_samples/bulk_synchronous.hpp"

namespace zor_package {
namespace {

constexpr std::uint32_t kWindow = 2000;

TileMemoryChange tile(std::uint32_t number, std::uint64_t base, std::uint64_t next,
                      MemoryChangeStatus status) {
  const bool in_base = status != MemoryChangeStatus::Appeared;
  const bool in_next = status != MemoryChangeStatus::Vanished;
  return {.physical_tile = number,
          .used = {base, next, saturated_change(base, next), status},
          .base_free = in_base ? kWindow - static_cast<std::uint32_t>(base) : 0,
          .next_free = in_next ? kWindow - static_cast<std::uint32_t>(next) : 0};
}

// In the comparison's order: tile 9 appeared with 100 bytes, tile 7 vanished with 80, tiles 1 to
// 6 grew by 60 down to 10, tile 8 held 1000.
MemoryComparison comparison() {
  MemoryComparison compared;
  compared.tiles.push_back(tile(9, 0, 100, MemoryChangeStatus::Appeared));
  compared.tiles.push_back(tile(7, 80, 0, MemoryChangeStatus::Vanished));
  for (std::uint32_t k = 1; k <= 6; ++k) {
    compared.tiles.push_back(tile(k, 100, 100 + 70 - 10 * k, MemoryChangeStatus::Grew));
  }
  compared.tiles.push_back(tile(8, 1000, 1000, MemoryChangeStatus::Held));
  return compared;
}

// Two generated runs compared and judged in one call, from the models, the views and one of each,
// give what the three calls do one after the other.
TEST(RunGates, JudgingTwoReportsComparesBothAndJudgesTheWhole) {
  const ProfileReport base =
      samples::bulk_synchronous_run({.tiles = 6, .supersteps = 5, .seed = 1}).report;
  const ProfileReport next =
      samples::bulk_synchronous_run({.tiles = 6, .supersteps = 6, .seed = 2}).report;
  const RunGates gates{
      .fail_above = 1.0, .fail_balance_drop = 0.0, .fail_critical_path_above = 1.0};
  const ReportComparison comparison = compare_reports(base, next).value();
  const SuperstepComparison supersteps = compare_supersteps(base, next).value();
  const JudgedRuns expected{comparison, supersteps,
                            judge_runs(comparison, supersteps, gates).value()};
  EXPECT_FALSE(expected.verdict.passed());

  Bytes base_bytes;
  Bytes next_bytes;
  ASSERT_TRUE(base.write(base_bytes).has_value());
  ASSERT_TRUE(next.write(next_bytes).has_value());
  const ReportView base_view = ReportView::open(base_bytes).value();
  const ReportView next_view = ReportView::open(next_bytes).value();
  EXPECT_EQ(judge_reports(base, next, gates).value(), expected);
  EXPECT_EQ(judge_reports(base_view, next_view, gates).value(), expected);
  EXPECT_EQ(judge_reports(base, next_view, gates).value(), expected);
  EXPECT_EQ(judge_reports(base_view, next, gates).value(), expected);
}

TEST(MemoryGates, JudgeEveryTileOfTheNewBuildAndNameTheFirstFive) {
  struct Case {
    MemoryGates gates;
    std::vector<std::uint32_t> grown;
    std::vector<std::uint32_t> tight;
    std::vector<std::string> details;
    std::string line;
  };
  const std::string grew_99 = "tile use grew by more than 99 bytes: tile 9 +100";
  const std::string under_1860 =
      "less than 1860 bytes free: tile 8 (1000 free), tile 1 (1840 free), tile 2 (1850 free)";
  const std::vector<Case> cases{
      {{.fail_above = 100}, {}, {}, {"no tile's use grew by more"}, ""},
      {{.fail_above = 99}, {9}, {}, {grew_99}, grew_99},
      // An appeared tile counts with all its bytes; beyond five, the rest are counted.
      {{.fail_above = 15},
       {9, 1, 2, 3, 4, 5},
       {},
       {"tile use grew by more than 15 bytes: tile 9 +100, tile 1 +60, tile 2 +50, tile 3 +40, "
        "tile 4 +30, and 1 more"},
       "tile use grew by more than 15 bytes: tile 9 +100, tile 1 +60, tile 2 +50, tile 3 +40, "
       "tile 4 +30, and 1 more"},
      // Tile 7 has no free bytes on the new side, where it is not: it is not judged.
      {{.min_free = 1000}, {}, {}, {"the fewest free: 1000 bytes on tile 8"}, ""},
      {{.min_free = 1001},
       {},
       {8},
       {"less than 1001 bytes free: tile 8 (1000 free)"},
       "less than 1001 bytes free: tile 8 (1000 free)"},
      {{.fail_above = 99, .min_free = 1860},
       {9},
       {8, 1, 2},
       {grew_99, under_1860},
       grew_99 + "; " + under_1860},
      {{}, {}, {}, {}, ""},
  };
  const MemoryComparison compared = comparison();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Result<MemoryGateVerdict> verdict = judge_builds(compared, c.gates);
    ASSERT_TRUE(verdict.has_value());
    EXPECT_EQ(verdict->grown, c.grown);
    EXPECT_EQ(verdict->tight, c.tight);
    std::vector<std::string> details;
    for (const MemoryGateOutcome& outcome : verdict->gates) {
      details.push_back(outcome.detail);
      EXPECT_EQ(outcome.passed, c.line.find(outcome.detail) == std::string::npos);
    }
    EXPECT_EQ(details, c.details);
    EXPECT_EQ(verdict->line, c.line);
    EXPECT_EQ(verdict->passed(), c.line.empty());
  }
  MemoryComparison empty;
  EXPECT_EQ(judge_builds(empty, {.min_free = 1})->gates.front().detail,
            "the new build has no tiles");
}

TEST(Numbers, ChangesSaturateAndSignsShow) {
  constexpr auto kTop = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(saturated_change(10, 4), -6);
  EXPECT_EQ(saturated_change(0, kTop), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(saturated_change(kTop, 0), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(signed_text(std::int64_t{312}), "+312");
  EXPECT_EQ(signed_text(std::int64_t{0}), "0");
  EXPECT_EQ(signed_text(-1.254, 2), "-1.25");
  EXPECT_EQ(signed_percent_text(36.7153), "+36.72%");
  EXPECT_EQ(number_text(35.5), "35.5");
  EXPECT_EQ(number_text(1e20), "100000000000000000000");
}

}  // namespace
}  // namespace zor_package
