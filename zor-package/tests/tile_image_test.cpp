// Tile images: each segment's data at its place above the lowest segment address, zeros
// everywhere else, and refusals instead of stray reads or writes on packages that skipped
// validation.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "zor_package/model.hpp"
#include "zor_selfcheck/tests.hpp"

namespace zor_package {
namespace {

// The sample package with tile 0's segments replaced.
Application with_segments(std::vector<Segment> segments) {
  // Starting from the sample package keeps every other field as the sample has it, so each test
  // below differs from it only in tile 0's segment list.
  Application app = tests::sample();
  app.tiles[0].segments = std::move(segments);
  return app;
}

// A refused image fails the current test and yields an empty Bytes, so the comparison that follows
// also fails instead of reading an absent value. EXPECT_TRUE is used because gtest's ASSERT macros
// only compile in functions returning void.
Bytes image_of(const Application& app, std::uint32_t tile) {
  const Result<Bytes> image = app.tile_image(tile);
  EXPECT_TRUE(image.has_value()) << image.error();
  return image.value_or(Bytes{});
}

// The sample tile's one segment has memory size 8 but only four data bytes, so the image is those
// four bytes followed by four zero bytes.
TEST(TileImageTest, SampleTileHoldsItsDataFollowedByZeros) {
  const Application sample = tests::sample();
  EXPECT_EQ(image_of(sample, 0), (Bytes{1, 2, 3, 4, 0, 0, 0, 0}));

  // The same image must come back after the package is written to bytes and read again, so
  // serialization keeps addresses, sizes and data.
  Bytes bytes;
  // ASSERT here stops the test, so it never tries to read a buffer that was not written.
  ASSERT_TRUE(sample.write(bytes).has_value());
  const Result<Application> read = Application::read(bytes);
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(image_of(*read, 0), (Bytes{1, 2, 3, 4, 0, 0, 0, 0}));
}

// The image spans from 0x4c000 to the highest end, 0x4c100 + 4 = 0x4c104, which gives 0x104 bytes.
// Low's data fills offsets 0..3, and its memory bytes 4..7, the gap up to 0x100 and high's last
// three bytes stay zero.
TEST(TileImageTest, GapBetweenSegmentsIsZero) {
  const Segment low{.address = 0x4c000, .memory_size = 8, .data = {1, 2, 3, 4}};
  const Segment high{.address = 0x4c100, .memory_size = 4, .data = {0xaa}};
  Bytes expected(0x104, 0);
  expected[0] = 1;
  expected[1] = 2;
  expected[2] = 3;
  expected[3] = 4;
  expected[0x100] = 0xaa;

  // The load base is the lowest address, not the first segment's.
  EXPECT_EQ(image_of(with_segments({low, high}), 0), expected);
  // With the list reversed, the image is still based at 0x4c000, so segment order in the list does
  // not change the result.
  EXPECT_EQ(image_of(with_segments({high, low}), 0), expected);
}

// Segments with memory size 0 write no bytes, but their addresses still count when the image's
// lowest address and its end are found.
TEST(TileImageTest, SegmentsOfMemorySizeZeroTakePartWithoutBytes) {
  const Segment empty_low{.address = 0x4c000, .memory_size = 0};
  const Segment high{.address = 0x4c010, .memory_size = 2, .data = {0xaa, 0xbb}};
  const Segment empty_high{.address = 0x4c020, .memory_size = 0};

  // A lone empty segment gives base 0x4c000 and end 0x4c000, so the image has zero bytes, and this
  // is a success rather than a refusal.
  EXPECT_EQ(image_of(with_segments({empty_low}), 0), Bytes{});

  // The empty segments set the base and the end of the image.
  Bytes expected(0x20, 0);
  expected[0x10] = 0xaa;
  expected[0x11] = 0xbb;
  // Base 0x4c000 comes from empty_low and end 0x4c020 from empty_high, so the image is 0x20 bytes
  // long. The two data bytes of the middle segment land at offsets 0x10 and 0x11.
  EXPECT_EQ(image_of(with_segments({high, empty_low, empty_high}), 0), expected);
}

// The segments touch both ends of the window 0x4c000..0xe8000, so the image is 0xe8000 - 0x4c000 =
// 0x9c000 bytes. validate passing first shows this is the largest image a valid package can ask
// for.
TEST(TileImageTest, ImageOfAWholeWindow) {
  Application app = with_segments({{.address = 0xe7ffc, .memory_size = 4, .data = {9, 8, 7, 6}},
                                   {.address = 0x4c000, .memory_size = 1, .data = {5}}});
  ASSERT_TRUE(app.validate().has_value());
  const Bytes image = image_of(app, 0);
  ASSERT_EQ(image.size(), 0x9c000u);
  // The segment listed second is the lowest one, so its byte 5 comes first in the image. The first
  // segment's four bytes end exactly at the window end, so they are the image's last four bytes.
  EXPECT_EQ(image.front(), 5);
  EXPECT_EQ(Bytes(image.end() - 4, image.end()), (Bytes{9, 8, 7, 6}));
}

// The two tiles both numbered 9 would fail validation, but tile_image still answers them. It uses
// the first match, whose memory size 2 and data {7} give {7, 0}, not the second tile's {8, 0, 0}.
TEST(TileImageTest, TheRequestedTileIsTheFirstOfThatNumber) {
  Application app = tests::sample();
  app.tiles.push_back(TileImage{.physical_tile = 9,
                                .segments = {{.address = 0x50000, .memory_size = 2, .data = {7}}}});
  app.tiles.push_back(TileImage{.physical_tile = 9,
                                .segments = {{.address = 0x60000, .memory_size = 3, .data = {8}}}});
  EXPECT_EQ(image_of(app, 9), (Bytes{7, 0}));
  EXPECT_EQ(image_of(app, 0), (Bytes{1, 2, 3, 4, 0, 0, 0, 0}));
}

TEST(TileImageTest, RefusesWhatItCannotBuild) {
  Application no_segments = tests::sample();
  no_segments.tiles.push_back(TileImage{.physical_tile = 4});

  // Each case pairs a package and a tile number with the reason text the refusal must carry.
  struct Case {
    const char* name;
    Application package;
    std::uint32_t tile;
    const char* reason;
  };
  // The last three packages break validation and are refused without touching memory outside
  // the image.
  const Case cases[] = {
      {"unknown tile", tests::sample(), 1, "unknown tile 1"},
      {"largest tile number", tests::sample(), 0xffffffff, "unknown tile 4294967295"},
      {"tile without segments", no_segments, 4, "tile has no loadable segments"},
      {"single segment past 2^32",
       with_segments({{.address = 0xfffffff0, .memory_size = 0x20, .data = {1}}}), 0,
       "segment address overflow"},
      {"segment far above the base",
       with_segments({{.address = 0x4c000, .memory_size = 8, .data = {1}},
                      {.address = 0xfffffff0, .memory_size = 0x20, .data = {2}}}),
       0, "segment address overflow"},
      {"data longer than memory size",
       with_segments({{.address = 0x4c000, .memory_size = 2, .data = {1, 2, 3, 4}}}), 0,
       "segment data exceeds tile image"},
      {"data longer than memory size, inside a larger image",
       with_segments({{.address = 0x4c000, .memory_size = 2, .data = {1, 2, 3, 4}},
                      {.address = 0x4c100, .memory_size = 4, .data = {}}}),
       0, "segment data exceeds tile image"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<Bytes> image = c.package.tile_image(c.tile);
    // The streamed size is only evaluated when the assertion fails, which is when the image is
    // present, so dereferencing it there is valid.
    ASSERT_FALSE(image.has_value()) << image->size() << " bytes";
    // is_invalid is given the exact reason text of the case.
    EXPECT_TRUE(image.error().is_invalid(c.reason)) << image.error();
  }
}

}  // namespace
}  // namespace zor_package
