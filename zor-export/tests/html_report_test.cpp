#include "zor_package/html_report.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "zor_package/report_view.hpp"
#include "zor_samples/bulk_synchronous.hpp"

namespace zor_package {
namespace {

// The grid holds the generator's own work and wait, from the model and from a view alike; folded
// past the cap, each cell holds the largest work and the smallest wait of its block.
TEST(SuperstepGrid, HoldsEachTilesWorkAndWaitAndFoldsPastTheCap) {
  const samples::BulkSynchronousRun run =
      samples::bulk_synchronous_run({.tiles = 7, .supersteps = 9, .seed = 3});
  std::vector<std::uint8_t> bytes;
  ASSERT_TRUE(run.report.write(bytes).has_value());
  const Result<ReportView> view = ReportView::open(bytes);
  ASSERT_TRUE(view.has_value());

  const Result<SuperstepGrid> grid = superstep_grid(run.report, 9);
  ASSERT_TRUE(grid.has_value());
  EXPECT_EQ(superstep_grid(*view, 9).value(), *grid);
  EXPECT_FALSE(grid->folded());
  EXPECT_EQ(grid->row_tiles, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(grid->work, run.work);
  EXPECT_EQ(grid->wait, run.wait);

  for (std::uint64_t cap : {1U, 10U, 20U, 62U}) {
    SCOPED_TRACE(cap);
    const Result<SuperstepGrid> folded = superstep_grid(run.report, 9, cap);
    ASSERT_TRUE(folded.has_value());
    ASSERT_LE(folded->rows * folded->columns, cap);
    EXPECT_TRUE(folded->folded());
    for (std::uint64_t t = 0; t < 7; ++t) {
      for (std::uint64_t k = 0; k < 9; ++k) {
        const std::uint64_t cell =
            t / folded->tile_block * folded->columns + k / folded->superstep_block;
        EXPECT_GE(folded->work[cell], run.work[t * 9 + k]);
        EXPECT_LE(folded->wait[cell], run.wait[t * 9 + k]);
      }
    }
    // Each row is named by the first tile of its block.
    ASSERT_EQ(folded->row_tiles.size(), folded->rows);
    for (std::uint64_t row = 0; row < folded->rows; ++row) {
      EXPECT_EQ(folded->row_tiles[row], row * folded->tile_block);
    }
    const std::uint64_t most = *std::ranges::max_element(run.work);
    EXPECT_EQ(*std::ranges::max_element(folded->work), most);
  }
}

// A name from a file ends neither the JSON's script element nor starts one of its own.
TEST(HtmlPages, NamesFromFilesStayInsideTheData) {
  samples::BulkSynchronousRun run = samples::bulk_synchronous_run({.tiles = 2, .supersteps = 2});
  const std::string evil = "</script><script>alert(\"x\\y\")</script>&\n\xc3\xa9";
  run.report.tiles[0].samples[0].step.kernel = evil;
  const auto summary = summarise_report(run.report);
  const auto steps = analyse_supersteps(run.report);
  const auto grid = superstep_grid(run.report, steps->count);
  const Result<std::string> page =
      profile_page({.files = {"<b>run</b>.zprof"}}, *summary, *steps, *grid);
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->find("<script>alert"), std::string::npos);
  EXPECT_EQ(page->find("<b>"), std::string::npos);
  EXPECT_NE(page->find("<title>profile: &lt;b&gt;run&lt;/b&gt;.zprof</title>"), std::string::npos);
  EXPECT_NE(
      page->find(
          R"(\u003c/script\u003e\u003cscript\u003ealert(\"x\\y\")\u003c/script\u003e\u0026\n)"),
      std::string::npos);
  // The data element, Chart.js and the page's script: three elements, each closed once.
  std::size_t closings = 0;
  for (std::size_t at = page->find("</script>"); at != std::string::npos;
       at = page->find("</script>", at + 1)) {
    ++closings;
  }
  EXPECT_EQ(closings, 3U);
}

// The history page takes its figures as JSON from its caller: they stay inside the data element,
// cannot replace the page's head, and must be one JSON object.
TEST(HtmlPages, HistoryFiguresAreOneObjectThatCannotReplaceTheHead) {
  const PageSource source{.files = {"runs.db"}, .program = "zor.runs"};
  const Result<std::string> page = history_page(
      source, "history", R"({"kind": "profile", "models": [{"name": "</script><b>x</b>&"}]})");
  ASSERT_TRUE(page.has_value());
  EXPECT_NE(page->find(R"("kind":"history","title":"history","files":["runs.db"])"),
            std::string::npos);
  EXPECT_EQ(page->find(R"("kind":"profile")"), std::string::npos);
  EXPECT_NE(page->find(R"("models":[{"name":"\u003c/script\u003e\u003cb\u003ex)"),
            std::string::npos);
  EXPECT_EQ(page->find("<b>"), std::string::npos);
  for (const char* figures : {"[1, 2]", "{\"models\": ", "", "null"}) {
    SCOPED_TRACE(figures);
    const Result<std::string> refused = history_page(source, "history", figures);
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().is_argument("history figures are not a JSON object"));
  }
}

}  // namespace
}  // namespace zor_package
