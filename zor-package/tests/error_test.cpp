/*
 * Tests how PackageError is built and read: payloads of the lower layers convert to it implicitly,
 * while a reason text becomes an error only through the named constructors invalid and argument.
 * Each kind returns its own payload from kind, reason, raw_value or utf8, and empty values from
 * the rest. is_invalid and is_argument match only their own kind with the exact text. The stream
 * operator renders the kind name with its payload, and message puts a prefix for the kind before
 * the reason.
 */
#include "zor_package/error.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <system_error>
#include <type_traits>

namespace zor_package {
namespace {

// Renders through the stream operator, the form used in the EXPECT failure messages of this file.
std::string rendered(const PackageError& error) {
  std::ostringstream out;
  out << error;
  return out.str();
}

// The payloads of the lower layers pass up by plain conversion; a reason text does not.
static_assert(std::is_convertible_v<CapnpError, PackageError>);
static_assert(std::is_convertible_v<Utf8Error, PackageError>);
static_assert(std::is_convertible_v<SchemaEnumError, PackageError>);
// A bare string cannot become an error, so every reason text must name its kind through invalid or
// argument.
static_assert(!std::is_constructible_v<PackageError, std::string>);
static_assert(!std::is_constructible_v<PackageError, const char*>);

// How a failing lower layer hands its error on: by returning the payload as the error.
Result<int> fails_with_enumerant(std::uint16_t value) {
  // Returning std::unexpected of the payload works because the payload converts into the
  // PackageError held by Result<int>, as asserted above.
  return std::unexpected(SchemaEnumError{value});
}

Result<int> fails_with_utf8(Utf8Error error) { return std::unexpected(error); }

Result<int> fails_with_capnp(std::string description) {
  return std::unexpected(CapnpError{std::move(description)});
}

// Matching a reason is exact: the same text with a trailing period, or an empty text, does not
// match.
TEST(PackageError, InvalidCarriesItsReason) {
  const PackageError error = PackageError::invalid("application has no tiles");
  EXPECT_EQ(error.kind(), ErrorKind::Invalid);
  EXPECT_EQ(error.reason(), "application has no tiles");
  EXPECT_TRUE(error.is_invalid("application has no tiles"));
  EXPECT_FALSE(error.is_invalid("application has no tiles."));
  EXPECT_FALSE(error.is_invalid(""));
  EXPECT_EQ(error.raw_value(), std::nullopt);
  EXPECT_EQ(error.utf8(), std::nullopt);
}

// A caller's malformed argument is its own kind, so that it is told apart from a broken file.
TEST(PackageError, ArgumentCarriesItsReason) {
  const PackageError error = PackageError::argument("malformed straggler count: 0 keeps no tile");
  EXPECT_EQ(error.kind(), ErrorKind::Argument);
  EXPECT_EQ(error.reason(), "malformed straggler count: 0 keeps no tile");
  EXPECT_TRUE(error.is_argument("malformed straggler count: 0 keeps no tile"));
  EXPECT_FALSE(error.is_invalid("malformed straggler count: 0 keeps no tile"));
  // is_argument also checks the kind, so an Invalid error with the same text does not match.
  EXPECT_FALSE(PackageError::invalid("x").is_argument("x"));
  // Existing kinds keep their numbers.
  EXPECT_EQ(static_cast<int>(ErrorKind::Invalid), 4);
  EXPECT_EQ(static_cast<int>(ErrorKind::Argument), 5);
}

TEST(PackageError, SchemaEnumKeepsTheRawValue) {
  // 0xffff is the largest 16-bit value, so this checks that the raw enumerant is kept without
  // truncation.
  auto result = fails_with_enumerant(0xffff);
  ASSERT_FALSE(result.has_value());
  const PackageError& error = result.error();
  EXPECT_EQ(error.kind(), ErrorKind::SchemaEnum);
  EXPECT_EQ(error.raw_value(), std::optional<std::uint16_t>{0xffff});
  // A SchemaEnum error has no reason text, so reason returns an empty string; is_invalid with an
  // empty string is still false because the kind differs.
  EXPECT_EQ(error.reason(), "");
  EXPECT_EQ(error.utf8(), std::nullopt);
  EXPECT_FALSE(error.is_invalid(""));
}

TEST(PackageError, Utf8KeepsThePosition) {
  // One error has a length and one has none; both must be returned exactly as given, so the
  // optional error_len survives the conversion.
  for (const Utf8Error position : {Utf8Error{.valid_up_to = 7, .error_len = 2},
                                   Utf8Error{.valid_up_to = 0, .error_len = std::nullopt}}) {
    auto result = fails_with_utf8(position);
    ASSERT_FALSE(result.has_value());
    const PackageError& error = result.error();
    EXPECT_EQ(error.kind(), ErrorKind::Utf8);
    EXPECT_EQ(error.utf8(), position);
    EXPECT_EQ(error.reason(), "");
    EXPECT_EQ(error.raw_value(), std::nullopt);
  }
}

TEST(PackageError, CapnpKeepsTheMessageLayersDescription) {
  auto result = fails_with_capnp("Message ends prematurely in first segment.");
  ASSERT_FALSE(result.has_value());
  const PackageError& error = result.error();
  EXPECT_EQ(error.kind(), ErrorKind::Capnp);
  // A Capnp error returns its description through reason, as an Io error returns the message of
  // its error code.
  EXPECT_EQ(error.reason(), "Message ends prematurely in first segment.");
  // A description that happens to read like a reason is still not an Invalid error.
  EXPECT_FALSE(error.is_invalid("Message ends prematurely in first segment."));
  EXPECT_EQ(error.raw_value(), std::nullopt);
  EXPECT_EQ(error.utf8(), std::nullopt);
}

TEST(PackageError, IoIsItsOwnKind) {
  // IoError converts implicitly, and its reason is the text of the error code's message.
  const PackageError error = IoError{std::make_error_code(std::errc::broken_pipe)};
  EXPECT_EQ(error.kind(), ErrorKind::Io);
  EXPECT_EQ(error.reason(), std::make_error_code(std::errc::broken_pipe).message());
  EXPECT_FALSE(error.is_invalid(error.reason()));
}

// Each case pairs an error with its exact rendering; quotes and backslashes inside a reason are
// escaped, so the payload reads as one quoted string.
TEST(PackageError, RendersAsKindAndPayload) {
  const struct {
    PackageError error;
    std::string expected;
  } cases[] = {
      {PackageError::invalid("application has no tiles"), R"(Invalid("application has no tiles"))"},
      {PackageError::invalid(""), R"(Invalid(""))"},
      {PackageError::invalid(R"(binding "x\y" is unknown)"),
       R"(Invalid("binding \"x\\y\" is unknown"))"},
      {SchemaEnumError{4}, "SchemaEnum(4)"},
      {SchemaEnumError{65535}, "SchemaEnum(65535)"},
      {CapnpError{"out-of-bounds pointer"}, R"(Capnp("out-of-bounds pointer"))"},
      {PackageError::argument("malformed kernel pattern \"(\": x"),
       R"(Argument("malformed kernel pattern \"(\": x"))"},
  };
  for (const auto& c : cases) {
    // SCOPED_TRACE adds the expected text to any failure, so it is clear which case failed.
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(rendered(c.error), c.expected);
  }
}

TEST(PackageError, Utf8RenderingShowsThePosition) {
  // Only parts of the Utf8 rendering are checked: its prefix and the presence of both numbers.
  const std::string complete = rendered(Utf8Error{.valid_up_to = 12, .error_len = 3});
  EXPECT_TRUE(complete.starts_with("Utf8(")) << complete;
  EXPECT_NE(complete.find("12"), std::string::npos) << complete;
  EXPECT_NE(complete.find('3'), std::string::npos) << complete;

  const std::string incomplete = rendered(Utf8Error{.valid_up_to = 5, .error_len = std::nullopt});
  EXPECT_TRUE(incomplete.starts_with("Utf8(")) << incomplete;
  EXPECT_NE(incomplete.find('5'), std::string::npos) << incomplete;
  // A missing error_len must render differently from a length of zero, so the two cases stay apart
  // in the output.
  EXPECT_NE(incomplete, rendered(Utf8Error{.valid_up_to = 5, .error_len = 0}));
}

// For an Invalid error, message puts the words invalid package before the reason.
TEST(PackageError, MessageOfAnInvalidPackageQuotesTheReason) {
  EXPECT_EQ(PackageError::invalid("application has no tiles").message(),
            "invalid package: application has no tiles");
}

// An Argument error is prefixed with invalid argument instead, keeping a caller's malformed
// argument apart from a broken file.
TEST(PackageError, MessageOfAnArgumentDoesNotBlameThePackage) {
  EXPECT_EQ(PackageError::argument("malformed time window: from 5 is not before to 1").message(),
            "invalid argument: malformed time window: from 5 is not before to 1");
}

}  // namespace
}  // namespace zor_package
