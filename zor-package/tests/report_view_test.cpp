// ReportView and ReportFile: the samples read in place agree with the report read, texts lie in
// the input, accesses never run out of traversal, and files open mapped or fail with their error.
#include "zor_package/report_view.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "generated_reports.hpp"
#include "report_both.hpp"
#include "zor_selfcheck/tests.hpp"

namespace zor_package {
namespace {

namespace fs = std::filesystem;

// Serializes a report with its own writer. A failed write is recorded as a non-fatal failure
// carrying the error, and the bytes are still returned so the caller's checks go on.
Bytes written(const ProfileReport& report) {
  Bytes bytes;
  const Result<void> result = report.write(bytes);
  EXPECT_TRUE(result.has_value()) << result.error();
  return bytes;
}

// Compares addresses, not contents: true only when the text's first byte and the byte one past its
// last both fall inside whole. This is how the tests tell a text read in place from a copied one.
bool lies_within(std::string_view text, std::span<const std::uint8_t> whole) {
  const auto* begin = reinterpret_cast<const std::uint8_t*>(text.data());
  return begin >= whole.data() && begin + text.size() <= whole.data() + whole.size();
}

// Every field of a sample read in place, against the model's.
void expect_sample(const CycleSampleView& in_place, const CycleSample& expected) {
  EXPECT_EQ(in_place.start_cycle(), expected.start_cycle);
  EXPECT_EQ(in_place.end_cycle(), expected.end_cycle);
  // The view's duration must equal the model's end minus start, computed in the model's unsigned
  // cycle type.
  EXPECT_EQ(in_place.duration(), expected.end_cycle - expected.start_cycle);
  const StepView step = in_place.step();
  const ProfileStep& want = expected.step;
  EXPECT_EQ(step.local_index(), want.local_index);
  EXPECT_EQ(step.phase(), want.phase);
  EXPECT_EQ(step.epoch(), want.epoch);
  EXPECT_EQ(step.operation(), want.operation);
  EXPECT_EQ(step.kind(), want.kind);
  EXPECT_EQ(step.kernel(), want.kernel);
  EXPECT_EQ(step.exchange_event_cycles(), want.exchange_event_cycles);
  // ASSERT here returns only from this helper on a count mismatch, so the indexed loop never asks
  // the view for an entry past its end, which would die in debug builds.
  ASSERT_EQ(step.metadata_count(), want.metadata.size());
  for (std::size_t i = 0; i < want.metadata.size(); ++i) {
    // Each metadata entry is compared as a name and value pair built from the model's strings.
    EXPECT_EQ(step.metadata(i), (MetadataView{want.metadata[i].name, want.metadata[i].value}));
  }
  ASSERT_EQ(step.exchange_activity_count(), want.exchange_activities.size());
  for (std::size_t i = 0; i < want.exchange_activities.size(); ++i) {
    EXPECT_EQ(step.exchange_activity(i), want.exchange_activities[i]);
  }
}

// Walks the view tile by tile and sample by sample against the model, then converts the whole view
// back and compares renderings. Every report these tests write is expected to carry schema version
// 5.
void expect_view(const ReportView& view, const ProfileReport& expected) {
  EXPECT_EQ(view.clock_hz(), expected.clock_hz);
  EXPECT_EQ(view.schema_version(), 5U);
  ASSERT_EQ(view.tile_count(), expected.tiles.size());
  std::uint64_t samples = 0;
  for (std::size_t t = 0; t < expected.tiles.size(); ++t) {
    const TileProfileView tile = view.tile(t);
    EXPECT_EQ(tile.physical_tile(), expected.tiles[t].physical_tile);
    // Stops the walk on a count mismatch so that sample(s) below stays within range.
    ASSERT_EQ(tile.sample_count(), expected.tiles[t].samples.size());
    for (std::size_t s = 0; s < tile.sample_count(); ++s) {
      SCOPED_TRACE(testing::Message() << "tile " << t << " sample " << s);
      expect_sample(tile.sample(s), expected.tiles[t].samples[s]);
    }
    samples += tile.sample_count();
  }
  // The view's total must equal the sum of the per-tile counts gathered in the loop.
  EXPECT_EQ(view.sample_count(), samples);
  // The expected report is wrapped in a Result so that both sides go through the same render.
  EXPECT_EQ(render(view.to_report()), render(Result<ProfileReport>(expected)));
}

// The view's internals are the library's own: no public call reaches them.
template <class View>
concept ExposesState = requires(const View& view) {
  // The concept holds only if state() can be called on a const view.
  view.state();
};
// The build fails if ReportView ever exposes a callable state().
static_assert(!ExposesState<ReportView>);

TEST(ReportView, SamplesReadInPlaceEqualTheReportRead) {
  const ProfileReport report = tests::four_kinds_report();
  const Bytes bytes = written(report);
  const Result<ReportView> view = ReportView::open(bytes);
  ASSERT_TRUE(view.has_value()) << view.error();
  expect_view(*view, report);
  // The vector's storage is aligned for the message layer, so the texts are the input's bytes.
  const StepView step = view->tile(0).sample(1).step();
  // Sample 1 of tile 0 is used because it has a kernel, an operation and metadata, all of which
  // are checked below.
  EXPECT_TRUE(lies_within(step.kernel(), bytes));
  EXPECT_TRUE(lies_within(step.operation(), bytes));
  // Guards metadata(0) below, which is out of range on a step without entries.
  ASSERT_GT(step.metadata_count(), 0U);
  EXPECT_TRUE(lies_within(step.metadata(0).value, bytes));
}

TEST(ReportView, MisalignedInputIsCopiedOnceAndReadAlike) {
  const ProfileReport report = tests::four_kinds_report();
  const Bytes message = written(report);
  // The buffer is one byte longer, and the message is copied in at offset 1, so the span starts
  // one byte past the vector's own storage.
  Bytes buffer(message.size() + 1);
  std::memcpy(buffer.data() + 1, message.data(), message.size());
  const std::span<const std::uint8_t> input = std::span<const std::uint8_t>(buffer).subspan(1);
  const Result<ReportView> view = ReportView::open(input);
  ASSERT_TRUE(view.has_value()) << view.error();
  expect_view(*view, report);
  // A kernel text outside the input shows that the view reads from a copy rather than from the
  // misaligned bytes.
  EXPECT_FALSE(lies_within(view->tile(0).sample(1).step().kernel(), input));
}

// The message layer's traversal limit counts every read of a reader; the view's reader has none,
// so reading every sample many times over, far beyond the message's size, never fails.
TEST(ReportView, AnyNumberOfAccessesStaysWithinTheTraversalLimit) {
  const ProfileReport report = tests::four_kinds_report();
  const Bytes bytes = written(report);
  const Result<ReportView> view = ReportView::open(bytes);
  ASSERT_TRUE(view.has_value()) << view.error();
  // Two hundred full conversions each revisit every sample. Every pass must still succeed and
  // equal the report that was written.
  for (int pass = 0; pass < 200; ++pass) {
    const Result<ProfileReport> converted = view->to_report();
    ASSERT_TRUE(converted.has_value()) << "pass " << pass << ": " << converted.error();
    ASSERT_EQ(*converted, report);
  }
}

TEST(ReportView, AgreesWithTheReaderOnGeneratedReportsAndTheirTruncations) {
  // The generator is built from 7, and the same generator supplies all 100 rounds.
  tests::ReportGenerator generator(7);
  for (int round = 0; round < 100; ++round) {
    SCOPED_TRACE(round);
    const ProfileReport report = generator.report();
    const Bytes bytes = written(report);
    const Result<ReportView> view = ReportView::open(bytes);
    ASSERT_TRUE(view.has_value()) << view.error();
    expect_view(*view, report);
    // Lengths step by 1 + size/16, so each message yields about sixteen prefixes from empty
    // upward, never the full length. For example, a 100-byte message gives 0, 7, 14 … 98. The step
    // is at least 1, so short messages still end the loop.
    for (std::size_t length = 0; length < bytes.size(); length += 1 + bytes.size() / 16) {
      SCOPED_TRACE(length);
      // Both readers must give the same error or the same report on each prefix. The returned
      // result is not needed here.
      read_report_both(std::span<const std::uint8_t>(bytes.data(), length));
    }
  }
}

TEST(ReportView, MovedViewKeepsItsSamples) {
  const ProfileReport report = tests::four_kinds_report();
  const Bytes bytes = written(report);
  Result<ReportView> opened = ReportView::open(bytes);
  ASSERT_TRUE(opened.has_value()) << opened.error();
  // The tile view is taken before the move.
  const TileProfileView tile = opened->tile(0);
  const ReportView moved = std::move(*opened);
  expect_view(moved, report);
  // After the move, the test expects the tile view taken earlier to still read the original
  // kernel.
  EXPECT_EQ(tile.sample(1).step().kernel(), report.tiles[0].samples[1].step.kernel);
}

TEST(ReportView, TileIndexOutOfRangeGivesTheDocumentedResult) {
  const ProfileReport report = tests::four_kinds_report();
  const Bytes bytes = written(report);
  const Result<ReportView> view = ReportView::open(bytes);
  ASSERT_TRUE(view.has_value()) << view.error();
  // The first index past the end, one far past it, and the largest size_t.
  for (std::size_t index : {view->tile_count(), std::size_t{1} << 40, SIZE_MAX}) {
    SCOPED_TRACE(index);
#ifdef NDEBUG
    // Without asserts, an out-of-range tile is empty: physical tile 0, no samples, and it converts
    // to a default TileProfile.
    const TileProfileView tile = view->tile(index);
    EXPECT_EQ(tile.physical_tile(), 0U);
    EXPECT_EQ(tile.sample_count(), 0U);
    EXPECT_EQ(render(tile.to_tile()), render(Result<TileProfile>(TileProfile{})));
#else
    // With asserts on, the process must die with a message containing "index out of range".
    EXPECT_DEATH((void)view->tile(index), "index out of range");
#endif
  }
}

// The indexes of a tile's samples and of a step's entries follow the rule of tile(): asserted in
// debug builds, an empty value in others, never an exception or a read outside the message.
TEST(ReportView, SampleAndEntryIndexesOutOfRangeGiveTheDocumentedResult) {
  const ProfileReport report = tests::four_kinds_report();
  const Bytes bytes = written(report);
  const Result<ReportView> view = ReportView::open(bytes);
  ASSERT_TRUE(view.has_value()) << view.error();
  const TileProfileView tile = view->tile(0);
  const StepView step = tile.sample(1).step();
  ASSERT_GT(step.metadata_count(), 0U);
  // The first index past the end, one far past it, and the largest.
  for (const std::size_t beyond : {std::size_t{0}, std::size_t{1} << 40, SIZE_MAX}) {
    SCOPED_TRACE(beyond);
    // Gives count + beyond, except for SIZE_MAX, which is used as it stands because adding to it
    // would wrap. For example, with 3 samples and beyond 0, the index is 3, the first past the
    // end.
    const auto past = [&](std::size_t count) {
      return beyond == SIZE_MAX ? beyond : count + beyond;
    };
    const std::size_t sample = past(tile.sample_count());
    const std::size_t entry = past(step.metadata_count());
    const std::size_t activity = past(step.exchange_activity_count());
#ifdef NDEBUG
    // Each out-of-range access must equal the default-constructed value of its kind.
    EXPECT_EQ(render(tile.sample(sample).to_sample()), render(Result<CycleSample>(CycleSample{})));
    EXPECT_EQ(step.metadata(entry), MetadataView{});
    EXPECT_EQ(step.exchange_activity(activity), ProfileExchangeActivity{});
#else
    EXPECT_DEATH((void)tile.sample(sample), "index out of range");
    EXPECT_DEATH((void)step.metadata(entry), "index out of range");
    EXPECT_DEATH((void)step.exchange_activity(activity), "index out of range");
#endif
  }
}

// Gives each test a temporary directory of its own, which is removed with its contents afterwards.
class ReportFileTest : public testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps separate runs of this test binary from sharing a directory.
    directory_ = fs::temp_directory_path() / ("zor-report-view-" + std::to_string(::getpid()));
    fs::create_directories(directory_);
  }
  void TearDown() override { fs::remove_all(directory_); }

  fs::path write_file(const char* name, const Bytes& bytes) {
    const fs::path path = directory_ / name;
    // The temporary stream is destroyed at the end of this statement, flushing the file before its
    // path is returned.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  fs::path directory_;
};

TEST_F(ReportFileTest, OpensAMappedReport) {
  const ProfileReport report = tests::four_kinds_report();
  const Result<ReportFile> file = ReportFile::open(write_file("run.zprof", written(report)));
  ASSERT_TRUE(file.has_value()) << file.error();
  // A report opened from a file is expected to be memory-mapped.
  EXPECT_TRUE(file->file.mapped());
  expect_view(file->view, report);
}

TEST_F(ReportFileTest, FailsWithTheFileOrTheReportError) {
  const Result<ReportFile> missing = ReportFile::open(directory_ / "missing.zprof");
  ASSERT_FALSE(missing.has_value());
  // A file that does not exist fails with an Io error before any report is read.
  EXPECT_EQ(missing.error().kind(), ErrorKind::Io) << missing.error();

  Bytes bytes = written(tests::four_kinds_report());
  // Half of a valid message, which the reader must reject.
  bytes.resize(bytes.size() / 2);
  const fs::path cut = write_file("cut.zprof", bytes);
  const Result<ReportFile> truncated = ReportFile::open(cut);
  ASSERT_FALSE(truncated.has_value());
  // The file's error must print the same as the error from reading the same bytes in memory, so
  // ReportFile passes report errors through unchanged.
  EXPECT_EQ(testing::PrintToString(truncated.error()),
            testing::PrintToString(ProfileReport::read(bytes).error()));
}

}  // namespace
}  // namespace zor_package
