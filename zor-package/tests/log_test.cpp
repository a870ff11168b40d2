// The library's log events as a subscriber records them: which operations emit what, in which
// order, and that failed operations emit only what precedes their failure.
#include "zor_package/log.hpp"

#include <capnp/message.h>
#include <capnp/serialize.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "package_messages.hpp"
#include "zor_package/model.hpp"
#include "zor_package/schema/application.capnp.h"
#include "zor_selfcheck/tests.hpp"

namespace zor_package {
namespace {

using log::Level;
using log::RecordedEvent;

// Builds an Info event under the library's target. The fields default to none, as in the end event
// of writing and the start event of reading.
RecordedEvent info(std::string message,
                   std::vector<std::pair<std::string, RecordedEvent::OwnedValue>> fields = {}) {
  return RecordedEvent{.level = Level::Info,
                       .target = "zor_package",
                       .message = std::move(message),
                       .fields = std::move(fields)};
}

// Builds the Trace event that rebuilding one tile's image emits, with the load base as hex text
// and the image size in bytes. Tile 6 of `three_tiles`, for example, gives "0x4fab0" and 0x10.
RecordedEvent tile_event(std::uint64_t tile, std::string load_base, std::uint64_t bytes) {
  return RecordedEvent{
      .level = Level::Trace,
      .target = "zor_package",
      .message = "reconstructing tile image",
      .fields = {
          {"physical_tile", tile}, {"load_base", std::move(load_base)}, {"image_bytes", bytes}}};
}

// Every read emits this event first, even one that fails, so the tests share it.
const RecordedEvent kReading = info("reading application package");

// Records the events of one test.
class LogTest : public testing::Test {
 protected:
  // Returns a copy of everything recorded since the fixture was built, so each test sees only its
  // own events.
  std::vector<RecordedEvent> events() const { return recorder_.events(); }

 private:
  // Declared before the subscriber, so it is constructed first and destroyed last. The subscriber
  // never refers to a recorder that is already gone.
  log::EventRecorder recorder_;
  log::ScopedSubscriber subscribed_{recorder_};
};

// A package of three tiles with compiler version "zc 9".
Application three_tiles() {
  // The sample's write reports one tile; the two tiles added here bring the count to 3.
  Application app = tests::sample();
  app.compiler_version = "zc 9";
  for (std::uint32_t tile : {5u, 6u}) {
    app.tiles.push_back(
        TileImage{.physical_tile = tile,
                  .segments = {{.address = 0x4fab0, .memory_size = 0x10, .data = {1}}}});
  }
  return app;
}

// A successful write emits a start event carrying the tile count, then an end event with no
// fields.
TEST_F(LogTest, WriteEmitsTwoEvents) {
  Bytes bytes;
  ASSERT_TRUE(three_tiles().write(bytes).has_value());
  EXPECT_EQ(events(),
            (std::vector{info("writing application package", {{"tiles", std::uint64_t{3}}}),
                         info("application package written")}));
}

// A fresh package has no tiles, so its write fails validation before any event is emitted.
TEST_F(LogTest, FailedWriteEmitsNothingBeforeValidationAndNoEndAfterIt) {
  Bytes bytes;
  ASSERT_FALSE(Application::create(zor_target::Target::Zor21).write(bytes).has_value());
  EXPECT_EQ(events(), std::vector<RecordedEvent>{});

  // A stream that refuses the message fails after the first event.
  std::ostringstream refusing;
  // With badbit set the stream takes no output, so the write fails after its start event and never
  // emits the end event.
  refusing.setstate(std::ios::badbit);
  ASSERT_FALSE(tests::sample().write(refusing).has_value());
  EXPECT_EQ(events(),
            (std::vector{info("writing application package", {{"tiles", std::uint64_t{1}}})}));
}

// The write already emitted two events, so only the last two belong to the read.
TEST_F(LogTest, ReadEmitsTwoEvents) {
  Bytes bytes;
  ASSERT_TRUE(three_tiles().write(bytes).has_value());
  ASSERT_TRUE(Application::read(bytes).has_value());
  const std::vector<RecordedEvent> all = events();
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(std::vector(all.begin() + 2, all.end()),
            (std::vector{kReading, info("application package read",
                                        {{"tiles", std::uint64_t{3}}, {"compiler", "zc 9"}})}));
}

// The legacy package carries no compiler version; the read records it as an empty string, not as a
// missing field.
TEST_F(LogTest, AbsentCompilerVersionIsRecordedEmpty) {
  ASSERT_TRUE(Application::read(tests::legacy_package_bytes()).has_value());
  EXPECT_EQ(events(),
            (std::vector{kReading, info("application package read",
                                        {{"tiles", std::uint64_t{1}}, {"compiler", ""}})}));
}

// Both failures emit only the start event: one fails in validation and one gets an empty input.
TEST_F(LogTest, FailedReadEmitsOnlyTheFirstEvent) {
  // A correct header and nothing else: the read fails in validation, after every conversion.
  const Bytes no_tiles = tests::header_only_package();

  const Result<Application> invalid = Application::read(no_tiles);
  ASSERT_FALSE(invalid.has_value());
  EXPECT_TRUE(invalid.error().is_invalid("application has no tiles")) << invalid.error();
  ASSERT_FALSE(Application::read({}).has_value());
  EXPECT_EQ(events(), (std::vector{kReading, kReading}));
}

// Tile 6 has 1 byte of data but a memory size of 0x10, and its event reports 0x10. The segment
// with memory size 0 yields an image of 0 bytes, which still succeeds and is traced.
TEST_F(LogTest, TileImageEmitsOneTraceEvent) {
  const Application app = three_tiles();
  ASSERT_TRUE(app.tile_image(0).has_value());
  ASSERT_TRUE(app.tile_image(6).has_value());
  Application empty = tests::sample();
  empty.tiles[0].segments = {{.address = 0xe8000, .memory_size = 0}};
  ASSERT_TRUE(empty.tile_image(0).has_value());
  EXPECT_EQ(events(), (std::vector{tile_event(0, "0x4c000", 8), tile_event(6, "0x4fab0", 0x10),
                                   tile_event(0, "0xe8000", 0)}));
}

// Tile 1 is absent, tile 2 has no segments, and tile 3 holds 2 bytes of data in 1 byte of memory.
// None of these requests emits an event.
TEST_F(LogTest, FailedTileImageEmitsNothing) {
  Application app = tests::sample();
  app.tiles.push_back(TileImage{.physical_tile = 2});
  app.tiles.push_back(TileImage{
      .physical_tile = 3, .segments = {{.address = 0x4c000, .memory_size = 1, .data = {1, 2}}}});
  for (std::uint32_t tile : {1u, 2u, 3u}) {
    EXPECT_FALSE(app.tile_image(tile).has_value());
  }
  EXPECT_EQ(events(), std::vector<RecordedEvent>{});
}

}  // namespace
}  // namespace zor_package
