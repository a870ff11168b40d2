// Each subcommand of zorpkg run on real files: its success path, what it prints and its exit
// status, usage errors, and the rule that a failed command leaves no output behind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>

#include "rich_package.hpp"
#include "tool.hpp"
#include "zor_selfcheck/tests.hpp"

namespace zorpkg::e2e {
namespace {

using namespace zor_package;
using nlohmann::json;
using zor_package::tests::rich_package;

// Runs the zorpkg binary end to end through zorpkg(args, input) and checks its exit status,
// standard output and standard error for each subcommand. A path passed as the second argument is
// what a "-" argument reads. Each test writes its inputs into a TempDir, and several finish by
// listing dir.files() to show that a failed command created nothing. Expected results are often
// built by the library itself, through Application::read and profile_report, and then compared
// with what the tool wrote. ThreadsVariable sets ZOR_THREADS for one case and puts it back
// afterwards, so the Jobs tests can check how --jobs and the variable interact.
TEST(Help, ShowsExamplesAndTheWrappingRuleAndExitsZero) {
  ToolRun run = zorpkg({"--help"});
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("Examples:"), std::string::npos);
  EXPECT_NE(run.out.find("zorpkg trace run.zprof -o run.trace.json.gz"), std::string::npos);
  // "modulo 2^32" is the help's statement of the counter-wrapping rule; the top-level help must
  // carry it along with the examples.
  EXPECT_NE(run.out.find("modulo 2^32"), std::string::npos);
  // The report and trace subcommands must each repeat the wrapping rule and give an example in
  // their own help.
  for (const char* command : {"report", "trace"}) {
    SCOPED_TRACE(command);
    ToolRun sub = zorpkg({command, "--help"});
    EXPECT_EQ(sub.status, 0);
    EXPECT_NE(sub.out.find("modulo 2^32"), std::string::npos);
    EXPECT_NE(sub.out.find("Example"), std::string::npos);
  }
}

TEST(Usage, MistakesOnTheCommandLineExitWithTwo) {
  TempDir dir;
  write_bytes(dir / "p.zpkg", package_bytes(tests::sample()));
  // None of r.zprof, p.run or p.json exists, so status 2 rather than 1 shows that these command
  // lines are rejected before any input is opened. The cases cover no subcommand, an unknown one,
  // missing arguments or options, an unknown flag, --tile together with --all, negative or
  // fractional numbers, and options that exclude each other.
  const std::vector<std::vector<std::string>> cases{
      {},
      {"frobnicate"},
      {"info"},
      {"info", dir / "p.zpkg", "--bogus"},
      {"validate"},
      {"image", dir / "p.zpkg", "-o", dir / "x.bin"},
      {"image", dir / "p.zpkg", "--tile", "0", "--all", "-o", dir / "x"},
      {"image", dir / "p.zpkg", "--tile", "-1", "-o", dir / "x.bin"},
      {"assemble", dir / "p.json"},
      {"profile", dir / "p.zpkg", dir / "p.run", "-o", dir / "r.zprof"},
      {"profile", dir / "p.zpkg", dir / "p.run", "--clock", "0", "-o", dir / "r.zprof"},
      {"profile", dir / "p.zpkg", dir / "p.run", "--clock", "1.5e9", "-o", dir / "r.zprof"},
      {"report", dir / "r.zprof", "--json", "--csv"},
      {"trace", dir / "r.zprof"},
      {"sample", "--profiled", "-o", "-"},
      {"sample", "-o", dir / "s.zpkg", "--run-output", dir / "s.run"},
      {"image", dir / "p.zpkg", "--all", "-o", "-"},
      {"report", dir / "r.zprof", "--top", "-1"},
  };
  for (const auto& args : cases) {
    // The arguments are joined into one string only so that SCOPED_TRACE names the failing case.
    std::string line;
    for (const auto& arg : args) {
      line += arg + " ";
    }
    SCOPED_TRACE(line);
    ToolRun run = zorpkg(args);
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(run.err.starts_with("zorpkg: error: ")) << run.err;
  }
  // Not even x.bin, x, s.zpkg or an images directory may be left behind by a rejected command
  // line.
  EXPECT_EQ(dir.files(), std::vector<std::string>{"p.zpkg"});
}

TEST(Errors, AreOneLineNamingTheFileAndExitWithOne) {
  TempDir dir;
  write_bytes(dir / "p.zpkg", package_bytes(tests::sample()));
  write_bytes(dir / "empty.zpkg", {});
  struct Case {
    std::vector<std::string> args;
    std::string line;
  };
  // Each error names the file it concerns: the input that cannot be opened, the package whose tile
  // or binding is wrong, or the output path that cannot be created. In the fourth case -o comes
  // first, yet the missing input is still the file reported.
  const std::vector<Case> cases{
      {{"info", dir / "missing.zpkg"},
       "zorpkg: error: " + (dir / "missing.zpkg") + ": cannot open: No such file or directory"},
      {{"image", dir / "p.zpkg", "--tile", "1", "-o", dir / "out.bin"},
       "zorpkg: error: " + (dir / "p.zpkg") + ": Invalid(\"unknown tile 1\")"},
      {{"profile", dir / "p.zpkg", dir / "p.zpkg", "--clock", "1", "-o", dir / "out.zprof"},
       "zorpkg: error: " + (dir / "p.zpkg") +
           ": Invalid(\"application has no profile.cycles output binding\")"},
      {{"info", "-o", dir / "out.txt", dir / "no-such-dir/p.zpkg"},
       "zorpkg: error: " + (dir / "no-such-dir/p.zpkg") +
           ": cannot open: No such file or directory"},
      {{"dump", dir / "p.zpkg", "-o", dir / "no-such-dir/out.json"},
       "zorpkg: error: " + (dir / "no-such-dir/out.json") +
           ": cannot create: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Each of these errors must be exactly one line on standard error with nothing on standard
    // output, and exit with status 1.
    ToolRun run = zorpkg(c.args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, c.line + "\n");
    EXPECT_EQ(run.out, "");
  }
  // An empty file fails in the Cap'n Proto decoder. Only the prefix of that message is fixed, so
  // the test checks the prefix and then checks that the whole message is a single line.
  ToolRun empty = zorpkg({"info", dir / "empty.zpkg"});
  EXPECT_EQ(empty.status, 1);
  EXPECT_TRUE(empty.err.starts_with("zorpkg: error: " + (dir / "empty.zpkg") + ": Capnp(\""))
      << empty.err;
  EXPECT_EQ(std::ranges::count(empty.err, '\n'), 1);
  // No output file, and no temporary file either.
  EXPECT_EQ(dir.files(), (std::vector<std::string>{"empty.zpkg", "p.zpkg"}));
}

TEST(Sample, WritesTheEmbeddedSampleAndTheProfiledSampleWithItsRunOutput) {
  TempDir dir;
  ToolRun plain = zorpkg({"sample", "-o", dir / "s.zpkg"});
  EXPECT_EQ(plain.status, 0) << plain.err;
  // The plain sample must equal, byte for byte, what package_bytes writes for tests::sample().
  EXPECT_EQ(read_bytes(dir / "s.zpkg"), package_bytes(tests::sample()));

  ToolRun profiled = zorpkg({"sample", "--profiled", "-o", dir / "p.zpkg"});
  EXPECT_EQ(profiled.status, 0) << profiled.err;
  auto package = Application::read(read_bytes(dir / "p.zpkg"));
  ASSERT_TRUE(package.has_value()) << package.error();
  EXPECT_FALSE(package->profile_tiles.empty());
  // The profiled sample also writes its run output next to the package, as p.zpkg.run, which
  // profile_report reads here with a 1 Hz clock.
  auto report = package->profile_report(read_bytes(dir / "p.zpkg.run"), 1);
  ASSERT_TRUE(report.has_value()) << report.error();
  bool wrapped = false;
  for (const TileProfile& tile : report->tiles) {
    for (const CycleSample& sample : tile.samples) {
      // A sample that ends below its start has wrapped around the 32-bit cycle counter.
      wrapped = wrapped || sample.end_cycle < sample.start_cycle;
    }
  }
  EXPECT_TRUE(wrapped) << "the profiled sample shows a counter that wraps";

  // With -o - the package goes to standard output, so the run output needs its own path. Both must
  // equal the files written before, so the command's output does not depend on where it is
  // written.
  ToolRun to_stdout = zorpkg({"sample", "--profiled", "-o", "-", "--run-output", dir / "o.run"});
  EXPECT_EQ(to_stdout.status, 0) << to_stdout.err;
  EXPECT_EQ(Bytes(to_stdout.out.begin(), to_stdout.out.end()), read_bytes(dir / "p.zpkg"));
  EXPECT_EQ(read_bytes(dir / "o.run"), read_bytes(dir / "p.zpkg.run"));
}

TEST(Info, SummarisesAPackageAsTextAndAsJson) {
  TempDir dir;
  write_bytes(dir / "rich.zpkg", package_bytes(rich_package()));
  ToolRun text = zorpkg({"info", dir / "rich.zpkg"});
  EXPECT_EQ(text.status, 0) << text.err;
  for (const char* expected :
       {"target          zor21", "compiler        zc 2.1.0-ünïcode ✓", "tiles           3",
        // Tile 7 has no segments but a debug region over all of its memory; it is as full as
        // tile 4294967295 and comes first by number.
        "smallest  tile 0: 264 bytes used (0.0% of the window)",
        "median    tile 7: 638976 bytes used (100.0% of the window)",
        "largest   tile 7: 638976 bytes used (100.0% of the window)",
        "segments        4, 639240 bytes in memory, 1009 bytes of data",
        "logits  bf16 [], 1 slice, extent 0 bytes, base 0",
        "host exchange   2 pages (more than 2^64 bytes), 2 calls",
        "profile plan    2 tiles, 4 steps: 1 Exchange, 1 Compute, "
        "1 Synchronization, 1 Idle"}) {
    // The find failure prints the whole text output so a mismatch can be read in the test log.
    EXPECT_NE(text.out.find(expected), std::string::npos) << expected << "\n" << text.out;
  }

  // The JSON form reads the package from standard input through "-".
  ToolRun as_json = zorpkg({"info", "--json", "-"}, dir / "rich.zpkg");
  EXPECT_EQ(as_json.status, 0) << as_json.err;
  json info = json::parse(as_json.out);
  EXPECT_EQ(info["target"], "zor21");
  EXPECT_EQ(info["tiles"]["count"], 3);
  EXPECT_EQ(info["tiles"]["largest"]["physical_tile"], 7);
  EXPECT_EQ(info["segments"]["memory_bytes"], 639240);
  // An extent of 2^64-1 must come through exactly, as an unsigned integer and not a rounded
  // double.
  EXPECT_EQ(info["inputs"][0]["extent"], 0xffffffffffffffffULL);
  EXPECT_EQ(info["host_exchange"]["page_bytes"], nullptr) << "the page sizes add up beyond 64 bits";
}

// Tile use as the memory map counts it, and the median of an even count of tiles. Tile 5: a
// 256-byte segment with input x inside it and region "stack" of 65 bytes outside it: 321 bytes.
// Tile 2: a 128-byte segment and weight w of 32 bytes outside it: 160. Tile 1: a 512-byte segment.
// Tile 9: nothing. The middle tiles are 2 and 5: (160 + 321) / 2 = 240.5.
TEST(Info, TileUseIsTheMemoryMapsAndTheMedianOfAnEvenCountTheMeanOfTheMiddleTwo) {
  Application package = Application::create(zor_target::Target::Zor21);
  package.tiles = {{.physical_tile = 5, .segments = {{.address = 0x4c000, .memory_size = 0x100}}},
                   {.physical_tile = 2, .segments = {{.address = 0x4c000, .memory_size = 0x80}}},
                   {.physical_tile = 1, .segments = {{.address = 0x4c000, .memory_size = 0x200}}},
                   {.physical_tile = 9}};
  package.inputs = {
      {.name = "x",
       .dtype = "u8",
       .shape = {},
       .slices = {{.tile = 5, .tile_address = 0x4c010, .file_offset = 0, .size = 16}}}};
  package.weights = {
      {.name = "w",
       .dtype = "u8",
       .shape = {},
       .slices = {{.tile = 2, .tile_address = 0x50000, .file_offset = 0, .size = 32}}}};
  package.debug_regions = {{.physical_tile = 5, .address = 0x60000, .size = 65, .name = "stack"}};
  TempDir dir;
  write_bytes(dir / "p.zpkg", package_bytes(package));
  ToolRun text = zorpkg({"info", dir / "p.zpkg"});
  EXPECT_EQ(text.status, 0) << text.err;
  for (const char* expected : {"smallest  tile 9: 0 bytes used (0.0% of the window)",
                               "median    tiles 2 and 5: 240.5 bytes used (0.0% of the window)",
                               "largest   tile 1: 512 bytes used (0.1% of the window)",
                               "segments        3, 896 bytes in memory, 0 bytes of data"}) {
    EXPECT_NE(text.out.find(expected), std::string::npos) << expected << "\n" << text.out;
  }
  ToolRun as_json = zorpkg({"info", "--json", dir / "p.zpkg"});
  EXPECT_EQ(as_json.status, 0) << as_json.err;
  const json tiles = json::parse(as_json.out)["tiles"];
  // Tile 9 has no memory at all and still counts as the smallest, with 0 bytes.
  EXPECT_EQ(tiles["smallest"], json({{"physical_tile", 9}, {"bytes", 0}}));
  // With two middle tiles, physical_tile is null and physical_tiles lists both.
  EXPECT_EQ(tiles["median"], json({{"physical_tile", nullptr},
                                   {"physical_tiles", json::array({2, 5})},
                                   {"bytes", 240.5}}));
  EXPECT_EQ(tiles["largest"], json({{"physical_tile", 1}, {"bytes", 512}}));

  // One tile more makes the count odd: the median is tile 5's own.
  package.tiles.push_back(
      {.physical_tile = 3, .segments = {{.address = 0x4c000, .memory_size = 0x400}}});
  write_bytes(dir / "p.zpkg", package_bytes(package));
  const json odd = json::parse(zorpkg({"info", "--json", dir / "p.zpkg"}).out)["tiles"];
  EXPECT_EQ(odd["median"],
            json({{"physical_tile", 5}, {"physical_tiles", json::array({5})}, {"bytes", 321}}));
}

TEST(Validate, PrintsOkForEachValidFile) {
  TempDir dir;
  write_bytes(dir / "a.zpkg", package_bytes(tests::sample()));
  write_bytes(dir / "b.zpkg", package_bytes(rich_package()));
  // The third argument "-" reads a.zpkg from standard input and is printed as "-". Verdicts come
  // in argument order, and nothing goes to standard error.
  ToolRun run = zorpkg({"validate", dir / "a.zpkg", dir / "b.zpkg", "-"}, dir / "a.zpkg");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, (dir / "a.zpkg") + ": ok\n" + (dir / "b.zpkg") + ": ok\n-: ok\n");
  EXPECT_EQ(run.err, "");
}

TEST(Image, WritesOneTileOrEveryTileAndTellsTheLoadBase) {
  TempDir dir;
  // Tile 12 lists its segments out of address order, and tile 3 has no segments at all.
  Application package = tests::sample();
  package.tiles.push_back({.physical_tile = 12,
                           .segments = {{.address = 0x4c100, .memory_size = 4, .data = {0xaa}},
                                        {.address = 0x4c000, .memory_size = 2, .data = {1, 2}}}});
  package.tiles.push_back({.physical_tile = 3});
  write_bytes(dir / "p.zpkg", package_bytes(package));

  ToolRun one = zorpkg({"image", dir / "p.zpkg", "--tile", "0", "-o", dir / "tile0.bin"});
  EXPECT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(one.out, "tile 0: load base 0x4c000, 8 bytes -> " + (dir / "tile0.bin") + "\n");
  // Tile 0's image spans its 8-byte segment: the 4 data bytes followed by zero fill.
  EXPECT_EQ(read_bytes(dir / "tile0.bin"), (Bytes{1, 2, 3, 4, 0, 0, 0, 0}));

  ToolRun piped = zorpkg({"image", "-", "--tile", "12", "-o", "-"}, dir / "p.zpkg");
  EXPECT_EQ(piped.status, 0) << piped.err;
  // Tile 12 runs from its lowest address, 0x4c000, to 0x4c100 + 4, which is 0x104 = 260 bytes. The
  // 2-byte segment sits at offset 0, 0xaa at offset 0x100, and every other byte is zero.
  Bytes expected(0x104, 0);
  expected[0] = 1;
  expected[1] = 2;
  expected[0x100] = 0xaa;
  EXPECT_EQ(Bytes(piped.out.begin(), piped.out.end()), expected);
  // When the image goes to standard output, the summary line moves to standard error so it does
  // not mix with the image bytes.
  EXPECT_EQ(piped.err, "tile 12: load base 0x4c000, 260 bytes -> -\n");

  ToolRun all = zorpkg({"image", dir / "p.zpkg", "--all", "-o", dir / "images"});
  EXPECT_EQ(all.status, 0) << all.err;
  // --all writes tile-NNNN.bin files with four-digit numbers, in the package's tile order (0, 12,
  // 3). The empty tile is only noted as skipped and still leaves status 0.
  EXPECT_EQ(all.out, "tile 0: load base 0x4c000, 8 bytes -> " + (dir / "images/tile-0000.bin") +
                         "\ntile 12: load base 0x4c000, 260 bytes -> " +
                         (dir / "images/tile-0012.bin") +
                         "\ntile 3: no loadable segments, skipped\n");
  EXPECT_EQ(read_bytes(dir / "images/tile-0012.bin"), expected);
  EXPECT_EQ(read_bytes(dir / "images/tile-0000.bin"), read_bytes(dir / "tile0.bin"));

  // Asking for that empty tile on its own is an error, and no file is created.
  ToolRun empty = zorpkg({"image", dir / "p.zpkg", "--tile", "3", "-o", dir / "tile3.bin"});
  EXPECT_EQ(empty.status, 1);
  EXPECT_EQ(empty.err, "zorpkg: error: " + (dir / "p.zpkg") +
                           ": Invalid(\"tile has no loadable segments\")\n");
  EXPECT_FALSE(fs::exists(dir / "tile3.bin"));
}

TEST(Profile, WritesTheReportTheLibraryBuildsFromTheRunOutput) {
  TempDir dir;
  ASSERT_EQ(zorpkg({"sample", "--profiled", "-o", dir / "p.zpkg"}).status, 0);
  // The run output arrives on standard input. The written report must equal the one the library
  // builds from the same bytes at the same clock.
  ToolRun run =
      zorpkg({"profile", dir / "p.zpkg", "-", "--clock", "1500000000", "-o", dir / "r.zprof"},
             dir / "p.zpkg.run");
  EXPECT_EQ(run.status, 0) << run.err;
  auto package = Application::read(read_bytes(dir / "p.zpkg"));
  ASSERT_TRUE(package.has_value());
  auto expected = package->profile_report(read_bytes(dir / "p.zpkg.run"), 1'500'000'000);
  ASSERT_TRUE(expected.has_value());
  auto written = ProfileReport::read(read_bytes(dir / "r.zprof"));
  ASSERT_TRUE(written.has_value()) << written.error();
  EXPECT_EQ(*written, *expected);

  // A run output one byte short names the run output, and writes nothing.
  Bytes short_run = read_bytes(dir / "p.zpkg.run");
  // Dropping the last byte leaves the profile binding reaching past the end of the run output. The
  // error names the run output, not the package.
  short_run.pop_back();
  write_bytes(dir / "short.run", short_run);
  ToolRun shorter = zorpkg(
      {"profile", dir / "p.zpkg", dir / "short.run", "--clock", "1", "-o", dir / "short.zprof"});
  EXPECT_EQ(shorter.status, 1);
  EXPECT_EQ(shorter.err, "zorpkg: error: " + (dir / "short.run") +
                             ": Invalid(\"profile binding exceeds runtime output\")\n");
  EXPECT_FALSE(fs::exists(dir / "short.zprof"));
}

// ZOR_THREADS set to `value` for the tool runs of a scope, and restored after.
class ThreadsVariable {
 public:
  // Keeps any earlier value so the destructor can restore it. setenv and unsetenv are POSIX calls.
  explicit ThreadsVariable(const char* value) {
    if (const char* previous = std::getenv("ZOR_THREADS"); previous != nullptr) {
      previous_ = previous;
    }
    setenv("ZOR_THREADS", value, 1);
  }
  // Copying is deleted, so only one object restores the variable, and it does so exactly once.
  ThreadsVariable(const ThreadsVariable&) = delete;
  ThreadsVariable& operator=(const ThreadsVariable&) = delete;
  ~ThreadsVariable() {
    if (previous_) {
      setenv("ZOR_THREADS", previous_->c_str(), 1);
    } else {
      unsetenv("ZOR_THREADS");
    }
  }

 private:
  // Empty when ZOR_THREADS was unset beforehand, in which case the destructor unsets it again.
  std::optional<std::string> previous_;
};

TEST(Jobs, EveryThreadCountWritesTheSameBytes) {
  TempDir dir;
  write_bytes(dir / "rich.zpkg", package_bytes(rich_package()));
  // The bulk-synchronous sample has 40 tiles and 6 supersteps, which gives the thread counts
  // enough work to split.
  ASSERT_EQ(zorpkg({"sample", "--bulk-synchronous", "--tiles", "40", "--supersteps", "6", "-o",
                    dir / "bsp.zprof"})
                .status,
            0);
  const std::vector<std::vector<std::string>> commands{
      {"report", dir / "bsp.zprof", "--top", "0", "--json"},
      {"report", dir / "bsp.zprof", "--all-tiles"},
      {"supersteps", dir / "bsp.zprof", "--csv"},
      {"diff", dir / "bsp.zprof", dir / "bsp.zprof", "--top", "0"},
      {"memory", dir / "rich.zpkg", "--top", "0", "--json"},
      {"validate", dir / "rich.zpkg"},
      {"trace", dir / "bsp.zprof", "--format", "perfetto", "-o", "-"},
      {"trace", dir / "bsp.zprof", "--format", "json", "-o", "-"},
  };
  for (const auto& command : commands) {
    SCOPED_TRACE(command.front() + " " + command.back());
    std::optional<std::string> first;
    for (const char* jobs : {"1", "2", "7"}) {
      SCOPED_TRACE(jobs);
      std::vector<std::string> args = command;
      // --jobs goes right after the subcommand name.
      args.insert(args.begin() + 1, {"--jobs", jobs});
      ToolRun run = zorpkg(args);
      ASSERT_EQ(run.status, 0) << run.err;
      EXPECT_FALSE(run.out.empty());
      if (!first) {
        first = run.out;
      }
      // EXPECT_TRUE on == keeps a failure down to its short message instead of printing two large
      // outputs.
      EXPECT_TRUE(run.out == *first) << "differs from --jobs 1";
    }
  }
}

TEST(Jobs, MalformedCountsAreUsageErrorsAndJobsWinsOverTheVariable) {
  TempDir dir;
  write_bytes(dir / "p.zpkg", package_bytes(tests::sample()));
  struct Case {
    std::vector<std::string> args;
    const char* variable = nullptr;  // ZOR_THREADS, or null to leave it as it is
    std::string err;
  };
  const std::string malformed = "zorpkg: error: --jobs: malformed thread count: ";
  // The rejected values are 0, a non-number, a negative count, 1025, and the empty string. 1024 is
  // accepted in the last case, and --jobs works both before and after the subcommand. When
  // ZOR_THREADS is malformed, the error names the variable. A valid --jobs means a malformed
  // ZOR_THREADS is not read at all.
  for (const Case& c : std::vector<Case>{
           {{"validate", dir / "p.zpkg", "--jobs", "0"}, nullptr, malformed + "0\n"},
           {{"validate", dir / "p.zpkg", "--jobs", "x"}, nullptr, malformed + "x\n"},
           {{"--jobs", "-2", "validate", dir / "p.zpkg"}, nullptr, malformed + "-2\n"},
           {{"validate", dir / "p.zpkg", "--jobs", "1025"}, nullptr, malformed + "1025\n"},
           {{"validate", dir / "p.zpkg", "--jobs", ""}, nullptr, malformed + "\n"},
           {{"validate", dir / "p.zpkg"},
            "abc",
            "zorpkg: error: ZOR_THREADS: malformed thread count: abc\n"},
           {{"memory", dir / "p.zpkg"},
            "0",
            "zorpkg: error: ZOR_THREADS: malformed thread count: 0\n"},
           {{"validate", dir / "p.zpkg", "--jobs", "2"}, "abc", ""},
           {{"--jobs", "1024", "validate", dir / "p.zpkg"}, "3", ""},
       }) {
    SCOPED_TRACE(c.args.front() + " " + c.args.back() +
                 " ZOR_THREADS=" + (c.variable != nullptr ? c.variable : "(as it is)"));
    // The optional sets ZOR_THREADS only for cases that name a value, and restores it at the end
    // of each iteration.
    std::optional<ThreadsVariable> variable;
    if (c.variable != nullptr) {
      variable.emplace(c.variable);
    }
    ToolRun run = zorpkg(c.args);
    EXPECT_EQ(run.err, c.err);
    // An empty expected error means status 0 with output. Any error means status 2 and no output.
    EXPECT_EQ(run.status, c.err.empty() ? 0 : 2);
    EXPECT_EQ(run.out.empty(), !c.err.empty()) << run.out;
  }
}

TEST(Jobs, TheHelpSaysWhatItDoesAndItsDefault) {
  // Both the top-level help and a subcommand's help must describe --jobs N and mention
  // ZOR_THREADS.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, std::vector<std::string>{"report", "--help"}}) {
    SCOPED_TRACE(args.front());
    ToolRun run = zorpkg(args);
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("--jobs N"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("ZOR_THREADS"), std::string::npos) << run.out;
  }
}

}  // namespace
}  // namespace zorpkg::e2e
