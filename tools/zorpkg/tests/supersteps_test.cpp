// The superstep figures of report, supersteps and diff against the library's analysis of
// generated bulk-synchronous runs, and on small reports made by hand: one without supersteps,
// tiles that disagree on their synchronisations, and the gates of diff at their limits. Also
// the per-tile table of report following --top, and sample --bulk-synchronous.
#include "zor_package/supersteps.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <iomanip>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "report_samples.hpp"
#include "tool.hpp"
#include "zor_samples/bulk_synchronous.hpp"
#include "zor_selfcheck/tests.hpp"

namespace zorpkg::e2e {
namespace {

using namespace zor_package;
using nlohmann::json;

// Formats `value` with exactly `decimals` digits after the point, the way the tool's text shows
// its figures. For example, fixed(75.0, 2) gives "75.00".
std::string fixed(double value, int decimals) {
  std::ostringstream out;
  out << std::fixed << std::setprecision(decimals) << value;
  return out.str();
}

// Builds the tile label the tables print: "tile " and the number zero-padded to four digits, so
// tile(7) gives "tile 0007". setw is only a minimum width, so a number of five or more digits is
// printed whole.
std::string tile(std::uint32_t number) {
  std::ostringstream out;
  out << "tile " << std::setw(4) << std::setfill('0') << number;
  return out.str();
}

// The lines of `text` that follow the line `title`, up to the next empty line.
std::vector<std::string> lines_after(const std::string& text, const std::string& title) {
  // Only the first match counts. The title must be a whole line that is not the text's first line,
  // because the search needs a newline on each side of it.
  std::vector<std::string> lines;
  std::size_t at = text.find("\n" + title + "\n");
  // A missing title records a non-fatal failure and returns nothing, so the callers' ASSERTs on
  // the row count stop the test there.
  if (at == std::string::npos) {
    ADD_FAILURE() << "no line \"" << title << "\" in\n" << text;
    return lines;
  }
  // The offset skips the leading newline, the title and its trailing newline, so the first line
  // read is the one right under the title.
  std::istringstream in(text.substr(at + title.size() + 2));
  // Reading stops at the first empty line or at the end of the text. A last line without a newline
  // is still kept.
  for (std::string line; std::getline(in, line) && !line.empty();) {
    lines.push_back(line);
  }
  return lines;
}

// The cells of a text table's row, split at runs of two or more spaces.
std::vector<std::string> cells(const std::string& row) {
  // A single space stays inside a cell, so a header like "excess cycles" is one cell. For example,
  // "tile 0003  12  450" gives {"tile 0003", "12", "450"}. A row that starts with two spaces gives
  // an empty first cell.
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < row.size()) {
    // When there are no more double spaces, end is npos and substr takes the rest of the row.
    std::size_t end = row.find("  ", at);
    out.push_back(row.substr(at, end - at));
    if (end == std::string::npos) {
      break;
    }
    // This skips the whole run of spaces. If the row ends in spaces, this returns npos, which is
    // larger than size(), so the loop ends without an empty last cell.
    at = row.find_first_not_of(' ', end);
  }
  return out;
}

// On failure, the library's error text is recorded as a non-fatal failure and a
// default-constructed analysis comes back. The comparisons that follow then fail visibly instead
// of the test crashing.
SuperstepAnalysis analysis_of(const ProfileReport& report) {
  auto analysis = analyse_supersteps(report);
  EXPECT_TRUE(analysis.has_value()) << analysis.error();
  return analysis.value_or(SuperstepAnalysis{});
}

// The JSON object that report and supersteps give for `analysis`, field by field.
json expected_json(const SuperstepAnalysis& analysis) {
  json steps = json::array();
  for (const SuperstepFigures& step : analysis.by_superstep) {
    steps.push_back({{"superstep", step.superstep},
                     {"straggler_tile", step.straggler_tile},
                     {"max_work", step.max_work},
                     {"mean_work", step.mean_work},
                     {"imbalance_cycles", step.imbalance_cycles},
                     {"load_balance", step.load_balance},
                     {"length", step.length}});
  }
  json stragglers = json::array();
  for (const StragglerTile& straggler : analysis.stragglers) {
    stragglers.push_back({{"tile", straggler.tile},
                          {"supersteps", straggler.supersteps},
                          {"excess_cycles", straggler.excess_cycles}});
  }
  json costs = json::array();
  for (const DelayCost& cost : analysis.delay_costs) {
    costs.push_back({{"kernel", cost.kernel}, {"cycles", cost.cycles}});
  }
  // "agree" is computed by counts.agree(); it is not copied from a stored field like the other
  // four.
  const SynchronizationCounts& counts = analysis.synchronizations;
  return {{"count", analysis.count},
          {"tiles", analysis.tiles},
          {"clock_hz", analysis.clock_hz},
          {"load_balance", analysis.load_balance},
          {"critical_path", analysis.critical_path},
          {"recoverable", analysis.recoverable},
          {"wait_cycles", analysis.wait_cycles},
          {"tail_cycles", analysis.tail_cycles},
          {"unanalysed_cycles", analysis.unanalysed_cycles},
          {"synchronizations",
           {{"agree", counts.agree()},
            {"fewest", counts.fewest},
            {"most", counts.most},
            {"fewest_tiles", counts.fewest_tiles},
            {"most_tiles", counts.most_tiles}}},
          {"by_superstep", steps},
          {"stragglers", stragglers},
          {"delay_costs", costs}};
}

// A generated run written to a file, with the library's analysis of it.
struct Generated {
  // dir must come before path, because members are initialised in declaration order and path is
  // built from dir.
  TempDir dir;
  std::string path = dir / "run.zprof";
  // run is declared before analysis, because analysis's initialiser reads run.report.
  samples::BulkSynchronousRun run;
  SuperstepAnalysis analysis;

  // The empty options give the generator's defaults. The tests below take those to be 20
  // supersteps on 16 tiles, and they assert this.
  explicit Generated(samples::BulkSynchronousOptions options = {})
      : run(samples::bulk_synchronous_run(options)), analysis(analysis_of(run.report)) {
    // The file is written in the body, after every member is built, so the bytes come from the
    // same report that was analysed.
    write_bytes(path, report_bytes(run.report));
  }
};

// A tile whose samples follow one another, each of a kind and a number of cycles.
TileProfile tile_of(std::uint32_t number,
                    const std::vector<std::pair<StepKind, std::uint32_t>>& pieces) {
  // Each sample starts where the last one ended, so a tile's samples have no gaps. For example,
  // {{kCompute, 10}, {kSync, 25}} gives work over 1000–1010 and a synchronisation over 1010–1035.
  TileProfile profile{.physical_tile = number};
  std::uint32_t counter = 1000;
  for (auto [kind, cycles] : pieces) {
    // Synchronisations get the kernel "sync" and every other kind gets "work". The gate test below
    // names the "sync" kernel in its expected failure.
    const char* kernel = kind == StepKind::Synchronization ? "sync" : "work";
    profile.samples.push_back(tests::cycle_sample(kind, kernel, "op", counter, counter + cycles));
    counter += cycles;
  }
  return profile;
}

constexpr StepKind kCompute = StepKind::Compute;
constexpr StepKind kSync = StepKind::Synchronization;

// One superstep on four tiles, each working `work` cycles and then waiting for the slowest.
ProfileReport one_superstep(const std::vector<std::uint32_t>& work) {
  // There is one tile per entry of `work`, numbered from 0, so the count is work.size() and not
  // fixed at four. `work` must not be empty, for std::ranges::max.
  ProfileReport report{.clock_hz = 1000};
  const std::uint32_t slowest = std::ranges::max(work);
  for (std::uint32_t t = 0; t < work.size(); ++t) {
    // Every tile ends at counter 1000 + slowest + 1, so all tiles meet at the barrier, and even
    // the slowest waits one cycle. For example, {125, 100, 100, 50} gives synchronisations of 1,
    // 26, 26 and 76 cycles, all ending at 1126.
    report.tiles.push_back(tile_of(t, {{kCompute, work[t]}, {kSync, slowest - work[t] + 1}}));
  }
  return report;
}

// The tool's file must be byte for byte what the library's generator writes with the same options.
TEST(Supersteps, SampleWritesTheGeneratorsReport) {
  TempDir dir;
  ToolRun run = zorpkg({"sample", "--bulk-synchronous", "-o", dir / "a.zprof"});
  ASSERT_EQ(run.status, 0) << run.err;
  // The empty options here must equal the tool's defaults when none of --tiles, --supersteps or
  // --seed is given.
  EXPECT_EQ(read_bytes(dir / "a.zprof"), report_bytes(samples::bulk_synchronous_run({}).report));
  run = zorpkg({"sample", "--bulk-synchronous", "--tiles", "5", "--supersteps", "3", "--seed", "9",
                "-o", dir / "b.zprof"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(
      read_bytes(dir / "b.zprof"),
      report_bytes(samples::bulk_synchronous_run({.tiles = 5, .supersteps = 3, .seed = 9}).report));
}

TEST(Supersteps, ReportSectionComesFirstWithTheLibrarysFigures) {
  Generated generated;
  const SuperstepAnalysis& analysis = generated.analysis;
  // The header line below hard-codes 20 and 16, so the defaults are asserted first.
  ASSERT_EQ(analysis.count, 20U);
  // There must be more than three stragglers, so that "top 3 of N" really leaves some out.
  ASSERT_GT(analysis.stragglers.size(), 3U);
  ToolRun run = zorpkg({"report", generated.path, "--top", "3"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string& text = run.out;
  // Converted once so that the divisions below are floating-point, not integer.
  const double critical_path = static_cast<double>(analysis.critical_path);
  // Each line is searched with a leading newline, so it must start a line. A trailing "\n" or "% "
  // pins how the line ends.
  for (const std::string& line : {
           std::string("analysed       20 supersteps on 16 tiles\n"),
           "load balance   " + fixed(100 * analysis.load_balance, 1) + "% ",
           "critical path  " + std::to_string(analysis.critical_path) + " cycles (" +
               fixed(critical_path / 1500.0, 3) + " us)",
           "recoverable    " + fixed(analysis.recoverable, 1) + " cycles, " +
               fixed(100 * analysis.recoverable / critical_path, 1) + "% of the critical path",
           "wait           " + std::to_string(analysis.wait_cycles) +
               " cycles in synchronisations, tail " + std::to_string(analysis.tail_cycles) +
               " cycles after the last\n",
       }) {
    EXPECT_NE(text.find("\n" + line), std::string::npos) << line << "\n" << text;
  }
  // A generated run's tiles all have the same number of synchronisations, so no disagreement line
  // appears.
  EXPECT_EQ(text.find("disagreement"), std::string::npos);
  // The superstep section must come before the load-imbalance section in the report.
  EXPECT_LT(text.find("\nsupersteps: "), text.find("\nload imbalance: "));

  // --top 3: the library's first three stragglers; the three supersteps of most imbalance.
  std::vector<std::string> stragglers =
      lines_after(text, "top 3 of " + std::to_string(analysis.stragglers.size()) +
                            " stragglers by supersteps held back");
  // Four lines: the column header and the three rows kept by --top 3.
  ASSERT_EQ(stragglers.size(), 4U);
  EXPECT_EQ(cells(stragglers[0]),
            (std::vector<std::string>{"tile", "supersteps", "excess cycles"}));
  // Stragglers are expected in the library's order, with no re-sorting in the tool.
  for (std::size_t i = 0; i < 3; ++i) {
    const StragglerTile& expected = analysis.stragglers[i];
    EXPECT_EQ(cells(stragglers[i + 1]),
              (std::vector<std::string>{tile(expected.tile), std::to_string(expected.supersteps),
                                        std::to_string(expected.excess_cycles)}));
  }
  std::vector<SuperstepFigures> ranked = analysis.by_superstep;
  // The sort is stable and descending, so supersteps with equal imbalance stay in superstep order.
  // The tool must break ties the same way for the rows to match.
  std::ranges::stable_sort(ranked, std::ranges::greater{}, &SuperstepFigures::imbalance_cycles);
  std::vector<std::string> steps = lines_after(text, "top 3 of 20 supersteps by imbalance cycles");
  ASSERT_EQ(steps.size(), 4U);
  for (std::size_t i = 0; i < 3; ++i) {
    const SuperstepFigures& expected = ranked[i];
    EXPECT_EQ(cells(steps[i + 1]),
              (std::vector<std::string>{
                  std::to_string(expected.superstep), tile(expected.straggler_tile),
                  std::to_string(expected.max_work), fixed(expected.mean_work, 1),
                  std::to_string(expected.imbalance_cycles),
                  fixed(100 * expected.load_balance, 1) + "%", std::to_string(expected.length)}));
  }
  // The count in the title is the library's full number of kernels with a delay cost, not the
  // three that are shown.
  std::string costs_title = "top 3 of " + std::to_string(analysis.delay_costs.size()) +
                            " kernels by delay cost (the straggler's cycles in a kernel beyond "
                            "the mean tile's)";
  std::vector<std::string> costs = lines_after(text, costs_title);
  ASSERT_EQ(costs.size(), 4U);
  // Only the first row is checked. The generator's straggler kernel must lead, with its cycles and
  // their share of the critical path.
  EXPECT_EQ(cells(costs[1]),
            (std::vector<std::string>{
                std::string(samples::kStragglerKernel), fixed(analysis.delay_costs[0].cycles, 1),
                fixed(100 * analysis.delay_costs[0].cycles / critical_path, 1) + "%"}));
}

// --top 2 trims other JSON lists, but the superstep object keeps all 20 supersteps and every other
// field of the analysis.
TEST(Supersteps, ReportJsonHoldsTheWholeAnalysisWhateverTop) {
  Generated generated;
  ToolRun run = zorpkg({"report", generated.path, "--json", "--top", "2"});
  ASSERT_EQ(run.status, 0) << run.err;
  json report = json::parse(run.out);
  EXPECT_EQ(report["supersteps"], expected_json(generated.analysis));
  EXPECT_EQ(report["supersteps"]["by_superstep"].size(), 20U);
  EXPECT_EQ(report["kernels"].size(), 2U);  // --top still applies to the other lists
}

TEST(Supersteps, ReportOfARunWithoutSupersteps) {
  TempDir dir;
  // Neither tile has a Synchronization sample. The Exchange sample shows that other step kinds do
  // not start a superstep.
  ProfileReport report{.clock_hz = 1000,
                       .tiles = {tile_of(3, {{kCompute, 100}, {StepKind::Exchange, 20}}),
                                 tile_of(4, {{kCompute, 70}})}};
  write_bytes(dir / "r.zprof", report_bytes(report));
  ToolRun text = zorpkg({"report", dir / "r.zprof"});
  ASSERT_EQ(text.status, 0) << text.err;
  // The word does not appear anywhere, so the whole superstep section is dropped, not just
  // emptied.
  EXPECT_EQ(text.out.find("superstep"), std::string::npos) << text.out;
  // The load-imbalance section follows a blank line where the superstep section would otherwise
  // be.
  EXPECT_NE(text.out.find("\n\nload imbalance: "), std::string::npos) << text.out;
  // The JSON still carries a supersteps object, with a count of 0 and empty lists.
  json supersteps = json::parse(zorpkg({"report", dir / "r.zprof", "--json"}).out)["supersteps"];
  EXPECT_EQ(supersteps, expected_json(analysis_of(report)));
  EXPECT_EQ(supersteps["count"], 0);
  EXPECT_EQ(supersteps["by_superstep"], json::array());
  EXPECT_EQ(supersteps["stragglers"], json::array());
  EXPECT_EQ(supersteps["delay_costs"], json::array());
}

TEST(Supersteps, TilesThatDisagreeOnTheirSynchronisationsAreNamed) {
  // `figures` says whether the straggler table is printed, which needs at least one superstep that
  // all tiles share.
  struct Case {
    const char* name;
    ProfileReport report;
    std::string line;
    bool figures;
  };
  // Case one: tile 0000 has two synchronisations and tile 0001 has one, so only superstep 0 is
  // analysed. Tile 0000's second superstep, 20 compute plus 5 sync, gives the 25 cycles. Tile
  // 0001's trailing 7 cycles are not in that figure. Case two: no superstep is shared, and tile
  // 0000's 10 + 5 gives the 15.
  std::vector<Case> cases{
      {"one of two synchronisations past the other tile's",
       {.clock_hz = 1000,
        .tiles = {tile_of(0, {{kCompute, 10}, {kSync, 25}, {kCompute, 20}, {kSync, 5}}),
                  tile_of(1, {{kCompute, 30}, {kSync, 5}, {kCompute, 7}})}},
       "disagreement   the tiles' synchronisations: fewest 1 (tile 0001), most 2 (tile 0000): "
       "the supersteps that every tile has are analysed, 25 cycles of later ones are not\n",
       true},
      {"a tile without any",
       {.clock_hz = 1000,
        .tiles = {tile_of(0, {{kCompute, 10}, {kSync, 5}}), tile_of(1, {{kCompute, 30}})}},
       "disagreement   the tiles' synchronisations: fewest 0 (tile 0001), most 1 (tile 0000): "
       "the supersteps that every tile has are analysed, 15 cycles of later ones are not\n",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_bytes(dir / "r.zprof", report_bytes(c.report));
    ToolRun run = zorpkg({"report", dir / "r.zprof"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("\n" + c.line), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("stragglers by supersteps") != std::string::npos, c.figures) << run.out;
    // The supersteps subcommand prints the analysis object at its root, not under a "supersteps"
    // key.
    json supersteps = json::parse(zorpkg({"supersteps", dir / "r.zprof", "--json"}).out);
    EXPECT_EQ(supersteps, expected_json(analysis_of(c.report)));
    EXPECT_EQ(supersteps["synchronizations"]["agree"], false);
  }
}

TEST(Supersteps, PerTileTableFollowsTopUnlessAllTilesIsAsked) {
  Generated generated;
  // The report's JSON names the slowest tiles, slowest first. The first three are the ones --top 3
  // must show.
  json slowest = json::parse(
      zorpkg({"report", generated.path, "--json"}).out)["load_imbalance"]["slowest_tiles"];
  std::vector<std::string> three_slowest;
  for (std::size_t i = 0; i < 3; ++i) {
    three_slowest.push_back(tile(slowest[i]["physical_tile"].get<std::uint32_t>()));
  }
  // The table lists the kept tiles in tile order. Zero padding makes this string sort agree with
  // the numeric order.
  std::ranges::sort(three_slowest);
  std::vector<std::string> every_tile;
  for (std::uint32_t t = 0; t < 16; ++t) {
    every_tile.push_back(tile(t));
  }
  struct Case {
    std::vector<std::string> options;
    std::string title;
    std::vector<std::string> tiles;
    std::string left_out;
  };
  // --top 0, or a --top of at least the tile count, shows every tile, as --all-tiles does, with no
  // left-out line.
  for (const Case& c : std::vector<Case>{
           {{"--top", "3"},
            "cycles by step kind, the 3 slowest of 16 tiles in tile order",
            three_slowest,
            "13 more tiles left out (--top N shows the N slowest, --all-tiles every tile)\n"},
           {{"--top", "3", "--all-tiles"}, "cycles by step kind", every_tile, ""},
           {{"--top", "0"}, "cycles by step kind", every_tile, ""},
           {{"--top", "16"}, "cycles by step kind", every_tile, ""},
       }) {
    std::vector<std::string> args{"report", generated.path};
    args.insert(args.end(), c.options.begin(), c.options.end());
    // The last argument is enough to tell the cases apart in a failure message.
    SCOPED_TRACE(args.back());
    ToolRun run = zorpkg(args);
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::string> rows = lines_after(run.out, c.title);
    // rows[0] is the column header and rows[1] the "all" total, so the tile rows start at index 2.
    ASSERT_GE(rows.size(), 2U);
    EXPECT_TRUE(rows[1].starts_with("all ")) << rows[1];
    std::vector<std::string> tiles;
    // Collection stops at the first row that is not a tile, such as the left-out note.
    for (std::size_t i = 2; i < rows.size() && rows[i].starts_with("tile "); ++i) {
      tiles.push_back(cells(rows[i])[0]);
    }
    EXPECT_EQ(tiles, c.tiles);
    EXPECT_EQ(rows.back().starts_with("13 more tiles"), !c.left_out.empty());
    if (!c.left_out.empty()) {
      // The "\n" is added back because lines_after strips line ends.
      EXPECT_EQ(rows.back() + "\n", c.left_out);
    }
  }
  // The files for scripts keep every tile.
  json report = json::parse(zorpkg({"report", generated.path, "--json", "--top", "3"}).out);
  // --top trims only the text: the JSON keeps all 16 tiles.
  EXPECT_EQ(report["tiles"].size(), 16U);
  std::string csv = zorpkg({"report", generated.path, "--csv", "--top", "3"}).out;
  std::size_t tile_rows = 0;
  for (std::size_t at = csv.find("\ntile,"); at != std::string::npos;
       at = csv.find("\ntile,", at + 1)) {
    ++tile_rows;
  }
  // Each of the 16 tiles is expected to have four "tile," rows in the CSV, even with --top 3.
  EXPECT_EQ(tile_rows, 16U * 4);
  // The report's CSV has no superstep rows; those come from the supersteps subcommand.
  EXPECT_EQ(csv.find("superstep"), std::string::npos);
}

TEST(Supersteps, SubcommandGivesEverySuperstepInOrderInThreeForms) {
  // Options that differ from the defaults, so that no figure matches only by chance.
  Generated generated({.tiles = 12, .supersteps = 7, .seed = 3});
  const SuperstepAnalysis& analysis = generated.analysis;
  ASSERT_EQ(analysis.count, 7U);

  ToolRun text = zorpkg({"supersteps", generated.path});
  ASSERT_EQ(text.status, 0) << text.err;
  // The header gives the report's path, then the count of supersteps and tiles, in the same
  // aligned columns as report.
  EXPECT_TRUE(text.out.starts_with("report         " + generated.path +
                                   "\nanalysed       7 supersteps on 12 tiles\n"))
      << text.out;
  std::vector<std::string> rows = lines_after(text.out, "every superstep in order");
  // The header plus all seven supersteps: this subcommand takes no --top and keeps superstep
  // order.
  ASSERT_EQ(rows.size(), 8U);
  EXPECT_EQ(cells(rows[0]),
            (std::vector<std::string>{"superstep", "straggler", "max work", "mean work",
                                      "imbalance", "load balance", "length"}));
  for (std::size_t k = 0; k < 7; ++k) {
    const SuperstepFigures& step = analysis.by_superstep[k];
    EXPECT_EQ(cells(rows[k + 1]),
              (std::vector<std::string>{
                  std::to_string(k), tile(step.straggler_tile), std::to_string(step.max_work),
                  fixed(step.mean_work, 1), std::to_string(step.imbalance_cycles),
                  fixed(100 * step.load_balance, 1) + "%", std::to_string(step.length)}));
  }

  // The JSON is written with -o and must equal both the library's analysis and the supersteps
  // object of report --json.
  ToolRun json_run =
      zorpkg({"supersteps", "-", "--json", "-o", generated.dir / "s.json"}, generated.path);
  ASSERT_EQ(json_run.status, 0) << json_run.err;
  json object = json::parse(read_text(generated.dir / "s.json"));
  EXPECT_EQ(object, expected_json(analysis));
  EXPECT_EQ(object, json::parse(zorpkg({"report", generated.path, "--json"}).out)["supersteps"]);

  ToolRun csv = zorpkg({"supersteps", generated.path, "--csv"});
  ASSERT_EQ(csv.status, 0) << csv.err;
  std::istringstream lines(csv.out);
  std::string line;
  std::getline(lines, line);
  // The CSV header names the same seven fields as the JSON's by_superstep entries.
  EXPECT_EQ(line,
            "superstep,straggler_tile,max_work,mean_work,imbalance_cycles,load_balance,length");
  for (const SuperstepFigures& step : analysis.by_superstep) {
    SCOPED_TRACE(step.superstep);
    ASSERT_TRUE(std::getline(lines, line));
    std::vector<std::string> fields;
    std::istringstream row(line);
    for (std::string field; std::getline(row, field, ',');) {
      fields.push_back(field);
    }
    ASSERT_EQ(fields.size(), 7U) << line;
    // Numbers are parsed back rather than compared as text, so only the values, not their
    // spelling, are fixed.
    EXPECT_EQ(std::stoull(fields[0]), step.superstep);
    EXPECT_EQ(std::stoul(fields[1]), step.straggler_tile);
    EXPECT_EQ(std::stoull(fields[2]), step.max_work);
    EXPECT_EQ(std::stod(fields[3]), step.mean_work);  // the shortest text that reads back
    EXPECT_EQ(std::stoull(fields[4]), step.imbalance_cycles);
    EXPECT_EQ(std::stod(fields[5]), step.load_balance);
    EXPECT_EQ(std::stoull(fields[6]), step.length);
  }
  // Nothing may follow the last superstep's row.
  EXPECT_FALSE(std::getline(lines, line));
}

TEST(Supersteps, SubcommandOnAReportWithoutSupersteps) {
  TempDir dir;
  // A clock of 0 and a single tile. The header must still print, with "tile" in the singular.
  ProfileReport report{.clock_hz = 0, .tiles = {tile_of(0, {{kCompute, 100}})}};
  write_bytes(dir / "r.zprof", report_bytes(report));
  ToolRun text = zorpkg({"supersteps", dir / "r.zprof"});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find("\nanalysed       0 supersteps on 1 tile\n"), std::string::npos)
      << text.out;
  EXPECT_TRUE(text.out.ends_with("\nno supersteps: the report has no Synchronization sample\n"))
      << text.out;
  // With no supersteps, the CSV is the header line alone.
  EXPECT_EQ(zorpkg({"supersteps", dir / "r.zprof", "--csv"}).out,
            "superstep,straggler_tile,max_work,mean_work,imbalance_cycles,load_balance,length\n");
  EXPECT_EQ(json::parse(zorpkg({"supersteps", dir / "r.zprof", "--json"}).out)["count"], 0);
}

// Seed 1 with 20 supersteps against seed 2 with 22: two supersteps of the new run only.
TEST(Supersteps, DiffComparesTheRunsSuperstepBySuperstep) {
  // The default base run, against a run that has two more supersteps and a different seed.
  Generated base;
  Generated next({.supersteps = 22, .seed = 2});
  // The library's comparison is the source of every expected figure below.
  auto compared = compare_supersteps(base.run.report, next.run.report);
  ASSERT_TRUE(compared.has_value()) << compared.error();
  const SuperstepComparison& comparison = *compared;

  ToolRun text = zorpkg({"diff", base.path, next.path, "--top", "4"});
  ASSERT_EQ(text.status, 0) << text.err;
  // Formats one run's summary line, as the diff text prints it for base and new.
  auto run_line = [](const SuperstepRun& run) {
    return std::to_string(run.count) + " supersteps, load balance " +
           fixed(100 * run.load_balance, 1) + "%, critical path " +
           std::to_string(run.critical_path) + " cycles, recoverable " + fixed(run.recoverable, 1) +
           " cycles\n";
  };
  std::vector<std::string> section = lines_after(
      text.out,
      "supersteps: the straggler's work of each superstep (max work), compared in cycles");
  // Four summary lines, the column header at section[4], and the four rows kept by --top 4.
  ASSERT_EQ(section.size(), 4U + 5U);
  EXPECT_EQ(section[0] + "\n", "base        " + run_line(comparison.base));
  EXPECT_EQ(section[1] + "\n", "new         " + run_line(comparison.next));
  EXPECT_EQ(section[2], "change      load balance " + fixed(comparison.load_balance_points, 2) +
                            " points, critical path +" +
                            fixed(comparison.critical_path_percent, 2) + "%");
  // 22 counts every superstep in either run, including the two only the new run has.
  EXPECT_EQ(section[3], "4 of 22 supersteps by size of change");
  for (std::size_t i = 0; i < 4; ++i) {
    const SuperstepChange& change = comparison.by_superstep[i];
    std::vector<std::string> row = cells(section[5 + i]);
    ASSERT_EQ(row.size(), 9U) << section[5 + i];
    EXPECT_EQ(row[0], std::to_string(change.superstep));
    // A superstep the base run lacks has no base straggler, shown as "-".
    EXPECT_EQ(row[4], change.presence == SuperstepPresence::NextOnly
                          ? std::string("-")
                          : tile(change.base_straggler_tile));
    EXPECT_EQ(row[5], tile(change.next_straggler_tile));
    EXPECT_EQ(row[8], change.presence == SuperstepPresence::NextOnly ? "next only" : "both");
  }
  // The first row's base max work is "-", because the largest change is a superstep of the new run
  // only.
  EXPECT_EQ(cells(section[5])[1], "-");  // superstep 20 or 21, the largest change
  // The superstep section comes before the per-tile changes.
  EXPECT_LT(text.out.find("\nsupersteps: "), text.out.find("tiles by size of change"));

  json diff = json::parse(zorpkg({"diff", base.path, next.path, "--json", "--top", "3"}).out);
  const json& supersteps = diff["supersteps"];
  auto run_json = [](const SuperstepRun& run) {
    return json{{"count", run.count},
                {"load_balance", run.load_balance},
                {"critical_path", run.critical_path},
                {"recoverable", run.recoverable}};
  };
  EXPECT_EQ(supersteps["base"], run_json(comparison.base));
  EXPECT_EQ(supersteps["next"], run_json(comparison.next));
  EXPECT_EQ(supersteps["load_balance_points"], comparison.load_balance_points);
  EXPECT_EQ(supersteps["critical_path_percent"], comparison.critical_path_percent);
  // "compared" keeps the full 22 while by_superstep is cut to --top 3.
  EXPECT_EQ(supersteps["compared"], 22);
  ASSERT_EQ(supersteps["by_superstep"].size(), 3U);
  for (std::size_t i = 0; i < 3; ++i) {
    const SuperstepChange& change = comparison.by_superstep[i];
    EXPECT_EQ(supersteps["by_superstep"][i],
              json({{"superstep", change.superstep},
                    {"presence", name_of(change.presence)},
                    {"base_max_work", change.base_max_work},
                    {"next_max_work", change.next_max_work},
                    {"change_cycles", change.change_cycles},
                    {"base_straggler_tile", change.base_straggler_tile},
                    {"next_straggler_tile", change.next_straggler_tile},
                    {"base_load_balance", change.base_load_balance},
                    {"next_load_balance", change.next_load_balance}}));
  }
  EXPECT_EQ(supersteps["by_superstep"][0]["presence"], "next only");

  std::string csv = zorpkg({"diff", base.path, next.path, "--csv", "--top", "3"}).out;
  const SuperstepChange& first = comparison.by_superstep[0];
  // The critical-path row carries both superstep counts, 20 and 22, and each run's critical path.
  EXPECT_NE(csv.find("\ncritical_path,,,20," + std::to_string(comparison.base.critical_path) +
                     ",22," + std::to_string(comparison.next.critical_path) + ","),
            std::string::npos)
      << csv;
  // The CSV row of a superstep only the new run has: zeros on the base side, the new max work
  // twice, then 100 and "appeared".
  EXPECT_NE(
      csv.find("\nsuperstep," + std::to_string(first.next_straggler_tile) + "," +
               std::to_string(first.superstep) + ",0,0,1," + std::to_string(first.next_max_work) +
               "," + std::to_string(first.next_max_work) + ",100,appeared,,,\n"),
      std::string::npos)
      << csv;
}

TEST(Supersteps, DiffWithoutSupersteps) {
  TempDir dir;
  ProfileReport report{.clock_hz = 1000, .tiles = {tile_of(0, {{kCompute, 100}})}};
  write_bytes(dir / "a.zprof", report_bytes(report));
  // A report compared with itself, with no synchronisation on either side.
  ToolRun text = zorpkg({"diff", dir / "a.zprof", dir / "a.zprof"});
  ASSERT_EQ(text.status, 0) << text.err;
  // With no supersteps on either side, the text and the CSV have no superstep content at all, but
  // the JSON keeps the zeroed object.
  EXPECT_EQ(text.out.find("superstep"), std::string::npos) << text.out;
  EXPECT_EQ(zorpkg({"diff", dir / "a.zprof", dir / "a.zprof", "--csv"}).out.find("superstep"),
            std::string::npos);
  json supersteps =
      json::parse(zorpkg({"diff", dir / "a.zprof", dir / "a.zprof", "--json"}).out)["supersteps"];
  EXPECT_EQ(supersteps["base"]["count"], 0);
  EXPECT_EQ(supersteps["next"]["count"], 0);
  EXPECT_EQ(supersteps["by_superstep"], json::array());
  // Even at thresholds of 0, the gates do not fail when neither run has supersteps.
  EXPECT_EQ(zorpkg({"diff", dir / "a.zprof", dir / "a.zprof", "--fail-balance-drop", "0",
                    "--fail-critical-path-above", "0"})
                .status,
            0);
}

// Base: four tiles of 100 cycles of work (load balance 1, critical path 100). Next: 125, 100,
// 100 and 50 (mean 93.75: load balance 0.75, critical path 125): -25 points and +25%, exactly.
TEST(Supersteps, DiffGatesPassAtTheirLimitAndFailJustBeyond) {
  TempDir dir;
  std::string base = dir / "base.zprof";
  std::string next = dir / "next.zprof";
  write_bytes(base, report_bytes(one_superstep({100, 100, 100, 100})));
  write_bytes(next, report_bytes(one_superstep({125, 100, 100, 50})));
  const std::string balance =
      "load balance fell by more than 24.99 points: 100.00% -> 75.00% (-25.00 points)";
  const std::string path = "critical path grew by more than 24.99%: 100 -> 125 cycles (+25.00%)";
  struct Case {
    std::vector<std::string> options;
    int status;
    std::string line;
  };
  // A drop or growth exactly at the limit passes, since only "more than" fails. Several failures
  // join with "; ", kernel growth first. The "sync" kernel goes from 4 cycles (1 per tile) to 1 +
  // 26 + 26 + 76 = 129, and (129 − 4) / 4 = +3125%. That exceeds 3000 but not 3200.
  for (const Case& c : std::vector<Case>{
           {{"--fail-balance-drop", "25"}, 0, ""},
           {{"--fail-balance-drop", "24.99"}, 1, balance},
           {{"--fail-critical-path-above", "25"}, 0, ""},
           {{"--fail-critical-path-above", "24.99"}, 1, path},
           {{"--fail-balance-drop", "24.99", "--fail-critical-path-above", "24.99", "--top", "1"},
            1,
            balance + "; " + path},
           {{"--fail-above", "3000", "--fail-balance-drop", "25"},
            1,
            "grew by more than 3000%: kernel \"sync\" +3125.00%"},
           {{"--fail-above", "3200", "--fail-balance-drop", "24.99"}, 1, balance},
           {{"--fail-above", "3000", "--fail-balance-drop", "24.99"},
            1,
            "grew by more than 3000%: kernel \"sync\" +3125.00%; " + balance},
       }) {
    std::vector<std::string> args{"diff", base, next, "-o", dir / "out.txt"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    // args[5] and args[6] are the first option and its value, after "diff", base, next, "-o" and
    // the output path.
    SCOPED_TRACE(args[5] + " " + args[6]);
    ToolRun run = zorpkg(args);
    EXPECT_EQ(run.status, c.status);
    // A passing run writes nothing to stderr. A failing one gives a single line, prefixed with the
    // new report's path.
    EXPECT_EQ(run.err, c.line.empty() ? "" : "zorpkg: error: " + next + ": " + c.line + "\n");
    // The diff is written to the -o file even when a gate fails.
    EXPECT_NE(read_text(dir / "out.txt").find("\nsupersteps: "), std::string::npos);
  }
  // The other way round the balance rose and the path shrank: nothing to fail at 0.
  EXPECT_EQ(
      zorpkg({"diff", next, base, "--fail-balance-drop", "0", "--fail-critical-path-above", "0"})
          .status,
      0);
  // The balance gate at 24.99 fails and the path gate at 25 passes, so only the balance message is
  // listed. Both thresholds are still recorded.
  json diff = json::parse(zorpkg({"diff", base, next, "--json", "--fail-balance-drop", "24.99",
                                  "--fail-critical-path-above", "25"})
                              .out);
  EXPECT_EQ(diff["supersteps"]["load_balance_points"], -25.0);
  EXPECT_EQ(diff["supersteps"]["critical_path_percent"], 25.0);
  EXPECT_EQ(diff["supersteps"]["fail_balance_drop_points"], 24.99);
  EXPECT_EQ(diff["supersteps"]["fail_critical_path_above_percent"], 25.0);
  EXPECT_EQ(diff["supersteps"]["regressions"], json({balance}));
  // The regressions list sits only inside the supersteps object, not at the top level.
  EXPECT_FALSE(diff.contains("regressions"));
}

TEST(Supersteps, UsageMistakesExitWithTwo) {
  TempDir dir;
  write_bytes(dir / "r.zprof", report_bytes(one_superstep({1, 2})));
  write_bytes(dir / "p.zpkg", package_bytes(tests::sample()));
  std::string r = dir / "r.zprof";
  // These are usage mistakes: no report, two output forms, --top on supersteps, a negative or
  // non-numeric threshold, --tiles without --bulk-synchronous, --profiled with it, zero tiles or
  // supersteps, and 1000 by 1000.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"supersteps"},
           {"supersteps", r, "--json", "--csv"},
           {"supersteps", r, "--top", "3"},
           {"diff", r, r, "--fail-balance-drop", "-1"},
           {"diff", r, r, "--fail-critical-path-above", "x"},
           {"sample", "--tiles", "4", "-o", dir / "x"},
           {"sample", "--bulk-synchronous", "--profiled", "-o", dir / "x"},
           {"sample", "--bulk-synchronous", "--tiles", "0", "-o", dir / "x"},
           {"sample", "--bulk-synchronous", "--supersteps", "0", "-o", dir / "x"},
           {"sample", "--bulk-synchronous", "--tiles", "1000", "--supersteps", "1000", "-o",
            dir / "x"},
       }) {
    // Cases with arguments are labelled by their subcommand and last two arguments.
    SCOPED_TRACE(args.size() > 1 ? args[0] + " " + args[args.size() - 2] + " " + args.back()
                                 : args[0]);
    ToolRun run = zorpkg(args);
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(run.err.starts_with("zorpkg: error: ")) << run.err;
    // Each mistake is reported on exactly one line.
    EXPECT_EQ(std::ranges::count(run.err, '\n'), 1) << run.err;
  }
  // No failing run may leave an output file behind: only the two inputs remain.
  EXPECT_EQ(dir.files(), (std::vector<std::string>{"p.zpkg", "r.zprof"}));
  // A readable file of the wrong kind gives status 1, not the usage status 2.
  ToolRun package = zorpkg({"supersteps", dir / "p.zpkg"});
  EXPECT_EQ(package.status, 1);
  EXPECT_EQ(package.err, "zorpkg: error: " + (dir / "p.zpkg") +
                             ": the file is an application package, not a profile report\n");
}

}  // namespace
}  // namespace zorpkg::e2e
