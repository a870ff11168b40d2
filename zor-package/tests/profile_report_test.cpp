// ProfileReport::write and ProfileReport::read: reports through the profile file and back, the
// schema versions a reader accepts, and inputs that are cut short, misaligned or malformed.
#include <capnp/any.h>
#include <capnp/message.h>
#include <capnp/serialize.h>
#include <gtest/gtest.h>
#include <kj/io.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <span>
#include <spanstream>
#include <sstream>
#include <string>
#include <vector>

#include "package_messages.hpp"
#include "report_both.hpp"
#include "zor_package/model.hpp"
#include "zor_package/profile.hpp"
#include "zor_package/schema/application.capnp.h"
#include "zor_package/schema/profile.capnp.h"
#include "zor_package/view.hpp"
#include "zor_selfcheck/tests.hpp"

namespace zor_package {
namespace {

using Bytes = std::vector<std::uint8_t>;

// hand_report() and hand_built() both use this clock rate, and they must agree for a hand-built
// message to read back equal to hand_report().
constexpr std::uint64_t kClockHz = 1'500'000'000;

using tests::four_kinds_report;

// The write failure is only an expectation, so the test goes on and gets back whatever bytes were
// appended, possibly none; a later read of those bytes then fails as well.
Bytes written(const ProfileReport& report) {
  Bytes bytes;
  const Result<void> result = report.write(bytes);
  EXPECT_TRUE(result.has_value()) << result.error();
  return bytes;
}

// messageToFlatArray writes the standard framing (a segment table, then every segment), which is
// the same framing ProfileReport::read parses; the words are copied out as bytes.
Bytes flat_bytes(capnp::MessageBuilder& message) {
  const kj::Array<capnp::word> flat = capnp::messageToFlatArray(message);
  const auto bytes = flat.asBytes();
  return Bytes(bytes.begin(), bytes.end());
}

// The report that hand_built() stores when it is given no changes.
ProfileReport hand_report() {
  // The compute step of the four-kinds report, with its metadata and without activities.
  const ProfileStep step = four_kinds_report().tiles[0].samples[1].step;
  // Mirrors hand_built(): tile 3 has one sample spanning cycles 40 to 90, and tile 4 has none.
  // Comparing a read against this value therefore checks every field hand_built() sets.
  return ProfileReport{
      .clock_hz = kClockHz,
      .tiles = {{.physical_tile = 3,
                 .samples = {{.step = step, .start_cycle = 40, .end_cycle = 90}}},
                {.physical_tile = 4, .samples = {}}},
  };
}

using Root = wire::Profile::Builder;

// A profile message built field by field with the generated builders, as another writer could
// have left it: two tiles (3 with one sample, 4 without), the schema version only when given,
// and `change` applied last.
Bytes hand_built(std::optional<std::uint32_t> version,
                 const std::function<void(Root)>& change = {}) {
  capnp::MallocMessageBuilder message;
  Root root = message.initRoot<wire::Profile>();
  // When no version is given the field is never written, so a reader sees the field's default; the
  // "never set" case below expects that to be reported as version 0.
  if (version) {
    root.setSchemaVersion(*version);
  }
  root.setClockHz(kClockHz);
  auto tiles = root.initTiles(2);
  tiles[0].setPhysicalTile(3);
  auto sample = tiles[0].initSamples(1)[0];
  sample.setStartCycle(40);
  sample.setEndCycle(90);
  // The step is encoded by ProfileStep::write rather than field by field, so hand-built messages
  // carry exactly the step encoding the library writes.
  hand_report().tiles[0].samples[0].step.write(sample.initStep());
  tiles[1].setPhysicalTile(4);
  // `change` runs after every field is set, so it can overwrite, clear or retype anything stored
  // above.
  if (change) {
    change(root);
  }
  return flat_bytes(message);
}

// Only valid for the layout of hand_built(): tile 3 sits at index 0 and holds exactly one sample.
wire::CycleSample::Builder first_sample(Root root) { return root.getTiles()[0].getSamples()[0]; }

// The pointer section of a struct under construction, to store pointers that its schema forbids.
template <class Builder>
capnp::List<capnp::AnyPointer>::Builder pointers(Builder record) {
  // Going through AnyStruct exposes the raw pointer slots. In the cases below, slot 0 is the tiles
  // of the root, the samples of a tile and the step of a sample.
  return capnp::AnyStruct::Builder(kj::mv(record)).getPointerSection();
}

TEST(ProfileReportFile, RoundTrips) {
  // Uses the largest uint64 clock and the largest uint32 tile and cycles, an empty default step,
  // and the same tile twice. The read must return them all unchanged, in order and without
  // merging.
  const ProfileReport many_tiles{
      .clock_hz = 0xffffffffffffffff,
      .tiles = {{.physical_tile = 0xffffffff,
                 .samples = {{.step = {}, .start_cycle = 0xffffffff, .end_cycle = 0xffffffff}}},
                {.physical_tile = 0, .samples = {}},
                four_kinds_report().tiles[0],
                four_kinds_report().tiles[0]},
  };
  const struct {
    const char* label;
    ProfileReport report;
  } cases[] = {
      {"no tiles", ProfileReport{.clock_hz = kClockHz, .tiles = {}}},
      {"a tile without samples",
       ProfileReport{.clock_hz = kClockHz, .tiles = {{.physical_tile = 9, .samples = {}}}}},
      {"clock 0", ProfileReport{.clock_hz = 0, .tiles = four_kinds_report().tiles}},
      {"every step kind, end cycles below start cycles", four_kinds_report()},
      {"largest numbers and repeated tiles", many_tiles},
  };
  // Each report is written and then read back, and must compare equal as a whole.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const Bytes bytes = written(c.report);
    const Result<ProfileReport> read = read_report_both(bytes);
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(*read, c.report);
  }
}

// Checks that write appends after the existing contents rather than replacing them, and that two
// messages written back to back can each be read from their own start.
TEST(ProfileReportFile, WriteAppendsToWhatTheVectorHolds) {
  const ProfileReport first = four_kinds_report();
  const ProfileReport second{.clock_hz = 0, .tiles = {{.physical_tile = 2, .samples = {}}}};
  const Bytes prefix = {0xaa, 0xbb, 0xcc};

  Bytes bytes = prefix;
  ASSERT_TRUE(first.write(bytes).has_value());
  // The first message ends here and the second begins, so this offset is where the second read
  // starts.
  const std::size_t second_at = bytes.size();
  ASSERT_TRUE(second.write(bytes).has_value());

  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 3), prefix);
  // The first message's bytes equal those of a separate write, so its encoding does not depend on
  // what the vector held before.
  EXPECT_EQ(Bytes(bytes.begin() + 3, bytes.begin() + static_cast<std::ptrdiff_t>(second_at)),
            written(first));
  const std::span<const std::uint8_t> all(bytes);
  // The read starts 3 bytes into the vector, so it is also unaligned, and the second message
  // follows it; the read still returns only the first report.
  const Result<ProfileReport> read_first = read_report_both(all.subspan(3));
  ASSERT_TRUE(read_first.has_value()) << read_first.error();
  EXPECT_EQ(*read_first, first);
  const Result<ProfileReport> read_second = read_report_both(all.subspan(second_at));
  ASSERT_TRUE(read_second.has_value()) << read_second.error();
  EXPECT_EQ(*read_second, second);
}

// Versions 1 to 5 are all accepted, and each decodes the same fields into the same report.
TEST(ProfileReportFile, ReadsSchemaVersionsOneToFive) {
  for (std::uint32_t version = 1; version <= 5; ++version) {
    SCOPED_TRACE(version);
    const Result<ProfileReport> read = read_report_both(hand_built(version));
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(*read, hand_report());
  }
}

// The 16 bytes are a segment count word of 0 (meaning one segment), a size of 1 word, and one zero
// word, which is a null root pointer.
TEST(ProfileReportFile, RefusesOtherSchemaVersions) {
  // A null root pointer: the whole root reads as defaults.
  const Bytes absent_root = {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // The version is judged before any tile is read.
  const Bytes broken_tiles =
      hand_built(6, [](Root root) { pointers(root)[0].initAs<wire::MetadataEntry>(); });
  // Each refusal names the version it found, printed in unsigned decimal: 0xffffffff appears as
  // 4294967295.
  const struct {
    const char* label;
    Bytes bytes;
    const char* reason;
  } cases[] = {
      {"never set", hand_built(std::nullopt), "unsupported profile schema version 0"},
      {"absent root", absent_root, "unsupported profile schema version 0"},
      {"6", hand_built(6), "unsupported profile schema version 6"},
      {"largest", hand_built(0xffffffff), "unsupported profile schema version 4294967295"},
      {"6 with a broken tile list", broken_tiles, "unsupported profile schema version 6"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const Result<ProfileReport> read = read_report_both(c.bytes);
    ASSERT_FALSE(read.has_value()) << *read;
    EXPECT_TRUE(read.error().is_invalid(c.reason)) << read.error();
  }
}

TEST(ProfileReportFile, AbsentStepReadsAsTheDefaultStep) {
  // Clearing slot 0 of the sample removes its step pointer; the read supplies a default
  // ProfileStep and does not fail.
  const Bytes bytes = hand_built(5, [](Root root) { pointers(first_sample(root))[0].clear(); });
  ProfileReport expected = hand_report();
  expected.tiles[0].samples[0].step = ProfileStep{};

  const Result<ProfileReport> read = read_report_both(bytes);
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(*read, expected);
}

// The reader stops where the segment table says the message ends. Trailing bytes are ignored
// whether they are a single byte (which leaves the length off a word boundary), words of ones, or
// a whole second message.
TEST(ProfileReportFile, IgnoresBytesAfterTheMessage) {
  const Bytes message = written(four_kinds_report());
  const Bytes other = written(ProfileReport{.clock_hz = 1, .tiles = {}});
  const struct {
    const char* label;
    Bytes trailer;
  } cases[] = {
      {"one byte", {0xff}},
      {"words of ones", Bytes(24, 0xff)},
      {"a second message", other},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Bytes bytes = message;
    bytes.insert(bytes.end(), c.trailer.begin(), c.trailer.end());
    const Result<ProfileReport> read = read_report_both(bytes);
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(*read, four_kinds_report());
  }
}

TEST(ProfileReportFile, ReadsAtAnyAlignment) {
  const Bytes message = written(four_kinds_report());
  // 64-bit elements keep the start of the storage on a word boundary.
  std::vector<std::uint64_t> storage(message.size() / 8 + 2);
  auto* base = reinterpret_cast<std::uint8_t*>(storage.data());
  for (std::size_t shift = 0; shift < 8; ++shift) {
    SCOPED_TRACE(shift);
    std::memcpy(base + shift, message.data(), message.size());
    const Result<ProfileReport> read =
        read_report_both(std::span<const std::uint8_t>(base + shift, message.size()));
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(*read, four_kinds_report());
  }
}

TEST(ProfileReportFile, EveryTruncationFailsInTheMessageLayer) {
  const Bytes message = written(four_kinds_report());
  // Every prefix, from empty up to one byte short of the full message, must fail in the message
  // layer (ErrorKind::Capnp) rather than with a schema or validation error.
  for (std::size_t length = 0; length < message.size(); ++length) {
    SCOPED_TRACE(length);
    const Result<ProfileReport> read =
        read_report_both(std::span<const std::uint8_t>(message.data(), length));
    ASSERT_FALSE(read.has_value()) << *read;
    EXPECT_EQ(read.error().kind(), ErrorKind::Capnp) << read.error();
  }
}

TEST(ProfileReportFile, MalformedRecordsFailTheRead) {
  const struct {
    const char* label;
    std::function<void(Root)> change;
    ErrorKind kind;
    // raw_value is the out-of-range enum number that a SchemaEnum error carries; the other error
    // kinds carry none.
    std::optional<std::uint16_t> raw_value;
  } cases[] = {
      {"step kind 4",
       [](Root root) { first_sample(root).getStep().setKind(static_cast<wire::StepKind>(4)); },
       ErrorKind::SchemaEnum, 4},
      {"activity kind 3",
       [](Root root) {
         // The activity list is created on the step stored by hand_built(), with one element whose
         // kind is set to the out-of-range value 3.
         first_sample(root).getStep().initExchangeActivities(1)[0].setKind(
             static_cast<wire::ExchangeActivityKind>(3));
       },
       ErrorKind::SchemaEnum, 3},
      {"operation not UTF-8",
       [](Root root) { first_sample(root).getStep().setOperation("acc\xff"); }, ErrorKind::Utf8,
       std::nullopt},
      {"tiles is a struct", [](Root root) { pointers(root)[0].initAs<wire::MetadataEntry>(); },
       ErrorKind::Capnp, std::nullopt},
      {"samples is a list of bits",
       [](Root root) { pointers(root.getTiles()[1])[0].initAs<capnp::List<bool>>(3); },
       ErrorKind::Capnp, std::nullopt},
      {"step is a list",
       [](Root root) { pointers(first_sample(root))[0].initAs<capnp::List<std::uint32_t>>(2); },
       ErrorKind::Capnp, std::nullopt},
      // Tiles are read in order, and the first failure ends the read.
      {"step kind 4 before a broken later tile",
       [](Root root) {
         first_sample(root).getStep().setKind(static_cast<wire::StepKind>(4));
         // Tile 1's samples slot is replaced by a list of bits. This fault is never reached,
         // because tile 0's step kind 4 already ends the read.
         pointers(root.getTiles()[1])[0].initAs<capnp::List<bool>>(3);
       },
       ErrorKind::SchemaEnum, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const Result<ProfileReport> read = read_report_both(hand_built(5, c.change));
    ASSERT_FALSE(read.has_value()) << *read;
    EXPECT_EQ(read.error().kind(), c.kind) << read.error();
    EXPECT_EQ(read.error().raw_value(), c.raw_value) << read.error();
  }
}

TEST(ProfileReportFile, StreamSinksCarryTheReport) {
  const ProfileReport report = four_kinds_report();

  // std::ios::ate starts writing after "xyz", so the prefix must survive, and the report's bytes
  // follow it.
  std::ostringstream stream("xyz", std::ios::ate);
  ASSERT_TRUE(report.write(stream).has_value());
  const std::string streamed = stream.str();
  ASSERT_EQ(streamed.substr(0, 3), "xyz");
  const Bytes from_stream(streamed.begin() + 3, streamed.end());
  const Result<ProfileReport> read_stream = read_report_both(from_stream);
  ASSERT_TRUE(read_stream.has_value()) << read_stream.error();
  EXPECT_EQ(*read_stream, report);

  // The same report is also written to a kj output stream, whose collected bytes must read back
  // equal.
  kj::VectorOutputStream kj_stream;
  ASSERT_TRUE(report.write(kj_stream).has_value());
  const auto kj_bytes = kj_stream.getArray();
  const Result<ProfileReport> read_kj =
      read_report_both(std::span<const std::uint8_t>(kj_bytes.begin(), kj_bytes.size()));
  ASSERT_TRUE(read_kj.has_value()) << read_kj.error();
  EXPECT_EQ(*read_kj, report);
}

TEST(ProfileReportFile, FailingStreamIsAMessageLayerError) {
  const ProfileReport report = four_kinds_report();
  std::ostringstream measure;
  ASSERT_TRUE(report.write(measure).has_value());
  // The size of a complete write, measured on an unbounded stream, so the fixed buffers below can
  // be made too small by a known amount.
  const std::size_t full = measure.str().size();

  // Each buffer is too small for the message (room for nothing, for one word, or for all but one
  // byte), so the write fails partway and must report ErrorKind::Capnp.
  for (const std::size_t room : {std::size_t{0}, std::size_t{8}, full - 1}) {
    SCOPED_TRACE(room);
    std::string buffer(room, '\0');
    std::ospanstream stream(std::span<char>(buffer.data(), buffer.size()));
    const Result<void> result = report.write(stream);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), ErrorKind::Capnp) << result.error();
  }

  std::ostringstream failed;
  // A stream that has already failed before the write starts must also be reported as a
  // message-layer error.
  failed.setstate(std::ios::badbit);
  const Result<void> result = report.write(failed);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), ErrorKind::Capnp) << result.error();
}

// A package with a compiler version and a target name that no catalogue knows.
Bytes package_of_unknown_target() {
  // A header with schema version 5 and a compiler version, but a target name that is not known.
  capnp::MallocMessageBuilder message;
  auto root = message.initRoot<wire::Application>();
  root.setSchemaVersion(5);
  root.setCompilerVersion("cc 1.0");
  root.setTarget("nonesuch");
  return flat_bytes(message);
}

// A package with only its header, naming a target that no catalogue knows: no compiler version.
Bytes header_only_of_unknown_target() {
  capnp::MallocMessageBuilder message;
  // tests::set_package_header writes the header fields with the target "zor99", and nothing else
  // is set.
  tests::set_package_header(message.initRoot<wire::Application>(), "zor99");
  return flat_bytes(message);
}

// The sample package as a writer of another schema version would store it.
Bytes package_of_schema_version(std::uint32_t version) {
  Bytes bytes;
  EXPECT_TRUE(tests::sample().write(bytes).has_value());
  // The sample's flat bytes are viewed as words so that FlatArrayMessageReader can parse the
  // framing.
  const kj::ArrayPtr<const capnp::word> words(reinterpret_cast<const capnp::word*>(bytes.data()),
                                              bytes.size() / sizeof(capnp::word));
  capnp::FlatArrayMessageReader reader(words);
  capnp::MallocMessageBuilder message;
  // setRoot copies the whole sample into a fresh builder, where only the schema version is then
  // changed.
  message.setRoot(reader.getRoot<wire::Application>());
  message.getRoot<wire::Application>().setSchemaVersion(version);
  return flat_bytes(message);
}

// The hand-built report with a root grown by a later writer: more data words and two more
// pointers after the tiles: a text and a struct.
Bytes report_with_added_fields() {
  capnp::MallocMessageBuilder message;
  // The root is allocated first as 4 data words and 3 pointers, so getRoot<wire::Profile>() then
  // works on that larger struct. This leaves pointer slots 1 and 2, after the tiles in slot 0,
  // free to hold the added text and struct.
  message.getRoot<capnp::AnyPointer>().initAsAnyStruct(4, 3);
  Root root = message.getRoot<wire::Profile>();
  root.setSchemaVersion(5);
  root.setClockHz(kClockHz);
  auto tiles = root.initTiles(2);
  tiles[0].setPhysicalTile(3);
  auto sample = tiles[0].initSamples(1)[0];
  sample.setStartCycle(40);
  sample.setEndCycle(90);
  hand_report().tiles[0].samples[0].step.write(sample.initStep());
  tiles[1].setPhysicalTile(4);
  pointers(root)[1].setAs<capnp::Text>("later notes");
  pointers(root)[2].initAs<wire::MetadataEntry>().setName("later");
  return flat_bytes(message);
}

// Every input goes to all three readers. The report reader must refuse packages, and both package
// readers must refuse reports, even when the input also has another fault.
TEST(WrongFile, EachReaderRefusesTheOtherKind) {
  Bytes package;
  ASSERT_TRUE(tests::sample().write(package).has_value());
  const Bytes report = written(four_kinds_report());
  const char* const kNoTarget = "unsupported package target";
  const char* const kHeader = "incompatible package header";
  ProfileReport no_tiles{.clock_hz = kClockHz, .tiles = {}};
  const struct {
    const char* label;
    Bytes bytes;
    const char* report_reason;   // of ProfileReport::read; null when it reads
    const char* package_reason;  // of Application::read and PackageView::open; null when it reads
  } cases[] = {
      {"package", package, kPackageNotReport, nullptr},
      {"package of an earlier writer", tests::legacy_package_bytes(), kPackageNotReport, nullptr},
      {"package of an unknown target", package_of_unknown_target(), kPackageNotReport, kNoTarget},
      {"header-only package of an unknown target", header_only_of_unknown_target(),
       kPackageNotReport, kNoTarget},
      // Told from a report by its root before its schema version is judged.
      {"package of schema version 6", package_of_schema_version(6), kPackageNotReport, kHeader},
      {"report", report, nullptr, kReportNotPackage},
      {"report of no tiles", written(no_tiles), nullptr, kReportNotPackage},
      {"report of an earlier writer", hand_built(1), nullptr, kReportNotPackage},
      {"report of schema version 6", hand_built(6), "unsupported profile schema version 6",
       kReportNotPackage},
      {"report with added fields", report_with_added_fields(), nullptr, kReportNotPackage},
  };
  // A null reason means that reader must succeed. "Report of schema version 6" shows the two
  // checks working apart: the report reader refuses the version, while the package readers still
  // recognise the input as a report.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const Result<ProfileReport> as_report = read_report_both(c.bytes);
    const Result<Application> as_package = Application::read(c.bytes);
    const Result<PackageView> as_view = PackageView::open(c.bytes);
    if (c.report_reason) {
      ASSERT_FALSE(as_report.has_value());
      EXPECT_TRUE(as_report.error().is_invalid(c.report_reason)) << as_report.error();
    } else {
      EXPECT_TRUE(as_report.has_value()) << as_report.error();
    }
    if (c.package_reason) {
      ASSERT_FALSE(as_package.has_value());
      ASSERT_FALSE(as_view.has_value());
      EXPECT_TRUE(as_package.error().is_invalid(c.package_reason)) << as_package.error();
      EXPECT_TRUE(as_view.error().is_invalid(c.package_reason)) << as_view.error();
    } else {
      EXPECT_TRUE(as_package.has_value()) << as_package.error();
      EXPECT_TRUE(as_view.has_value()) << as_view.error();
    }
  }
}

// The extra data words and the two extra pointers are ignored, and the result equals the report
// hand_built() stores.
TEST(WrongFile, ReportWithAddedFieldsReadsAsToday) {
  const Result<ProfileReport> read = read_report_both(report_with_added_fields());
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(*read, hand_report());
}

}  // namespace
}  // namespace zor_package
