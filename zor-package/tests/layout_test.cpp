// Where the writer puts a package's bytes: every record first, then every segment's data in tile
// and segment order; and packages of the earlier layout, with each tile's data among the records,
// still read and open to the same result.
#include <capnp/any.h>
#include <capnp/message.h>
#include <capnp/serialize.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "profiled_sample.hpp"
#include "result_text.hpp"
#include "zor_package/model.hpp"
#include "zor_package/view.hpp"

namespace zor_package {
namespace {

constexpr std::size_t kWordBytes = 8;
// The stream framing of a message of one segment: the segment count and the segment's size.
constexpr std::size_t kOneSegmentTableBytes = 8;

std::size_t words_of(std::size_t bytes) { return (bytes + kWordBytes - 1) / kWordBytes; }

Bytes written(const Application& app) {
  Bytes bytes;
  const Result<void> result = app.write(bytes);
  EXPECT_TRUE(result.has_value()) << result.error();
  return bytes;
}

// The profiled sample with tiles and segments drawn at random: up to five more tiles of up to
// four segments each, with data of 0 to 40 bytes, some segments without any.
Application generated(std::uint64_t seed) {
  std::mt19937_64 random(seed);
  const auto below = [&random](std::uint64_t bound) { return random() % bound; };
  Application app = tests::profiled_sample();
  const std::uint32_t first_tile = app.tiles.back().physical_tile + 1;
  for (std::uint32_t t = 0, tiles = static_cast<std::uint32_t>(below(6)); t < tiles; ++t) {
    TileImage& tile = app.tiles.emplace_back();
    tile.physical_tile = first_tile + t;
    for (std::uint32_t s = 0, segments = static_cast<std::uint32_t>(below(5)); s < segments; ++s) {
      Segment& segment = tile.segments.emplace_back();
      segment.address = 0x4c000 + 0x100 * s;
      segment.memory_size = 0x40;
      segment.data.resize(below(41));
      for (std::uint8_t& byte : segment.data) {
        byte = static_cast<std::uint8_t>(random());
      }
      segment.flags = s;
    }
  }
  return app;
}

// Whether every segment's data lies after every record of the message that `bytes` holds in one
// segment, in tile and segment order. The blobs, so ordered, must fill the last words of the
// message one after the other: then no record can lie behind any of them.
testing::AssertionResult data_after_records(std::span<const std::uint8_t> bytes) {
  Result<PackageView> view = PackageView::open(bytes);
  if (!view) {
    return testing::AssertionFailure() << "does not open: " << view.error();
  }
  std::size_t data_words = 0;
  for (const TileView& tile : view->tiles()) {
    for (const SegmentView& segment : tile.segments) {
      data_words += words_of(segment.data.size());
    }
  }
  std::size_t expected = bytes.size() - data_words * kWordBytes;
  if (expected < kOneSegmentTableBytes) {
    return testing::AssertionFailure() << "the data outgrows the message";
  }
  for (const TileView& tile : view->tiles()) {
    for (std::size_t s = 0; s < tile.segments.size(); ++s) {
      const std::span<const std::uint8_t> data = tile.segments[s].data;
      if (data.empty()) {
        continue;
      }
      const auto offset = static_cast<std::size_t>(data.data() - bytes.data());
      if (offset != expected) {
        return testing::AssertionFailure()
               << "the data of tile " << tile.physical_tile << " segment " << s
               << " starts at byte " << offset << ", not at " << expected;
      }
      expected += words_of(data.size()) * kWordBytes;
    }
  }
  return testing::AssertionSuccess();
}

// The message of `package` laid out as writers before this one laid it out: a deep copy places
// each object where the copy reaches it, depth first, so that each tile's segment data follows
// that tile's segment records, and the records of later tiles and of everything after the tiles
// follow the data. The copy is one segment, as those writers' messages were.
Bytes interleaved(std::span<const std::uint8_t> package) {
  const kj::ArrayPtr<const capnp::word> words(reinterpret_cast<const capnp::word*>(package.data()),
                                              package.size() / kWordBytes);
  capnp::FlatArrayMessageReader reader(words);
  const auto root = reader.getRoot<capnp::AnyPointer>();
  capnp::MallocMessageBuilder builder(static_cast<unsigned>(root.targetSize().wordCount + 1),
                                      capnp::AllocationStrategy::FIXED_SIZE);
  builder.getRoot<capnp::AnyPointer>().set(root);
  const kj::Array<capnp::word> flat = capnp::messageToFlatArray(builder);
  const auto bytes = flat.asBytes();
  return Bytes(bytes.begin(), bytes.end());
}

TEST(LayoutTest, EverySegmentsDataFollowsEveryRecordInTileAndSegmentOrder) {
  for (std::uint64_t seed = 0; seed < 64; ++seed) {
    SCOPED_TRACE(seed);
    const Application app = generated(seed);
    const Bytes bytes = written(app);
    EXPECT_TRUE(data_after_records(bytes));
    const Result<Application> read = Application::read(bytes);
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(*read, app);
  }
}

// Memory of its own holding a copy of some bytes, with every page from `readable` on made
// unreadable, so that a read past it ends the test.
class GuardedCopy {
 public:
  GuardedCopy(std::span<const std::uint8_t> bytes, std::size_t readable)
      : page_(static_cast<std::size_t>(::sysconf(_SC_PAGESIZE))),
        size_((bytes.size() + page_ - 1) / page_ * page_),
        bytes_(bytes.size()) {
    memory_ = static_cast<std::uint8_t*>(
        ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    EXPECT_NE(memory_, MAP_FAILED);
    std::memcpy(memory_, bytes.data(), bytes.size());
    const std::size_t guarded = (readable + page_ - 1) / page_ * page_;
    EXPECT_EQ(::mprotect(memory_ + guarded, size_ - guarded, PROT_NONE), 0);
  }
  GuardedCopy(const GuardedCopy&) = delete;
  GuardedCopy& operator=(const GuardedCopy&) = delete;
  ~GuardedCopy() { ::munmap(memory_, size_); }

  [[nodiscard]] std::span<const std::uint8_t> bytes() const { return {memory_, bytes_}; }

 private:
  std::size_t page_;
  std::size_t size_;
  std::size_t bytes_;
  std::uint8_t* memory_ = nullptr;
};

TEST(LayoutTest, OpeningAndTheQueriesOfRecordsTouchNothingPastTheRecords) {
  Application app = tests::profiled_sample();
  for (std::uint32_t t = 2; t < 6; ++t) {
    TileImage& tile = app.tiles.emplace_back(TileImage{.physical_tile = t});
    for (std::uint32_t s = 0; s < 2; ++s) {
      tile.segments.push_back(Segment{.address = 0x4c000 + 0x4000 * s,
                                      .memory_size = 0x4000,
                                      .data = Bytes(0x3000 + 8 * t, static_cast<std::uint8_t>(t)),
                                      .flags = s});
    }
  }
  const Bytes bytes = written(app);
  ASSERT_TRUE(data_after_records(bytes));
  std::size_t data_bytes = 0;
  for (const TileImage& tile : app.tiles) {
    for (const Segment& segment : tile.segments) {
      data_bytes += words_of(segment.data.size()) * kWordBytes;
    }
  }
  const GuardedCopy guarded(bytes, bytes.size() - data_bytes);

  const Result<PackageView> view = PackageView::open(guarded.bytes());
  ASSERT_TRUE(view.has_value()) << view.error();
  EXPECT_EQ(render(view->validate()), "ok");
  for (const TileImage& tile : app.tiles) {
    const Result<TileImageExtent> extent = view->tile_image_extent(tile.physical_tile);
    ASSERT_TRUE(extent.has_value()) << extent.error();
    EXPECT_EQ(extent->size, app.tile_image(tile.physical_tile)->size());
  }
  for (std::size_t plan = 0; plan < view->profile_plan_count(); ++plan) {
    for (std::size_t step = 0; step < view->profile_plan_steps(plan); ++step) {
      EXPECT_EQ(view->profile_step_kind(plan, step), app.profile_tiles[plan].steps[step].kind);
    }
  }
  EXPECT_EQ(render(view->profile_tiles()),
            render(Result<std::vector<TileProfilePlan>>(app.profile_tiles)));
  EXPECT_TRUE(view->output_binding("profile.cycles").has_value());
}

TEST(LayoutTest, PackagesOfTheEarlierLayoutReadAndOpenToTheSameResult) {
  int interleaved_packages = 0;
  for (std::uint64_t seed = 0; seed < 64; ++seed) {
    SCOPED_TRACE(seed);
    const Application app = generated(seed);
    const Bytes current = written(app);
    const Bytes earlier = interleaved(current);
    ASSERT_EQ(earlier.size(), current.size());
    if (earlier != current) {
      // The copy really is of the earlier layout whenever the layouts differ.
      EXPECT_FALSE(data_after_records(earlier));
      ++interleaved_packages;
    }

    EXPECT_EQ(render(Application::read(earlier)), render(Result<Application>(app)));
    const Result<PackageView> view = PackageView::open(earlier);
    ASSERT_TRUE(view.has_value()) << view.error();
    EXPECT_EQ(render(view->to_application()), render(Result<Application>(app)));
    EXPECT_EQ(render(view->validate()), "ok");
    for (const TileImage& tile : app.tiles) {
      EXPECT_EQ(render(view->tile_image(tile.physical_tile)),
                render(app.tile_image(tile.physical_tile)));
    }
    // Written again, an earlier package takes the current layout.
    EXPECT_EQ(written(*Application::read(earlier)), current);
  }
  EXPECT_GT(interleaved_packages, 32);
}

}  // namespace
}  // namespace zor_package
