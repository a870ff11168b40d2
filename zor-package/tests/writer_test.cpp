// Writing packages: round trips through the reader, the framing and layout of the written bytes,
// the byte sinks, and the packages that are refused before anything reaches a sink.
#include <capnp/any.h>
#include <capnp/message.h>
#include <capnp/serialize.h>
#include <gtest/gtest.h>
#include <kj/io.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <numeric>
#include <optional>
#include <span>
#include <sstream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "reader.hpp"
#include "rich_package.hpp"
#include "zor_package/log.hpp"
#include "zor_package/model.hpp"
#include "zor_package/schema/application.capnp.h"
#include "zor_package/schema/profile.capnp.h"
#include "zor_selfcheck/tests.hpp"

namespace zor_package {
namespace {

using tests::rich_package;
using zor_target::Target;

// Four tiles of three 100 KiB segments each: far more than the builder's default first segment of
// 1024 words.
Application large_package() {
  constexpr std::uint32_t kSegmentBytes = 100 * 1024;
  Application app = tests::sample();
  app.tiles.clear();
  for (std::uint32_t tile = 0; tile < 4; ++tile) {
    TileImage& image = app.tiles.emplace_back();
    image.physical_tile = tile;
    for (std::uint32_t s = 0; s < 3; ++s) {
      Segment& segment = image.segments.emplace_back();
      segment.address = 0x4c000 + s * kSegmentBytes;
      segment.memory_size = kSegmentBytes;
      segment.data.resize(kSegmentBytes - s);  // blobs that do not end on a word boundary
      for (std::size_t i = 0; i < segment.data.size(); ++i) {
        segment.data[i] = static_cast<std::uint8_t>(i * 31 + tile * 7 + s);
      }
    }
  }
  return app;
}

template <class T>
testing::AssertionResult ok(const Result<T>& result) {
  if (result.has_value()) {
    return testing::AssertionSuccess();
  }
  return testing::AssertionFailure() << result.error();
}

Bytes write_bytes(const Application& app) {
  Bytes bytes;
  const Result<void> written = app.write(bytes);
  EXPECT_TRUE(written.has_value()) << written.error();
  return bytes;
}

std::uint32_t u32_at(std::span<const std::uint8_t> bytes, std::size_t offset) {
  std::uint32_t value = 0;
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

// The bytes of a message copied into words, so that the message layer can parse them in place.
kj::Array<capnp::word> aligned(const Bytes& bytes) {
  auto words = kj::heapArray<capnp::word>(bytes.size() / sizeof(capnp::word));
  std::memcpy(words.begin(), bytes.data(), words.asBytes().size());
  return words;
}

// The length of the message at the front of `bytes` according to its segment table.
std::size_t framed_length(std::span<const std::uint8_t> bytes) {
  const std::size_t segments = std::size_t{u32_at(bytes, 0)} + 1;
  std::size_t words = 0;
  for (std::size_t i = 0; i < segments; ++i) {
    words += u32_at(bytes, 4 * (i + 1));
  }
  const std::size_t table = (4 * (segments + 1) + 7) / 8 * 8;
  return table + words * 8;
}

struct NamedPackage {
  const char* name;
  Application package;
};

std::vector<NamedPackage> packages() {
  return {{"sample", tests::sample()}, {"rich", rich_package()}, {"large", large_package()}};
}

TEST(WriterTest, RoundTripKeepsEveryField) {
  for (const auto& [name, package] : packages()) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(ok(package.validate()));
    const Bytes bytes = write_bytes(package);
    EXPECT_EQ(framed_length(bytes), bytes.size()) << "nothing follows the message";

    const Result<Application> read = Application::read(bytes);
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(*read, package);

    // A reader that follows every pointer once needs no traversal beyond the message's own size.
    const Result<Application> exact = read_application(bytes, 0);
    ASSERT_TRUE(exact.has_value()) << exact.error();
    EXPECT_EQ(*exact, package);
  }
}

TEST(WriterTest, LargePackageOutgrowsTheDefaultFirstSegment) {
  const Bytes bytes = write_bytes(large_package());
  EXPECT_GT(bytes.size(), 8 + 1024 * sizeof(capnp::word));
  EXPECT_GT(bytes.size(), 12 * 100 * 1024);
}

TEST(WriterTest, TwoWritesGiveIdenticalBytes) {
  for (const auto& [name, package] : packages()) {
    SCOPED_TRACE(name);
    EXPECT_EQ(write_bytes(package), write_bytes(package));
  }
}

TEST(WriterTest, FittingPackageIsOneSegmentMatchingTheTable) {
  for (const Application& package : {tests::sample(), rich_package()}) {
    const Bytes bytes = write_bytes(package);
    ASSERT_GE(bytes.size(), 16u);
    EXPECT_EQ(u32_at(bytes, 0), 0u) << "segment count minus one";
    EXPECT_EQ(std::size_t{u32_at(bytes, 4)} * 8 + 8, bytes.size());
  }
}

TEST(WriterTest, AppendsAfterBytesTheVectorAlreadyHolds) {
  const Application package = rich_package();
  const Bytes alone = write_bytes(package);
  // Prefixes of every length modulo 8, so that the message starts at every alignment.
  for (std::size_t prefix_size = 1; prefix_size <= 16; ++prefix_size) {
    SCOPED_TRACE(prefix_size);
    Bytes prefix(prefix_size);
    std::iota(prefix.begin(), prefix.end(), std::uint8_t{0xa0});
    Bytes output = prefix;
    ASSERT_TRUE(ok(package.write(output)));
    ASSERT_EQ(output.size(), prefix_size + alone.size());
    EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), output.begin()));
    EXPECT_TRUE(std::equal(alone.begin(), alone.end(),
                           output.begin() + static_cast<std::ptrdiff_t>(prefix_size)));

    const Result<Application> read = Application::read(std::span(output).subspan(prefix_size));
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(*read, package);
  }
}

TEST(WriterTest, InvalidPackageLeavesEverySinkUntouched) {
  const Application empty = Application::create(Target::Zor21);
  log::EventRecorder recorder;
  log::ScopedSubscriber subscribed(recorder);

  Bytes vector = {1, 2, 3};
  const Result<void> to_vector = empty.write(vector);
  ASSERT_FALSE(to_vector.has_value());
  EXPECT_TRUE(to_vector.error().is_invalid("application has no tiles")) << to_vector.error();
  EXPECT_EQ(vector, (Bytes{1, 2, 3}));

  std::ostringstream stream;
  const Result<void> to_stream = empty.write(stream);
  ASSERT_FALSE(to_stream.has_value());
  EXPECT_TRUE(to_stream.error().is_invalid("application has no tiles")) << to_stream.error();
  EXPECT_TRUE(stream.str().empty());

  kj::VectorOutputStream kj_stream;
  const Result<void> to_kj = empty.write(kj_stream);
  ASSERT_FALSE(to_kj.has_value());
  EXPECT_TRUE(to_kj.error().is_invalid("application has no tiles")) << to_kj.error();
  EXPECT_EQ(kj_stream.getArray().size(), 0u);

  EXPECT_TRUE(recorder.events().empty());
}

TEST(WriterTest, RootDataSectionHoldsTheHeader) {
  const Bytes bytes = write_bytes(tests::sample());
  const auto words = aligned(bytes);
  capnp::FlatArrayMessageReader message(words);
  const auto root = message.getRoot<capnp::AnyStruct>();
  EXPECT_EQ(root.getPointerSection().size(), 12u);

  const kj::ArrayPtr<const kj::byte> data = root.getDataSection();
  const Bytes expected = {0x05, 0x00, 0x00, 0x00,   // schema version 5
                          0x00, 0xc0, 0x04, 0x00,   // tile memory base 0x4c000
                          0x00, 0xc0, 0x09, 0x00,   // tile memory size 0x9c000
                          0x00, 0x00, 0x00, 0x00};  // no field
  EXPECT_EQ(Bytes(data.begin(), data.end()), expected);

  const auto typed = message.getRoot<wire::Application>();
  EXPECT_EQ(typed.getSchemaVersion(), 5u);
  EXPECT_EQ(typed.getTarget(), "zor21");
  EXPECT_EQ(typed.getTileMemoryBase(), 0x4c000u);
  EXPECT_EQ(typed.getTileMemorySize(), 0x9c000u);
}

TEST(WriterTest, InvocationsAreStoredAgainstTheirDefaultOfOne) {
  const Application package = rich_package();
  ASSERT_EQ(package.host_exchange.calls[0].invocations, 0xffffffffu);
  ASSERT_EQ(package.host_exchange.calls[1].invocations, 1u);
  const Bytes bytes = write_bytes(package);
  const auto words = aligned(bytes);
  capnp::FlatArrayMessageReader message(words);
  const auto calls = message.getRoot<wire::Application>().getHostExchange().getCalls();
  ASSERT_EQ(calls.size(), 2u);

  const kj::ArrayPtr<const kj::byte> most = capnp::AnyStruct::Reader(calls[0]).getDataSection();
  const kj::ArrayPtr<const kj::byte> once = capnp::AnyStruct::Reader(calls[1]).getDataSection();
  ASSERT_EQ(once.size(), 16u);
  EXPECT_EQ(u32_at(std::span(once.begin(), once.size()), 8), 0u);
  EXPECT_EQ(u32_at(std::span(most.begin(), most.size()), 8), 0xfffffffeu);

  // The stored value 1 stands for no invocations at all, which the reader refuses.
  const std::size_t slot = static_cast<std::size_t>(once.begin() + 8 - words.asBytes().begin());
  Bytes patched = bytes;
  patched[slot] = 1;
  const Result<Application> read = Application::read(patched);
  ASSERT_FALSE(read.has_value());
  EXPECT_TRUE(read.error().is_invalid("host call once has no invocations")) << read.error();
}

TEST(WriterTest, StreamSinksReceiveTheSameBytesAsAVector) {
  for (const auto& [name, package] : packages()) {
    SCOPED_TRACE(name);
    const Bytes expected = write_bytes(package);

    std::ostringstream stream;
    ASSERT_TRUE(ok(package.write(stream)));
    const std::string streamed = stream.str();
    EXPECT_EQ(Bytes(streamed.begin(), streamed.end()), expected);

    kj::VectorOutputStream kj_stream;
    ASSERT_TRUE(ok(package.write(kj_stream)));
    const auto array = kj_stream.getArray();
    EXPECT_EQ(Bytes(array.begin(), array.end()), expected);
  }
}

// A stream buffer that takes `capacity` bytes and refuses everything after them.
class LimitedBuffer : public std::streambuf {
 public:
  explicit LimitedBuffer(std::size_t capacity) : capacity_(capacity) {}

  std::size_t taken() const { return taken_; }

 protected:
  std::streamsize xsputn(const char*, std::streamsize count) override {
    const auto room = static_cast<std::streamsize>(capacity_ - taken_);
    const std::streamsize accepted = std::min(count, room);
    taken_ += static_cast<std::size_t>(accepted);
    return accepted;
  }

  int_type overflow(int_type ch) override {
    if (taken_ == capacity_) {
      return traits_type::eof();
    }
    ++taken_;
    return traits_type::not_eof(ch);
  }

 private:
  std::size_t capacity_;
  std::size_t taken_ = 0;
};

TEST(WriterTest, RefusingStreamGivesCapnpError) {
  const Application package = rich_package();
  {
    SCOPED_TRACE("stream already failed");
    std::ostringstream stream;
    stream.setstate(std::ios::badbit);
    const Result<void> written = package.write(stream);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().kind(), ErrorKind::Capnp) << written.error();
  }
  for (const std::size_t capacity : {std::size_t{0}, std::size_t{8}, std::size_t{100}}) {
    SCOPED_TRACE(capacity);
    LimitedBuffer buffer(capacity);
    std::ostream stream(&buffer);
    const Result<void> written = package.write(stream);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().kind(), ErrorKind::Capnp) << written.error();
    EXPECT_EQ(buffer.taken(), capacity);
  }
}

TEST(WriterTest, TextBeyondTheEncodingIsRefusedBeforeAnythingIsWritten) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "allocates 512 MiB";
#else
  // A text holds at most 2^29 - 2 bytes, because its NUL counts against the list length.
  Application package = tests::sample();
  package.compiler_version.assign((std::size_t{1} << 29) - 1, 'v');

  Bytes vector = {1, 2, 3};
  const Result<void> to_vector = package.write(vector);
  ASSERT_FALSE(to_vector.has_value());
  EXPECT_EQ(to_vector.error().kind(), ErrorKind::Capnp) << to_vector.error();
  EXPECT_EQ(vector, (Bytes{1, 2, 3}));

  std::ostringstream stream;
  const Result<void> to_stream = package.write(stream);
  ASSERT_FALSE(to_stream.has_value());
  EXPECT_EQ(to_stream.error().kind(), ErrorKind::Capnp) << to_stream.error();
  EXPECT_TRUE(stream.str().empty());
#endif
}

// The words of a message assembled by hand, for comparing the writer's layout word by word.
enum class ElementSize : std::uint8_t { Byte = 2, FourBytes = 4, InlineComposite = 7 };

// A struct pointer `offset` words past its own end; as the tag of an inline-composite list,
// `offset` is the element count.
constexpr std::uint64_t struct_pointer(std::uint32_t offset, std::uint16_t data_words,
                                       std::uint16_t pointers) {
  return std::uint64_t{offset} << 2 | std::uint64_t{data_words} << 32 |
         std::uint64_t{pointers} << 48;
}

// For an inline-composite list, `count` is its words after the tag.
constexpr std::uint64_t list_pointer(std::uint32_t offset, ElementSize size, std::uint32_t count) {
  return 1 | std::uint64_t{offset} << 2 | std::uint64_t{static_cast<std::uint8_t>(size)} << 32 |
         std::uint64_t{count} << 35;
}

constexpr std::uint64_t u32s(std::uint32_t low, std::uint32_t high) {
  return std::uint64_t{high} << 32 | low;
}

// A text of at most 7 bytes and its NUL, zero-padded to the word.
constexpr std::uint64_t chars(std::string_view text) {
  std::uint64_t word = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    word |= std::uint64_t{static_cast<std::uint8_t>(text[i])} << (8 * i);
  }
  return word;
}

// Every pointer of the root and of the input binding leads to an object of its own, so that the
// order in which the writer sets any two of them shows in the bytes. Two tiles of two segments
// each, one segment without data, show where the data goes: after every record, in tile order
// and segment order. The weight's lists are empty:
// its shape takes no word and its slices only their tag.
Application small_package() {
  Application app = Application::create(Target::Zor21);
  app.compiler_version = "zc 1";
  app.tiles = {
      TileImage{
          .physical_tile = 0,
          .entry_point = 0x4c000,
          .command_address = 0x4c100,
          .diagnostic_address = 0x4c200,
          .segments = {{.address = 0x4c000, .memory_size = 8, .data = {1, 2, 3, 4}, .flags = 5},
                       {.address = 0x4c100,
                        .memory_size = 16,
                        .data = {5, 6, 7, 8, 9, 10, 11, 12, 13},
                        .flags = 0}}},
      TileImage{
          .physical_tile = 1,
          .entry_point = 0x4c010,
          .command_address = 0x4c110,
          .diagnostic_address = 0x4c210,
          .segments = {{.address = 0x4c000, .memory_size = 4, .data = {}, .flags = 1},
                       {.address = 0x4c010, .memory_size = 8, .data = {0x11, 0x12}, .flags = 2}}}};
  app.inputs = {{.name = "in",
                 .dtype = "f32",
                 .shape = {2, 3},
                 .slices = {{.tile = 0, .tile_address = 0x4c000, .file_offset = 0, .size = 4}}}};
  app.outputs = {{.name = "out", .dtype = "u8", .shape = {4}, .slices = {}}};
  app.weights = {{.name = "w", .dtype = "i8", .shape = {}, .slices = {}}};
  app.host_exchange = HostExchange{
      .startup_mark = 0x5a,
      .command_page = 0,
      .command_offset = 0x10,
      .pages = {{.index = 0, .size = 0x1000}},
      .attach_order = {0},
      .calls = {HostCall{.name = "run",
                         .command = 1,
                         .phases = 2,
                         .inputs = {{.page = 0, .page_offset = 0x20, .file_offset = 0, .size = 4}},
                         .outputs = {},
                         .invocations = 2,
                         .input_batch_ends = {1},
                         .output_batch_ends = {}}},
  };
  app.entry_points = {{.name = "main", .command = 1, .external_syncs = 3}};
  app.device_config_writes = {{.offset = 0x4018, .value = 0xc000000d}};
  app.profile_tiles = {{.physical_tile = 0,
                        .steps = {ProfileStep{.local_index = 0,
                                              .phase = 7,
                                              .epoch = 3,
                                              .operation = "op",
                                              .kind = StepKind::Synchronization,
                                              .kernel = "k",
                                              .metadata = {{.name = "n", .value = "v"}},
                                              .exchange_activities = {},
                                              .exchange_event_cycles = 13}}}};
  app.debug_symbols = {{.name = "sym", .address = 0x4c000}};
  app.debug_regions = {
      {.physical_tile = DebugRegion::kNoTile, .address = 0x4c000, .size = 8, .name = "reg"}};
  return app;
}

// The message of small_package(), one segment. The builder places each object at the end of the
// segment when its field is set, so the objects follow the writer's order of setting fields, and
// the writer sets every segment's data last; a pointer's offset counts words from the end of the
// pointer to its object (or to the tag of an inline-composite list). An empty list or blob takes no
// word and points where the next object starts. Indices are words of the segment.
constexpr ElementSize kByte = ElementSize::Byte;
constexpr ElementSize kFour = ElementSize::FourBytes;
constexpr ElementSize kComposite = ElementSize::InlineComposite;
constexpr std::uint64_t kSmallPackageWords[] = {
    struct_pointer(0, 2, 12),             //   0 root: Application, 2 data words, 12 pointers
    u32s(5, 0x4c000),                     //   1 schemaVersion 5, tileMemoryBase
    u32s(0x9c000, 0),                     //   2 tileMemorySize
    list_pointer(11, kByte, 5),           //   3 compilerVersion -> 15
    list_pointer(11, kByte, 6),           //   4 target -> 16
    list_pointer(11, kComposite, 6),      //   5 tiles -> tag 17
    list_pointer(31, kComposite, 4),      //   6 inputs -> tag 38
    list_pointer(42, kComposite, 4),      //   7 outputs -> tag 50
    list_pointer(50, kComposite, 4),      //   8 weights -> tag 59
    struct_pointer(57, 2, 3),             //   9 hostExchange -> 67
    list_pointer(81, kComposite, 2),      //  10 entryPoints -> tag 92
    list_pointer(84, kComposite, 1),      //  11 deviceConfigWrites -> tag 96
    list_pointer(85, kComposite, 2),      //  12 profileTiles -> tag 98
    list_pointer(103, kComposite, 2),     //  13 debugSymbols -> tag 117
    list_pointer(106, kComposite, 3),     //  14 debugRegions -> tag 121
    chars("zc 1"),                        //  15 compiler version
    chars("zor21"),                       //  16 target
    struct_pointer(2, 2, 1),              //  17 tag: 2 TileImages
    u32s(0, 0x4c000),                     //  18 tile 0: physicalTile, entryPoint
    u32s(0x4c100, 0x4c200),               //  19 commandAddress, diagnosticAddress
    list_pointer(3, kComposite, 6),       //  20 segments -> tag 24
    u32s(1, 0x4c010),                     //  21 tile 1: physicalTile, entryPoint
    u32s(0x4c110, 0x4c210),               //  22 commandAddress, diagnosticAddress
    list_pointer(7, kComposite, 6),       //  23 segments -> tag 31
    struct_pointer(2, 2, 1),              //  24 tag: tile 0's 2 Segments
    u32s(0x4c000, 8),                     //  25 address, memorySize
    u32s(5, 0),                           //  26 flags
    list_pointer(98, kByte, 4),           //  27 data -> 126
    u32s(0x4c100, 16),                    //  28 address, memorySize
    u32s(0, 0),                           //  29 flags
    list_pointer(96, kByte, 9),           //  30 data -> 127
    struct_pointer(2, 2, 1),              //  31 tag: tile 1's 2 Segments
    u32s(0x4c000, 4),                     //  32 address, memorySize
    u32s(1, 0),                           //  33 flags
    list_pointer(94, kByte, 0),           //  34 data: empty, no word; points at 129
    u32s(0x4c010, 8),                     //  35 address, memorySize
    u32s(2, 0),                           //  36 flags
    list_pointer(91, kByte, 2),           //  37 data -> 129
    struct_pointer(1, 0, 4),              //  38 tag: 1 input Binding
    list_pointer(3, kByte, 3),            //  39 name -> 43
    list_pointer(3, kByte, 4),            //  40 dtype -> 44
    list_pointer(3, kFour, 2),            //  41 shape -> 45
    list_pointer(3, kComposite, 3),       //  42 slices -> tag 46
    chars("in"),                          //  43
    chars("f32"),                         //  44
    u32s(2, 3),                           //  45 shape
    struct_pointer(1, 3, 0),              //  46 tag: 1 RegionSlice
    u32s(0, 0x4c000),                     //  47 tile, tileAddress
    0,                                    //  48 fileOffset
    4,                                    //  49 size
    struct_pointer(1, 0, 4),              //  50 tag: 1 output Binding
    list_pointer(3, kByte, 4),            //  51 name -> 55
    list_pointer(3, kByte, 3),            //  52 dtype -> 56
    list_pointer(3, kFour, 1),            //  53 shape -> 57
    list_pointer(3, kComposite, 0),       //  54 slices -> tag 58
    chars("out"),                         //  55
    chars("u8"),                          //  56
    u32s(4, 0),                           //  57 shape
    struct_pointer(0, 3, 0),              //  58 tag: no RegionSlice
    struct_pointer(1, 0, 4),              //  59 tag: 1 weight Binding
    list_pointer(3, kByte, 2),            //  60 name -> 64
    list_pointer(3, kByte, 3),            //  61 dtype -> 65
    list_pointer(3, kFour, 0),            //  62 shape: empty, no word; points at 66
    list_pointer(2, kComposite, 0),       //  63 slices -> tag 66
    chars("w"),                           //  64
    chars("i8"),                          //  65
    struct_pointer(0, 3, 0),              //  66 tag: no RegionSlice
    u32s(0x5a, 0),                        //  67 HostExchange: startupMark, commandPage
    0x10,                                 //  68 commandOffset
    list_pointer(2, kComposite, 2),       //  69 pages -> tag 72
    list_pointer(4, kFour, 1),            //  70 attachOrder -> 75
    list_pointer(4, kComposite, 7),       //  71 calls -> tag 76
    struct_pointer(1, 2, 0),              //  72 tag: 1 HostPage
    u32s(0, 0),                           //  73 index
    0x1000,                               //  74 size
    u32s(0, 0),                           //  75 attach order
    struct_pointer(1, 2, 5),              //  76 tag: 1 HostCall
    u32s(1, 2),                           //  77 command, phases
    u32s(2 ^ 1, 0),                       //  78 invocations, stored against their default of 1
    list_pointer(4, kByte, 4),            //  79 name -> 84
    list_pointer(5, kComposite, 4),       //  80 inputs -> tag 86
    list_pointer(9, kComposite, 0),       //  81 outputs -> tag 91
    list_pointer(2, kFour, 1),            //  82 inputBatchEnds -> 85
    list_pointer(2, kFour, 0),            //  83 outputBatchEnds: empty, at 86
    chars("run"),                         //  84
    u32s(1, 0),                           //  85 input batch ends
    struct_pointer(1, 4, 0),              //  86 tag: 1 input HostSlice
    u32s(0, 0),                           //  87 page
    0x20,                                 //  88 pageOffset
    0,                                    //  89 fileOffset
    4,                                    //  90 size
    struct_pointer(0, 4, 0),              //  91 tag: no output HostSlice
    struct_pointer(1, 1, 1),              //  92 tag: 1 EntryPoint
    u32s(1, 3),                           //  93 command, externalSyncs
    list_pointer(0, kByte, 5),            //  94 name -> 95
    chars("main"),                        //  95
    struct_pointer(1, 1, 0),              //  96 tag: 1 DeviceConfigWrite
    u32s(0x4018, 0xc000000d),             //  97 offset, value
    struct_pointer(1, 1, 1),              //  98 tag: 1 TileProfilePlan
    u32s(0, 0),                           //  99 physicalTile
    list_pointer(0, kComposite, 7),       // 100 steps -> tag 101
    struct_pointer(1, 3, 4),              // 101 tag: 1 ProfileStep
    u32s(0, 7),                           // 102 localIndex, phase
    u32s(3, 2),                           // 103 epoch, kind synchronization
    u32s(13, 0),                          // 104 exchangeEventCycles
    list_pointer(3, kByte, 3),            // 105 operation -> 109
    list_pointer(3, kByte, 2),            // 106 kernel -> 110
    list_pointer(3, kComposite, 2),       // 107 metadata -> tag 111
    list_pointer(7, kComposite, 0),       // 108 exchangeActivities -> tag 116
    chars("op"),                          // 109
    chars("k"),                           // 110
    struct_pointer(1, 0, 2),              // 111 tag: 1 MetadataEntry
    list_pointer(1, kByte, 2),            // 112 name -> 114
    list_pointer(1, kByte, 2),            // 113 value -> 115
    chars("n"),                           // 114
    chars("v"),                           // 115
    struct_pointer(0, 2, 0),              // 116 tag: no ExchangeActivity
    struct_pointer(1, 1, 1),              // 117 tag: 1 DebugSymbol
    u32s(0x4c000, 0),                     // 118 address
    list_pointer(0, kByte, 4),            // 119 name -> 120
    chars("sym"),                         // 120
    struct_pointer(1, 2, 1),              // 121 tag: 1 DebugRegion
    u32s(DebugRegion::kNoTile, 0x4c000),  // 122 physicalTile, address
    u32s(8, 0),                           // 123 size
    list_pointer(0, kByte, 4),            // 124 name -> 125
    chars("reg"),                         // 125
    0x04030201,                           // 126 after every record, tile 0's data: 01 02 03 04
    0x0c0b0a0908070605,                   // 127 05 06 07 08 09 0a 0b 0c
    0x0d,                                 // 128 0d
    0x1211,                               // 129 tile 1's second segment: 11 12
};

// The stream framing of one segment: the segment count minus one, the segment's words, then the
// words themselves, all little-endian.
Bytes framed(std::span<const std::uint64_t> words) {
  Bytes bytes;
  const auto append = [&bytes](std::uint64_t word) {
    for (int shift = 0; shift < 64; shift += 8) {
      bytes.push_back(static_cast<std::uint8_t>(word >> shift));
    }
  };
  append(u32s(0, static_cast<std::uint32_t>(words.size())));
  for (const std::uint64_t word : words) {
    append(word);
  }
  return bytes;
}

std::string hex(std::uint64_t word) {
  std::ostringstream out;
  out << "0x" << std::hex << word;
  return out.str();
}

// Names the first word that differs, which a plain comparison of two byte vectors would not.
testing::AssertionResult same_words(const Bytes& actual, const Bytes& expected) {
  if (actual.size() != expected.size()) {
    return testing::AssertionFailure()
           << actual.size() << " bytes where " << expected.size() << " were expected";
  }
  for (std::size_t at = 0; at < actual.size(); at += 8) {
    std::uint64_t got = 0;
    std::uint64_t want = 0;
    std::memcpy(&got, actual.data() + at, sizeof got);
    std::memcpy(&want, expected.data() + at, sizeof want);
    if (got != want) {
      const std::string where =
          at == 0 ? "the segment table" : "word " + std::to_string(at / 8 - 1) + " of the segment";
      return testing::AssertionFailure()
             << where << " is " << hex(got) << ", expected " << hex(want);
    }
  }
  return testing::AssertionSuccess();
}

TEST(WriterTest, SmallPackageHasTheExactBytesAssembledByHand) {
  const Application package = small_package();
  const Bytes expected = framed(kSmallPackageWords);
  // The words mean the package: the reader takes them for it.
  const Result<Application> read = Application::read(expected);
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(*read, package);

  EXPECT_TRUE(same_words(write_bytes(package), expected));
}

// Equal kind and payload: reason text, UTF-8 position or stored value.
testing::AssertionResult same_error(const PackageError& actual, const PackageError& expected) {
  if (actual.kind() == expected.kind() && actual.reason() == expected.reason() &&
      actual.utf8() == expected.utf8() && actual.raw_value() == expected.raw_value()) {
    return testing::AssertionSuccess();
  }
  return testing::AssertionFailure() << actual << ", expected " << expected;
}

constexpr Utf8Error bad_utf8(std::size_t valid_up_to, std::optional<std::uint8_t> error_len) {
  return Utf8Error{.valid_up_to = valid_up_to, .error_len = error_len};
}

// A small deterministic generator (SplitMix64), so that every run checks the same packages.
class SplitMix64 {
 public:
  explicit SplitMix64(std::uint64_t seed) : state_(seed) {}

  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
    z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
    return z ^ (z >> 31);
  }

  std::size_t below(std::size_t bound) { return static_cast<std::size_t>(next() % bound); }
  bool one_in(std::size_t n) { return below(n) == 0; }

  template <class T, std::size_t N>
  const T& pick(const T (&choices)[N]) {
    return choices[below(N)];
  }

 private:
  std::uint64_t state_;
};

// Well-formed pieces of text: ASCII runs long enough for word-at-a-time scanning, NUL, and the
// smallest and largest sequences of every length around the ranges that are left out.
const std::string_view kValidPieces[] = {
    "a",
    "name.0",
    "abcdefghijk",
    std::string_view("\0", 1),
    "\xc2\x80",          // U+0080
    "\xc3\xbc",          // U+00FC
    "\xdf\xbf",          // U+07FF
    "\xe0\xa0\x80",      // U+0800
    "\xe2\x9c\x93",      // U+2713
    "\xed\x9f\xbf",      // U+D7FF, below the surrogates
    "\xee\x80\x80",      // U+E000, above them
    "\xef\xbf\xbf",      // U+FFFF
    "\xf0\x90\x80\x80",  // U+10000
    "\xf0\x9f\x98\x80",  // U+1F600
    "\xf4\x8f\xbf\xbf",  // U+10FFFF
};

// Ill-formed sequences that are judged without looking past them, with the length of the bad
// sequence: the longest start of it that could still have become a character.
struct BadPiece {
  std::string_view bytes;
  std::uint8_t error_len;
};

const BadPiece kBadPieces[] = {
    {"\x80", 1},              // a continuation byte without a lead
    {"\xbf", 1},              // the last continuation byte
    {"\xc0\x80", 1},          // overlong NUL
    {"\xc1\xbf", 1},          // overlong U+007F
    {"\xe0\x80\x80", 1},      // overlong three-byte form
    {"\xe0\x9f\xbf", 1},      // overlong U+07FF
    {"\xf0\x80\x80\x80", 1},  // overlong four-byte form
    {"\xf0\x8f\xbf\xbf", 1},  // overlong U+FFFF
    {"\xed\xa0\x80", 1},      // surrogate U+D800
    {"\xed\xbf\xbf", 1},      // surrogate U+DFFF
    {"\xf4\x90\x80\x80", 1},  // above U+10FFFF
    {"\xf5\x80\x80\x80", 1},  // a lead byte that never starts a sequence
    {"\xfe", 1},              // bytes that never occur
    {"\xff", 1},
    {"\xc3z", 1},                            // two-byte sequence cut short
    {"\xe2\x9cz", 2},                        // three-byte sequence cut short
    {"\xf0\x9f\x98z", 3},                    // four-byte sequence cut short
    {std::string_view("\xf0\x9f\0", 3), 2},  // cut short by a NUL
    {"\xe2\xc3\xbc", 1},                     // a lead byte after a lead byte
};

// Sequences cut short by the end of the text: their length stays open.
const std::string_view kTruncatedEnds[] = {"\xc3", "\xe2\x9c", "\xf0\x9f\x98", "\xf4\x8f\xbf"};

// Generates packages field by field in the order in which the reader converts them, noting the
// first fault the reader would meet: that is the error the writer must give.
class PackageGenerator {
 public:
  explicit PackageGenerator(std::uint64_t seed) : random_(seed) {}

  struct Generated {
    Application package;
    std::optional<PackageError> fault;  // empty when the package can be written
  };

  Generated next() {
    fault_.reset();
    Application app = tests::sample();
    app.compiler_version = text("");
    bindings(app.inputs, "in");
    bindings(app.outputs, "out");
    bindings(app.weights, "w");
    host_exchange(app.host_exchange);
    for (std::size_t i = random_.below(3); i > 0; --i) {
      EntryPoint& entry_point = app.entry_points.emplace_back();
      entry_point.name = text("");
      entry_point.command = static_cast<std::uint32_t>(i);
    }
    if (random_.one_in(2)) {
      app.profile_tiles.push_back(plan());
    }
    for (std::size_t i = random_.below(3); i > 0; --i) {
      DebugSymbol& symbol = app.debug_symbols.emplace_back();
      symbol.name = text("s");  // validation wants names
      symbol.address = 0x4c000;
    }
    for (std::size_t i = 1 + random_.below(2); i > 0; --i) {
      DebugRegion& region = app.debug_regions.emplace_back();
      region = {.physical_tile = DebugRegion::kNoTile, .address = 0x4c000, .size = 8, .name = {}};
      region.name = text("r");
    }
    if (random_.one_in(8)) {
      break_one_rule(app);
    }
    return {std::move(app), std::move(fault_)};
  }

 private:
  void note(PackageError fault) {
    if (!fault_) {
      fault_ = std::move(fault);
    }
  }

  // `prefix` and then pieces, now and then with one bad piece among them: the text's fault.
  std::string text(std::string_view prefix) {
    std::string out(prefix);
    const std::size_t pieces = random_.below(5);
    const bool bad = random_.one_in(24);
    const std::size_t bad_at = random_.below(pieces + 1);
    for (std::size_t i = 0; i <= pieces; ++i) {
      if (bad && i == bad_at) {
        if (i == pieces && random_.one_in(3)) {
          note(bad_utf8(out.size(), std::nullopt));
          out += random_.pick(kTruncatedEnds);
          break;
        }
        const BadPiece& piece = random_.pick(kBadPieces);
        note(bad_utf8(out.size(), piece.error_len));
        out += piece.bytes;
      }
      if (i < pieces) {
        out += random_.pick(kValidPieces);
      }
    }
    return out;
  }

  // A kind of the schema, or now and then any other 16-bit value cast into the enumeration.
  template <class Kind>
  Kind kind(std::uint16_t last) {
    if (!random_.one_in(8)) {
      return static_cast<Kind>(random_.below(std::size_t{last} + 1));
    }
    const std::uint16_t outside[] = {static_cast<std::uint16_t>(last + 1),
                                     static_cast<std::uint16_t>(last + 1 + random_.below(0xfff0)),
                                     0xffff};
    const std::uint16_t raw = random_.pick(outside);
    note(SchemaEnumError{raw});
    return static_cast<Kind>(raw);
  }

  // Names start with a prefix of their own and their index, so that no two are equal.
  void bindings(std::vector<Binding>& list, std::string_view prefix) {
    for (std::size_t i = 0, n = random_.below(3); i < n; ++i) {
      Binding& binding = list.emplace_back();
      binding.name = text(std::string(prefix) + std::to_string(i) + ":");
      binding.dtype = text("");
      binding.shape.resize(random_.below(3), static_cast<std::uint32_t>(i + 1));
      if (random_.one_in(2)) {
        binding.slices = {{.tile = 0, .tile_address = 0x4c000, .file_offset = 0, .size = 4}};
      }
    }
  }

  void host_exchange(HostExchange& exchange) {
    exchange.pages = {{.index = 0, .size = 0x1000}};
    exchange.attach_order = {0};
    for (std::size_t i = random_.below(3); i > 0; --i) {
      HostCall& call = exchange.calls.emplace_back();
      call.name = text("");
      call.command = static_cast<std::uint32_t>(i);
    }
  }

  TileProfilePlan plan() {
    TileProfilePlan plan{.physical_tile = 0, .steps = {}};
    for (std::uint32_t i = 0, n = static_cast<std::uint32_t>(random_.below(4)); i < n; ++i) {
      ProfileStep& step = plan.steps.emplace_back();
      step.local_index = i;
      step.operation = text("");
      step.kind = kind<StepKind>(static_cast<std::uint16_t>(StepKind::Idle));
      step.kernel = text("");
      for (std::size_t m = random_.below(3); m > 0; --m) {
        ProfileMetadata& entry = step.metadata.emplace_back();
        entry.name = text("");
        entry.value = text("");
      }
      for (std::size_t a = random_.below(3); a > 0; --a) {
        ProfileExchangeActivity& activity = step.exchange_activities.emplace_back();
        activity.kind = kind<ExchangeActivityKind>(
            static_cast<std::uint16_t>(ExchangeActivityKind::PartnerBusy));
        activity.end_cycle = static_cast<std::uint32_t>(a);
      }
    }
    return plan;
  }

  // One broken rule; validation reports it when no text or kind is at fault.
  void break_one_rule(Application& app) {
    switch (random_.below(3)) {
      case 0:
        app.tiles.clear();
        note(PackageError::invalid("application has no tiles"));
        return;
      case 1:
        app.device_config_writes = {{.offset = 4, .value = 1}, {.offset = 4, .value = 2}};
        note(PackageError::invalid("unaligned or duplicate device configuration write"));
        return;
      default:
        app.debug_regions.front().size = 0;
        note(PackageError::invalid("invalid package debug map"));
        return;
    }
  }

  SplitMix64 random_;
  std::optional<PackageError> fault_;
};

TEST(WriterTest, WhateverWritesReadsBackEqualAndTheRestFailsAsTheReaderWould) {
  constexpr int kPackages = 400;
  const Bytes before = {0xa5, 0x5a, 0x01};
  PackageGenerator generator(0x5eed'2026'1212);
  std::map<ErrorKind, int> failures;
  int written = 0;
  for (int round = 0; round < kPackages; ++round) {
    SCOPED_TRACE(round);
    const auto [package, fault] = generator.next();
    Bytes sink = before;
    const Result<void> result = package.write(sink);
    if (fault) {
      ASSERT_FALSE(result.has_value()) << "wrote " << package;
      EXPECT_TRUE(same_error(result.error(), *fault));
      EXPECT_EQ(sink, before);
      ++failures[fault->kind()];
      continue;
    }
    ASSERT_TRUE(result.has_value()) << result.error();
    ++written;
    const Result<Application> read = Application::read(std::span(sink).subspan(before.size()));
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(*read, package);
  }
  // The generator reaches every outcome.
  EXPECT_GT(written, kPackages / 4);
  EXPECT_GT(failures[ErrorKind::Utf8], kPackages / 4);
  EXPECT_GT(failures[ErrorKind::SchemaEnum], 0);
  EXPECT_GT(failures[ErrorKind::Invalid], 0);
}

// The offset in `bytes` of the byte at `at`, which lies in `words`, their aligned copy.
std::size_t offset_in(const kj::Array<capnp::word>& words, const kj::byte* at) {
  return static_cast<std::size_t>(at - words.asBytes().begin());
}

// The written bytes with the only run of `placeholder` replaced by `bytes` of the same length,
// so that the reader meets exactly the text the writer was given.
Bytes with_text(Bytes written, const std::string& placeholder, std::string_view bytes) {
  const auto found =
      std::search(written.begin(), written.end(), placeholder.begin(), placeholder.end());
  EXPECT_NE(found, written.end()) << "placeholder not written";
  EXPECT_EQ(std::search(found + 1, written.end(), placeholder.begin(), placeholder.end()),
            written.end())
      << "placeholder written twice";
  if (found != written.end()) {
    std::copy(bytes.begin(), bytes.end(), found);
  }
  return written;
}

void store_u16(Bytes& bytes, std::size_t offset, std::uint16_t value) {
  bytes[offset] = static_cast<std::uint8_t>(value);
  bytes[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

// The first step of the first plan and its first activity, as rich_package() has them.
ProfileStep& first_step(Application& app) { return app.profile_tiles[0].steps[0]; }

constexpr std::size_t kStepKindByte = 12;  // bits 96..112 of ProfileStep's data section
constexpr std::size_t kActivityKindByte = 0;

// The write must fail with `expected` and leave both sinks as they were.
void expect_refused(const auto& record, const PackageError& expected) {
  Bytes vector = {7, 8, 9};
  const Result<void> to_vector = record.write(vector);
  ASSERT_FALSE(to_vector.has_value());
  EXPECT_TRUE(same_error(to_vector.error(), expected));
  EXPECT_EQ(vector, (Bytes{7, 8, 9}));

  std::ostringstream stream;
  const Result<void> to_stream = record.write(stream);
  ASSERT_FALSE(to_stream.has_value());
  EXPECT_TRUE(same_error(to_stream.error(), expected));
  EXPECT_TRUE(stream.str().empty());
}

TEST(WriterTest, RefusesEachBadTextWithTheErrorItsReaderGives) {
  using Set = std::function<void(Application&, const std::string&)>;
  struct Case {
    const char* field;
    Set set;
    std::string_view bytes;
    Utf8Error expected;
  };
  const Case cases[] = {
      {"compiler version", [](Application& a, const std::string& t) { a.compiler_version = t; },
       "zc \xc0\x80", bad_utf8(3, 1)},
      {"input name", [](Application& a, const std::string& t) { a.inputs[0].name = t; },
       "in\xed\xa0\x80put", bad_utf8(2, 1)},
      {"output dtype", [](Application& a, const std::string& t) { a.outputs[0].dtype = t; },
       "u32\xe2\x9c", bad_utf8(3, std::nullopt)},
      {"weight name", [](Application& a, const std::string& t) { a.weights[0].name = t; },
       "w\xf4\x90\x80\x80", bad_utf8(1, 1)},
      {"host call name",
       [](Application& a, const std::string& t) { a.host_exchange.calls[1].name = t; },
       "run\xf0\x9f\x98!", bad_utf8(3, 3)},
      {"entry point name", [](Application& a, const std::string& t) { a.entry_points[0].name = t; },
       "\x80main", bad_utf8(0, 1)},
      {"step operation", [](Application& a, const std::string& t) { first_step(a).operation = t; },
       "op\xe0\x80\x80", bad_utf8(2, 1)},
      {"step kernel", [](Application& a, const std::string& t) { first_step(a).kernel = t; },
       "k\xc3\xbc\xff\xfe", bad_utf8(3, 1)},
      {"metadata name",
       [](Application& a, const std::string& t) { first_step(a).metadata[1].name = t; },
       "reason\xc3", bad_utf8(6, std::nullopt)},
      {"metadata value",
       [](Application& a, const std::string& t) { first_step(a).metadata[0].value = t; },
       "v\xe2\x9c!", bad_utf8(1, 2)},
      {"debug symbol name",
       [](Application& a, const std::string& t) { a.debug_symbols[1].name = t; }, "sym\xf5",
       bad_utf8(3, 1)},
      {"debug region name",
       [](Application& a, const std::string& t) { a.debug_regions[0].name = t; },
       std::string_view("t\0 \xc3\xa9\xed\xbf\xbf", 8), bad_utf8(5, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    Application package = rich_package();
    const std::string placeholder(c.bytes.size(), '~');
    c.set(package, placeholder);
    const Result<Application> read =
        Application::read(with_text(write_bytes(package), placeholder, c.bytes));
    ASSERT_FALSE(read.has_value());
    EXPECT_TRUE(same_error(read.error(), c.expected));

    c.set(package, std::string(c.bytes));
    expect_refused(package, c.expected);
  }
}

TEST(WriterTest, RefusesKindsOutsideTheSchemaWithTheErrorItsReaderGives) {
  const Application package = rich_package();
  const Bytes bytes = write_bytes(package);
  const auto words = aligned(bytes);
  capnp::FlatArrayMessageReader message(words);
  const auto step = message.getRoot<wire::Application>().getProfileTiles()[0].getSteps()[0];
  const std::size_t step_data =
      offset_in(words, capnp::AnyStruct::Reader(step).getDataSection().begin());
  const std::size_t activity_data = offset_in(
      words, capnp::AnyStruct::Reader(step.getExchangeActivities()[1]).getDataSection().begin());

  struct Case {
    const char* field;
    std::uint16_t raw;
    std::size_t offset;
  };
  const Case cases[] = {
      {"step kind", 4, step_data + kStepKindByte},
      {"step kind", 0xffff, step_data + kStepKindByte},
      {"activity kind", 3, activity_data + kActivityKindByte},
      {"activity kind", 0x8000, activity_data + kActivityKindByte},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " " + std::to_string(c.raw));
    Bytes patched = bytes;
    store_u16(patched, c.offset, c.raw);
    const Result<Application> read = Application::read(patched);
    ASSERT_FALSE(read.has_value());
    EXPECT_TRUE(same_error(read.error(), SchemaEnumError{c.raw}));

    Application bad = package;
    if (std::string_view(c.field) == "step kind") {
      first_step(bad).kind = static_cast<StepKind>(c.raw);
    } else {
      first_step(bad).exchange_activities[1].kind = static_cast<ExchangeActivityKind>(c.raw);
    }
    expect_refused(bad, SchemaEnumError{c.raw});
  }
}

TEST(WriterTest, ReportRefusesWhatItsReaderRefuses) {
  const ProfileReport report = tests::four_kinds_report();
  Bytes bytes;
  ASSERT_TRUE(ok(report.write(bytes)));
  const auto words = aligned(bytes);
  capnp::FlatArrayMessageReader message(words);
  const auto step = message.getRoot<wire::Profile>().getTiles()[0].getSamples()[2].getStep();
  const std::size_t kind_at =
      offset_in(words, capnp::AnyStruct::Reader(step).getDataSection().begin()) + kStepKindByte;
  {
    SCOPED_TRACE("step kind 9");
    Bytes patched = bytes;
    store_u16(patched, kind_at, 9);
    const Result<ProfileReport> read = ProfileReport::read(patched);
    ASSERT_FALSE(read.has_value());
    EXPECT_TRUE(same_error(read.error(), SchemaEnumError{9}));

    ProfileReport bad = report;
    bad.tiles[0].samples[2].step.kind = static_cast<StepKind>(9);
    expect_refused(bad, SchemaEnumError{9});
  }
  {
    SCOPED_TRACE("kernel not UTF-8");
    ProfileReport bad = report;
    bad.tiles[0].samples[3].step.kernel = "kernel\xed\xa0\x80";
    expect_refused(bad, bad_utf8(6, 1));
  }
}

}  // namespace
}  // namespace zor_package
