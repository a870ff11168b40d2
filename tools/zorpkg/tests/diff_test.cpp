// diff on two small reports whose changes are worked out by hand (a kernel that appears, one that
// vanishes, a tile on one side only, a counter that wraps), in its three forms, with the CI
// verdict of --fail-above; and every command given the other kind of file than it reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tool.hpp"
#include "zor_selfcheck/tests.hpp"

namespace zorpkg::e2e {
namespace {

using namespace zor_package;
using nlohmann::json;

// Builds compute samples for every kernel under a single operation, "op". Pair puts those samples
// into two small reports with hand-worked differences, writes them, and lets the tests run diff on
// them in JSON, CSV and text form. The expected cycle counts, percentages and statuses come from
// the samples in Pair. The clock rates of the two sides decide whether diff compares cycles or
// times. The last test gives each command the other kind of file, and checks that validate reports
// such a file in its verdict line and keeps going.
CycleSample sample(const char* kernel, std::uint32_t start, std::uint32_t end) {
  return {.step = {.operation = "op", .kind = StepKind::Compute, .kernel = kernel},
          .start_cycle = start,
          .end_cycle = end};
}

// Base: tile 1 runs k1 for 100 cycles and k2 for 50; tile 2 runs k1 across a counter wrap for
// 512 cycles. Next: tile 1 runs k1 for 130 and k4 for 10 (k2 vanished, k4 appeared); tile 2
// vanished; tile 3 appeared and runs k1 for 700. Run length: 512 (tile 2), then 700 (tile 3).
struct Pair {
  TempDir dir;
  std::string base = dir / "base.zprof";
  std::string next = dir / "next.zprof";

  // Both sides default to 1000 Hz, where one cycle is 1000 microseconds; passing other rates
  // exercises the time and cycles-only comparisons.
  explicit Pair(std::uint64_t base_hz = 1000, std::uint64_t next_hz = 1000) {
    ProfileReport before{
        .clock_hz = base_hz,
        .tiles = {{.physical_tile = 1, .samples = {sample("k1", 0, 100), sample("k2", 100, 150)}},
                  {.physical_tile = 2, .samples = {sample("k1", 0xffffff00, 0x100)}}}};
    ProfileReport after{
        .clock_hz = next_hz,
        .tiles = {{.physical_tile = 1, .samples = {sample("k1", 0, 130), sample("k4", 130, 140)}},
                  {.physical_tile = 3, .samples = {sample("k1", 0, 700)}}}};
    write_bytes(base, report_bytes(before));
    write_bytes(next, report_bytes(after));
  }
};

TEST(Diff, JsonGivesEachSideTheChangeAndTheStatus) {
  Pair pair;
  ToolRun run = zorpkg({"diff", pair.base, pair.next, "--json"});
  ASSERT_EQ(run.status, 0) << run.err;
  json diff = json::parse(run.out);
  // The base has 3 samples over tiles 1 and 2; the new side also has 2 tiles, 1 and 3.
  EXPECT_EQ(diff["base"],
            json({{"file", pair.base}, {"clock_hz", 1000}, {"samples", 3}, {"tiles", 2}}));
  EXPECT_EQ(diff["new"]["tiles"], 2);
  EXPECT_EQ(diff["basis"], "cycles");
  EXPECT_EQ(diff["times"], true);
  EXPECT_EQ(diff["clocks_differ"], false);
  // The run length is the longest tile on each side. 700 - 512 = 188 cycles, or 36.71875%, and at
  // 1000 Hz that is 188000 microseconds.
  EXPECT_EQ(diff["run_length"], json({{"base_tile", 2},
                                      {"new_tile", 3},
                                      {"base_count", 1},
                                      {"base_cycles", 512},
                                      {"new_count", 1},
                                      {"new_cycles", 700},
                                      {"change_cycles", 188},
                                      {"percent", 100.0 * 188 / 512},
                                      {"status", "grew"},
                                      {"base_us", 512'000.0},
                                      {"new_us", 700'000.0},
                                      {"change_us", 188'000.0}}));
  std::vector<std::pair<std::string, std::string>> kernels;
  for (const json& kernel : diff["kernels"]) {
    kernels.emplace_back(kernel["name"], kernel["status"]);
  }
  // k1: 612 -> 830 (+218); k2: 50 -> 0; k4: 0 -> 10.
  EXPECT_EQ(kernels, (std::vector<std::pair<std::string, std::string>>{
                         {"k1", "grew"}, {"k2", "vanished"}, {"k4", "appeared"}}));
  // A kernel that appears counts as +100% and one that vanishes as -100%, not as an infinite
  // change.
  EXPECT_EQ(diff["kernels"][2]["percent"], 100.0);
  EXPECT_EQ(diff["kernels"][1]["percent"], -100.0);
  std::vector<std::pair<int, std::string>> tiles;
  for (const json& tile : diff["tiles"]) {
    tiles.emplace_back(tile["physical_tile"], tile["status"]);
  }
  // The order 3, 2, 1 follows the size of each tile's change: +700, -512 and -10 cycles (tile 1
  // goes from 150 to 140).
  EXPECT_EQ(tiles, (std::vector<std::pair<int, std::string>>{
                       {3, "appeared"}, {2, "vanished"}, {1, "shrank"}}));
  // Without --fail-above the JSON has no regressions member.
  EXPECT_FALSE(diff.contains("regressions"));
}

TEST(Diff, CsvHasARowPerItemAndTextSaysWhatIsCompared) {
  Pair pair;
  ToolRun csv = zorpkg({"diff", pair.base, pair.next, "--csv", "--top", "2"});
  ASSERT_EQ(csv.status, 0) << csv.err;
  // The total goes from 100 + 50 + 512 = 662 to 130 + 10 + 700 = 840, a change of 178, or 26.888%.
  // --top 2 keeps two tiles and two kernels, so k4 at +10 is dropped. Every sample uses operation
  // "op", so its row equals the total.
  EXPECT_EQ(csv.out,
            "group,tile,name,base_count,base_cycles,new_count,new_cycles,change_cycles,percent,"
            "status,base_us,new_us,change_us\n"
            "run_length,3,,1,512,1,700,188,36.71875,grew,512000,700000,188000\n"
            "total,,,3,662,3,840,178,26.88821752265861,grew,662000,840000,178000\n"
            "tile,3,,0,0,1,700,700,100,appeared,0,700000,700000\n"
            "tile,2,,1,512,0,0,-512,-100,vanished,512000,0,-512000\n"
            "kernel,,k1,2,612,2,830,218,35.62091503267974,grew,612000,830000,218000\n"
            "kernel,,k2,1,50,0,0,-50,-100,vanished,50000,0,-50000\n"
            "operation,,op,3,662,3,840,178,26.88821752265861,grew,662000,840000,178000\n");

  struct Case {
    std::uint64_t base_hz;
    std::uint64_t next_hz;
    const char* compared;
  };
  // With equal clocks diff compares cycles. With different clocks it compares times. With a base
  // clock of 0 it compares cycles only, and the microsecond columns disappear.
  for (const Case& c : {Case{1000, 1000, "compared    cycles, and times at 1000 Hz\n"},
                        Case{1000, 2000,
                             "compared    times, since the clocks differ (1000 Hz and 2000 Hz): "
                             "percentages, status and order by time\n"},
                        Case{0, 2000,
                             "compared    cycles only: the base report has no clock "
                             "(0 Hz)\n"}}) {
    SCOPED_TRACE(c.compared);
    Pair clocked(c.base_hz, c.next_hz);
    ToolRun text = zorpkg({"diff", clocked.base, clocked.next});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find(c.compared), std::string::npos) << text.out;
    EXPECT_EQ(text.out.find("new us") != std::string::npos, c.base_hz != 0);
  }
  Pair timed(1000, 2000);
  json diff = json::parse(zorpkg({"diff", timed.base, timed.next, "--json"}).out);
  // Tile 1: 150 cycles at 1 kHz, then 140 at 2 kHz: 150 ms, then 70 ms.
  EXPECT_EQ(diff["basis"], "time");
  EXPECT_EQ(diff["tiles"][2]["physical_tile"], 1);
  // Tile 1 goes from 150 ms to 70 ms, about -53.3%, and is still third in the tile list.
  EXPECT_DOUBLE_EQ(diff["tiles"][2]["percent"].get<double>(), 100.0 * (70 - 150) / 150);
}

TEST(Diff, FailAboveJudgesTheRunLengthAndEveryKernelWhateverIsListed) {
  Pair pair;
  // Run length +36.7%, k1 +35.6%, k4 appeared (+100%).
  struct Case {
    std::vector<std::string> options;
    int status;
    std::string line;
  };
  std::vector<Case> cases{
      {{"--fail-above", "100"}, 0, ""},
      {{"--fail-above", "36"},
       1,
       "grew by more than 36%: run length +36.72%, kernel \"k4\" +100.00%"},
      {{"--fail-above", "35.5"},
       1,
       "grew by more than 35.5%: run length +36.72%, kernel \"k1\" +35.62%, kernel \"k4\" "
       "+100.00%"},
      // k4 ranks below --top 1 and k1 below --threshold 50: neither display option hides them.
      {{"--fail-above", "36.8", "--top", "1"},
       1,
       "grew by more than 36.8%: kernel \"k4\" +100.00%"},
      {{"--fail-above", "35", "--threshold", "50"},
       1,
       "grew by more than 35%: run length +36.72%, kernel \"k1\" +35.62%, kernel \"k4\" "
       "+100.00%"},
  };
  for (const Case& c : cases) {
    // Every case writes its report to out.txt, so the check at the end can see the report even
    // when the verdict fails.
    std::vector<std::string> args{"diff", pair.base, pair.next, "-o", pair.dir / "out.txt"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    SCOPED_TRACE(args.back());
    ToolRun run = zorpkg(args);
    EXPECT_EQ(run.status, c.status);
    // A failed verdict is a single line naming the new report, followed by each item that grew too
    // much.
    EXPECT_EQ(run.err, c.line.empty() ? "" : "zorpkg: error: " + pair.next + ": " + c.line + "\n");
    // The report is written even when --fail-above sets status 1.
    EXPECT_NE(read_text(pair.dir / "out.txt").find("run length"), std::string::npos);
  }
  json diff =
      json::parse(zorpkg({"diff", pair.base, pair.next, "--json", "--fail-above", "36"}).out);
  // With --json the failing items also appear under regressions, in the same wording.
  EXPECT_EQ(diff["regressions"], json({"run length +36.72%", "kernel \"k4\" +100.00%"}));
  json hidden =
      json::parse(zorpkg({"diff", pair.base, pair.next, "--json", "--threshold", "40"}).out);
  EXPECT_EQ(hidden["kernels"].size(), 2U);  // k1 grew by less; k2 and k4 are of one side
}

TEST(Diff, UsageMistakesExitWithTwoAndUnreadableFilesWithOne) {
  Pair pair;
  // The usage errors are: only one report, --json with --csv, a negative --fail-above, and a
  // non-numeric --top.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"diff", pair.base},
                                               {"diff", pair.base, pair.next, "--json", "--csv"},
                                               {"diff", pair.base, pair.next, "--fail-above", "-1"},
                                               {"diff", pair.base, pair.next, "--top", "x"}}) {
    SCOPED_TRACE(args.back());
    ToolRun run = zorpkg(args);
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(run.err.starts_with("zorpkg: error: ")) << run.err;
    EXPECT_EQ(std::ranges::count(run.err, '\n'), 1) << run.err;
  }
  // A missing second report is a file error, status 1, and the error names that file.
  ToolRun missing = zorpkg({"diff", pair.base, pair.dir / "none.zprof"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "zorpkg: error: " + (pair.dir / "none.zprof") +
                             ": cannot open: No such file or directory\n");
}

// A package where a report belongs, and a report where a package belongs.
TEST(WrongFile, EachCommandSaysWhichKindOfFileItWasGiven) {
  TempDir dir;
  write_bytes(dir / "p.zpkg", package_bytes(tests::sample()));
  ProfileReport report{.clock_hz = 1000,
                       .tiles = {{.physical_tile = 0, .samples = {sample("k", 0, 10)}}}};
  write_bytes(dir / "r.zprof", report_bytes(report));
  std::string package_line = "zorpkg: error: " + (dir / "p.zpkg") +
                             ": the file is an application package, not a profile report\n";
  std::string report_line = "zorpkg: error: " + (dir / "r.zprof") +
                            ": the file is a profile report, not an application package\n";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // Commands that read reports are given the package, and commands that read packages are given
  // the report.
  for (const Case& c : std::vector<Case>{
           {{"report", dir / "p.zpkg"}, package_line},
           {{"trace", dir / "p.zpkg", "-o", dir / "t.json"}, package_line},
           {{"diff", dir / "r.zprof", dir / "p.zpkg"}, package_line},
           {{"info", dir / "r.zprof"}, report_line},
           {{"dump", dir / "r.zprof"}, report_line},
           {{"image", dir / "r.zprof", "--tile", "0", "-o", dir / "i.bin"}, report_line},
           {{"profile", dir / "r.zprof", dir / "r.zprof", "--clock", "1", "-o", dir / "x"},
            report_line},
       }) {
    SCOPED_TRACE(c.args.front());
    ToolRun run = zorpkg(c.args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out, "");
  }
  // t.json, i.bin and x were never created.
  EXPECT_EQ(dir.files(), (std::vector<std::string>{"p.zpkg", "r.zprof"}));

  // validate does not stop at the bad file: it prints ok for the package and the error for the
  // report on standard output, without the zorpkg prefix, and exits 1.
  ToolRun validate = zorpkg({"validate", dir / "p.zpkg", dir / "r.zprof"});
  EXPECT_EQ(validate.status, 1);
  EXPECT_EQ(validate.out,
            (dir / "p.zpkg") + ": ok\n" + (dir / "r.zprof") +
                ": error: the file is a profile report, not an application package\n");

  // A package of a target the catalogue does not know is neither: the library's error stands.
  Bytes foreign = capnp_encode("application", "Application",
                               "(schemaVersion = 5, compilerVersion = \"x\", target = \"zor99\")");
  write_bytes(dir / "foreign.zpkg", foreign);
  ToolRun unknown = zorpkg({"validate", dir / "foreign.zpkg"});
  EXPECT_EQ(unknown.out,
            (dir / "foreign.zpkg") + ": error: Invalid(\"unsupported package target\")\n");
}

}  // namespace
}  // namespace zorpkg::e2e
