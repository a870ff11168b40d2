// memory on small packages whose maps are worked out by hand: one package in its three forms and
// one tile in address order; two builds compared, with the exit status and the line of both
// gates; and the usage mistakes.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tool.hpp"

namespace zorpkg::e2e {
namespace {

using namespace zor_package;
using nlohmann::json;

// The per-tile window that every used, free and gap figure below is measured against; a tile's
// free bytes are kWindow minus its used bytes, e.g. tile 0 of one_package: 638976 - 544 = 638432.
constexpr std::uint32_t kWindow = 0xe8000 - 0x4c000;  // 638,976 bytes

// Each binding gets exactly one u8 slice at file offset 0 on a single tile, so the memory map
// counts `size` bytes at `address` on `tile`.
Binding binding(std::string name, std::uint32_t tile, std::uint32_t address, std::uint64_t size) {
  return {.name = std::move(name),
          .dtype = "u8",
          .shape = {},
          .slices = {{.tile = tile, .tile_address = address, .file_offset = 0, .size = size}}};
}

// Tile 0: a segment 0x4c000..0x4c100 with 0x40 bytes of data, input x inside it at 0x4c080 (0x40
// bytes), weight w outside any segment at 0x60000 (0x20), region "stack" 0x70000..0x70100: 0x220
// = 544 bytes used in 3 ranges, 3 gaps. Tile 1: a segment filling the window. Tile 2: nothing.
Application one_package() {
  Application package = Application::create(zor_target::Target::Zor21);
  package.tiles = {
      {.physical_tile = 0,
       .segments = {{.address = 0x4c000, .memory_size = 0x100, .data = Bytes(0x40, 1)}}},
      {.physical_tile = 1, .segments = {{.address = 0x4c000, .memory_size = kWindow}}},
      {.physical_tile = 2}};
  package.inputs = {binding("x", 0, 0x4c080, 0x40)};
  package.weights = {binding("w", 0, 0x60000, 0x20)};
  package.debug_regions = {
      {.physical_tile = 0, .address = 0x70000, .size = 0x100, .name = "stack"},
      {.physical_tile = DebugRegion::kNoTile, .address = 0x10, .size = 8, .name = "host"}};
  return package;
}

// `path` is built from `dir`, so `dir` must stay declared first: members are initialised in
// declaration order.
struct One {
  TempDir dir;
  std::string path = dir / "one.zpkg";
  // Writes the package when the fixture is built, so every run in a test reads the same file.
  One() { write_bytes(path, package_bytes(one_package())); }
};

TEST(Memory, OnePackageAsJsonCsvAndText) {
  One one;
  ToolRun run = zorpkg({"memory", one.path, "--json"});
  ASSERT_EQ(run.status, 0) << run.err;
  json map = json::parse(run.out);
  EXPECT_EQ(map["window"], json({{"start", 0x4c000}, {"end", 0xe8000}, {"bytes", kWindow}}));
  // Tile 1 fills its window and tile 0 uses 544 bytes; tile 2 adds nothing.
  EXPECT_EQ(map["used"], kWindow + 544);
  // Ten 10% buckets: tile 0 (0.1%) and tile 2 (0%) fall in the first, tile 1 (100%) in the last.
  EXPECT_EQ(map["histogram"], json({2, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
  EXPECT_EQ(map["fullest_tiles"][0]["physical_tile"], 1);
  EXPECT_EQ(map["fullest_tiles"][1]["physical_tile"], 0);
  // The three gaps on tile 0 are 0x4c100..0x60000, 0x60020..0x70000 and 0x70100..0xe8000.
  EXPECT_EQ(map["fullest_tiles"][1]["gaps"], 3);
  // x lies at 0x4c080..0x4c0c0, inside the 0x4c000..0x4c100 segment, so all 64 of its bytes count
  // as inside.
  EXPECT_EQ(map["by_kind"]["input"],
            json({{"slices", 1}, {"bytes", 64}, {"inside", 64}, {"outside", 0}}));
  // w at 0x60000 is in no segment, so all 32 of its bytes count as outside.
  EXPECT_EQ(map["by_kind"]["weight"],
            json({{"slices", 1}, {"bytes", 32}, {"inside", 0}, {"outside", 32}}));
  EXPECT_EQ(map["top_bindings"][0]["name"], "x");
  // The "host" region has no tile; its address 16 lies below the window start 0x4c000, so none of
  // it is in the window, and only it is listed here.
  EXPECT_EQ(map["untiled_regions"],
            json::array({{{"name", "host"}, {"address", 16}, {"size", 8}, {"in_window", 0}}}));

  // With --top 2 only tiles 1 and 0 get rows; every kind keeps a row, output included at zero.
  ToolRun csv = zorpkg({"memory", one.path, "--csv", "--top", "2"});
  ASSERT_EQ(csv.status, 0) << csv.err;
  // Tile 0's largest gap is 0xe8000 - 0x70100 = 491264, and its 2 slices are x (64) and w (32).
  EXPECT_EQ(csv.out,
            "group,tile,name,kind,used,free,largest_gap,gaps,slices,bytes,inside,outside\n"
            "tile,1,,,638976,0,0,0,0,0,0,0\n"
            "tile,0,,,544,638432,491264,3,2,96,64,32\n"
            "kind,,,input,,,,,1,64,64,0\n"
            "kind,,,output,,,,,0,0,0,0\n"
            "kind,,,weight,,,,,1,32,0,32\n"
            "binding,,x,input,,,,,1,64,64,0\n"
            "binding,,w,weight,,,,,1,32,0,32\n");

  ToolRun text = zorpkg({"memory", one.path});
  ASSERT_EQ(text.status, 0) << text.err;
  // The text form pads tile numbers to four digits and draws one '#' per non-empty histogram
  // bucket.
  for (const char* line : {"tile 0001, the fullest: 638976 of 638976 bytes used (100.0%), 0 free",
                           "   0-10%       2  #", "  90-100%       1  #", "  10-20%       0\n",
                           "debug regions of no tile"}) {
    EXPECT_NE(text.out.find(line), std::string::npos) << line << "\n" << text.out;
  }
}

TEST(Memory, OneTileInAddressOrder) {
  One one;
  ToolRun run = zorpkg({"memory", one.path, "--tile", "0"});
  ASSERT_EQ(run.status, 0) << run.err;
  // 544 = segment 256 + weight 32 + region 256; x lies inside the segment and is listed but not
  // counted again. 544 / 638976 is about 0.085%, printed as 0.1%. The segment's 192 zero-filled
  // bytes are 0x100 minus the 0x40 data bytes.
  EXPECT_EQ(run.out,
            "tile 0000: 544 of 638976 bytes used (0.1%), 638432 free in 3 gaps, the largest "
            "491264\n"
            "start    end        size  what\n"
            "0x4c000  0x4c100     256  segment (64 initialised, 192 zero-filled)\n"
            "0x4c080  0x4c0c0      64  input x\n"
            "0x4c100  0x60000   81664  free\n"
            "0x60000  0x60020      32  weight w\n"
            "0x60020  0x70000   65504  free\n"
            "0x70000  0x70100     256  region stack\n"
            "0x70100  0xe8000  491264  free\n");
  ToolRun csv = zorpkg({"memory", one.path, "--tile", "2", "--csv"});
  // An empty tile is one free range over the whole window, in decimal: 311296 = 0x4c000, 950272 =
  // 0xe8000.
  EXPECT_EQ(csv.out, "start,end,size,use,name,initialised\n311296,950272,638976,free,,\n");
  // A tile number absent from the package is an error about the file (status 1), not a usage
  // error.
  ToolRun unknown = zorpkg({"memory", one.path, "--tile", "9"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.err, "zorpkg: error: " + one.path + ": Invalid(\"unknown tile 9\")\n");
}

// Base: tiles 0 to 2; next: also tile 3 (empty). Tile 0: 288 -> 600 bytes (+312); tile 1: 144 ->
// 96; tile 2: 32 -> 16. Bindings: "grew" 16 -> 48, "shrank" 64 -> 32, "vanished" 32 -> none,
// "appeared" 24, "moved" 16 bytes from tile 1 to tile 2, "held" 16 on both. Region "stack" 256 ->
// 512.
struct Builds {
  TempDir dir;
  std::string base = dir / "base.zpkg";
  std::string next = dir / "next.zpkg";

  // Used bytes per tile sum bindings and regions: base tile 0 = held 16 + grew 16 + stack 256 =
  // 288, tile 1 = moved 16 + shrank 64 + heap 64 = 144, tile 2 = vanished 32; totals 464 -> 712.
  Builds() {
    Application before = Application::create(zor_target::Target::Zor21);
    // Copied right after creation, so both builds share everything but the fields set below.
    Application after = before;
    before.tiles = {{.physical_tile = 0}, {.physical_tile = 1}, {.physical_tile = 2}};
    after.tiles = {
        {.physical_tile = 0}, {.physical_tile = 1}, {.physical_tile = 2}, {.physical_tile = 3}};
    before.inputs = {binding("held", 0, 0x4c000, 16), binding("vanished", 2, 0x4f000, 32)};
    after.inputs = {binding("held", 0, 0x4c000, 16)};
    before.outputs = {binding("moved", 1, 0x4e000, 16)};
    after.outputs = {binding("moved", 2, 0x4e000, 16)};
    before.weights = {binding("grew", 0, 0x4d000, 16), binding("shrank", 1, 0x4c000, 64)};
    after.weights = {binding("grew", 0, 0x4d000, 48), binding("shrank", 1, 0x4c000, 32),
                     binding("appeared", 0, 0x50000, 24)};
    before.debug_regions = {{.physical_tile = 0, .address = 0x60000, .size = 256, .name = "stack"},
                            {.physical_tile = 1, .address = 0x60000, .size = 64, .name = "heap"}};
    after.debug_regions = before.debug_regions;
    // Only "stack" changes; "heap" stays equal and so is not listed among the changed regions.
    after.debug_regions[0].size = 512;
    write_bytes(base, package_bytes(before));
    write_bytes(next, package_bytes(after));
  }
};

TEST(Memory, ComparisonListsWhatChangedLargestFirst) {
  Builds builds;
  ToolRun run = zorpkg({"memory", builds.base, builds.next, "--json"});
  ASSERT_EQ(run.status, 0) << run.err;
  json diff = json::parse(run.out);
  EXPECT_EQ(diff["base"]["fullest"],
            json({{"physical_tile", 0}, {"used", 288}, {"free", kWindow - 288}}));
  EXPECT_EQ(diff["new"]["fullest"],
            json({{"physical_tile", 0}, {"used", 600}, {"free", kWindow - 600}}));
  // 712 - 464 = 248.
  EXPECT_EQ(diff["used"], json({{"base", 464}, {"new", 712}, {"change", 248}, {"status", "grew"}}));
  std::vector<std::pair<int, std::string>> tiles;
  for (const json& tile : diff["tiles"]) {
    tiles.emplace_back(tile["physical_tile"], tile["status"]);
  }
  // Tile 3 is new and empty: a change of 0, yet still listed as appeared.
  EXPECT_EQ(tiles, (std::vector<std::pair<int, std::string>>{
                       {0, "grew"}, {1, "shrank"}, {2, "shrank"}, {3, "appeared"}}));
  std::vector<std::pair<std::string, std::string>> bindings;
  for (const json& binding : diff["bindings"]) {
    bindings.emplace_back(binding["name"], binding["status"]);
  }
  // "held" is unchanged and absent; "moved" keeps its 16 bytes but changes tile, so it is still
  // listed.
  EXPECT_EQ(bindings, (std::vector<std::pair<std::string, std::string>>{{"grew", "grew"},
                                                                        {"shrank", "shrank"},
                                                                        {"vanished", "vanished"},
                                                                        {"appeared", "appeared"},
                                                                        {"moved", "moved"}}));
  // The counts include unchanged entries: six binding names across both sides, two regions.
  EXPECT_EQ(diff["compared"], json({{"tiles", 4}, {"bindings", 6}, {"regions", 2}}));
  EXPECT_EQ(diff["regions"], json::array({{{"name", "stack"},
                                           {"physical_tile", 0},
                                           {"base", 256},
                                           {"new", 512},
                                           {"change", 256},
                                           {"status", "grew"}}}));
  // With no gate option, the JSON has no failures key.
  EXPECT_FALSE(diff.contains("failures"));

  // A threshold of 20 drops tile 2 (-16) and "moved" (16), yet tile 3 stays as appeared. Tile 3's
  // base_free is 0 because it is not in the base.
  ToolRun csv = zorpkg({"memory", builds.base, builds.next, "--csv", "--threshold", "20"});
  ASSERT_EQ(csv.status, 0) << csv.err;
  EXPECT_EQ(csv.out,
            "group,tile,name,kind,base,new,change,status,base_free,new_free\n"
            "total,,,,464,712,248,grew,,\n"
            "tile,0,,,288,600,312,grew,638688,638376\n"
            "tile,1,,,144,96,-48,shrank,638832,638880\n"
            "tile,3,,,0,0,0,appeared,0,638976\n"
            "binding,,grew,weight,16,48,32,grew,,\n"
            "binding,,shrank,weight,64,32,-32,shrank,,\n"
            "binding,,vanished,input,32,0,-32,vanished,,\n"
            "binding,,appeared,weight,0,24,24,appeared,,\n"
            "region,0,stack,,256,512,256,grew,,\n");

  ToolRun text = zorpkg({"memory", builds.base, builds.next});
  ASSERT_EQ(text.status, 0) << text.err;
  // Headroom is the free space of the fullest tile on each side: 638976 - 288 = 638688 and 638976
  // - 600 = 638376.
  EXPECT_NE(text.out.find("headroom  638688 -> 638376 bytes, -312 (fullest tile of each side)"),
            std::string::npos)
      << text.out;
}

// A run of the gates: the options, the exit status and the error line (none when empty).
struct GateCase {
  std::vector<std::string> options;
  int status;
  std::string line;
};

// Runs `memory BASE NEXT -o OUT` with the options of each case; the comparison is written whether
// a gate fails or not.
void expect_gates(const std::string& base, const std::string& next, const std::string& out,
                  const std::vector<GateCase>& cases) {
  for (const GateCase& c : cases) {
    std::vector<std::string> args{"memory", base, next, "-o", out};
    args.insert(args.end(), c.options.begin(), c.options.end());
    // Indices 0 to 4 hold the command, the files and -o OUT, so each case must supply at least one
    // option and its value.
    SCOPED_TRACE(args[5] + " " + args[6]);
    ToolRun run = zorpkg(args);
    EXPECT_EQ(run.status, c.status);
    // A gate failure is reported against the next package's path.
    EXPECT_EQ(run.err, c.line.empty() ? "" : "zorpkg: error: " + next + ": " + c.line + "\n");
    // The -o file is written even when a gate exits with 1.
    EXPECT_NE(read_text(out).find("headroom"), std::string::npos);
  }
}

TEST(Memory, GatesFailOnGrowthAndOnTooLittleHeadroom) {
  Builds builds;
  // 638377 is one byte above tile 0's new free space (638376), so only tile 0 falls short; kWindow
  // - 600 itself passes, because only "less than" fails, and at kWindow tile 3's full 638976 still
  // passes.
  const std::string tight = std::to_string(kWindow - 599);
  expect_gates(
      builds.base, builds.next, builds.dir / "out.txt",
      {
          {{"--fail-above", "312"}, 0, ""},
          {{"--fail-above", "311"}, 1, "tile use grew by more than 311 bytes: tile 0 +312"},
          {{"--min-free", std::to_string(kWindow - 600)}, 0, ""},
          {{"--min-free", tight}, 1, "less than " + tight + " bytes free: tile 0 (638376 free)"},
          {{"--min-free", std::to_string(kWindow)},
           1,
           "less than 638976 bytes free: tile 0 (638376 free), tile 1 (638880 free), tile 2 "
           "(638960 free)"},
          // The gates look at every tile, not only the listed ones.
          {{"--fail-above", "0", "--min-free", tight, "--top", "1", "--threshold", "1000"},
           1,
           "tile use grew by more than 0 bytes: tile 0 +312; less than " + tight +
               " bytes free: tile 0 (638376 free)"},
      });
  // The JSON also records the threshold and the failure line that made the exit status 1.
  json gated = json::parse(
      zorpkg({"memory", builds.base, builds.next, "--json", "--fail-above", "311"}).out);
  EXPECT_EQ(gated["fail_above_bytes"], 311);
  EXPECT_EQ(gated["failures"], json({"tile use grew by more than 311 bytes: tile 0 +312"}));
}

// Base: tiles 0 and 4, each with a 0x100-byte segment; next: tiles 0 (the same) and 5 with a
// 0x300-byte segment. Tile 4 vanished with its bytes (no free bytes on the new side, where it is
// not); tile 5 appeared with 768.
TEST(Memory, GatesJudgeATileThatAppearedAndNotOneThatVanished) {
  TempDir dir;
  Application before = Application::create(zor_target::Target::Zor21);
  Application after = before;
  before.tiles = {{.physical_tile = 0, .segments = {{.address = 0x4c000, .memory_size = 0x100}}},
                  {.physical_tile = 4, .segments = {{.address = 0x4c000, .memory_size = 0x100}}}};
  after.tiles = {before.tiles[0],
                 {.physical_tile = 5, .segments = {{.address = 0x4c000, .memory_size = 0x300}}}};
  write_bytes(dir / "base.zpkg", package_bytes(before));
  write_bytes(dir / "next.zpkg", package_bytes(after));
  // Tile 5's free space is exactly kWindow - 768, which passes; at kWindow - 256 tile 0 (256 used)
  // still passes, and only tile 5 fails. Its growth counts from 0, +768.
  const std::string roomy = std::to_string(kWindow - 0x300);
  expect_gates(
      dir / "base.zpkg", dir / "next.zpkg", dir / "out.txt",
      {
          {{"--fail-above", "768"}, 0, ""},
          {{"--fail-above", "767"}, 1, "tile use grew by more than 767 bytes: tile 5 +768"},
          {{"--min-free", roomy}, 0, ""},
          {{"--min-free", std::to_string(kWindow - 0x100)},
           1,
           "less than " + std::to_string(kWindow - 0x100) + " bytes free: tile 5 (" + roomy +
               " free)"},
      });
}

TEST(Memory, UsageMistakesExitWithTwoAndWrongFilesWithOne) {
  Builds builds;
  // The cases are: no file, --tile with two packages, a gate with one package, a negative
  // threshold, three files, and --json with --csv.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"memory"},
        {"memory", builds.base, builds.next, "--tile", "0"},
        {"memory", builds.base, "--fail-above", "10"},
        {"memory", builds.base, "--min-free", "10"},
        {"memory", builds.base, builds.next, "--fail-above", "-1"},
        {"memory", builds.base, builds.next, builds.base},
        {"memory", builds.base, "--json", "--csv"}}) {
    SCOPED_TRACE(args.back());
    ToolRun run = zorpkg(args);
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(run.err.starts_with("zorpkg: error: ")) << run.err;
    // Each usage mistake yields exactly one error line.
    EXPECT_EQ(std::ranges::count(run.err, '\n'), 1) << run.err;
  }
  // A minimal profile report, given where a package is expected, is refused with status 1 and
  // names the file.
  ProfileReport report{.clock_hz = 1, .tiles = {{.physical_tile = 0}}};
  write_bytes(builds.dir / "r.zprof", report_bytes(report));
  ToolRun wrong = zorpkg({"memory", builds.base, builds.dir / "r.zprof"});
  EXPECT_EQ(wrong.status, 1);
  EXPECT_EQ(wrong.err, "zorpkg: error: " + (builds.dir / "r.zprof") +
                           ": the file is a profile report, not an application package\n");
}

}  // namespace
}  // namespace zorpkg::e2e
