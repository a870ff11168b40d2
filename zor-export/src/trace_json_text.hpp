// The JSON text that the JSON and speedscope trace writers share: quoted names made at compile
// time, microseconds written from whole nanoseconds, and the spliced output that hands the text on
// in pieces with the numbers its encoders left out written in.
#pragma once

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

// SSE2 is part of x86-64: with it the writer copies runs of characters that need no escaping 16
// bytes at a time.
#if defined(__SSE2__) && !defined(RAPIDJSON_SSE2)
#define RAPIDJSON_SSE2
#endif
#include <kj/io.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "cycles.hpp"
#include "trace_timeline.hpp"

namespace zor_package::trace {

namespace json {

constexpr unsigned kProcess = 1;
// The writer hands its bytes to the sink in pieces of about this size.
constexpr std::size_t kFlushSize = std::size_t{64} << 10;

// A text that needs no escaping, quoted at compile time, so that member names and fixed values
// are copied as they are instead of being scanned for characters to escape.
template <std::size_t N>
struct Quoted {
  consteval Quoted(const char (&text)[N]) {  // NOLINT: implicit, for template arguments
    quoted[0] = '"';
    for (std::size_t i = 0; i + 1 < N; ++i) {
      quoted[i + 1] = text[i];
    }
    quoted[N] = '"';
  }
  std::array<char, N + 1> quoted{};
};

// The library's names of a kind, each quoted once at compile time; a number the schema does not
// define gives the empty text.
template <std::size_t Chars, std::size_t N>
struct QuotedNames {
  std::array<char, Chars> chars{};
  std::array<std::size_t, N + 1> starts{};

  constexpr std::string_view operator[](std::size_t index) const {
    if (index >= N) {
      return "\"\"";
    }
    return {chars.data() + starts[index], starts[index + 1] - starts[index]};
  }
};

template <const auto& Names>
consteval std::size_t quoted_size() {
  std::size_t size = 0;
  for (std::string_view name : Names) {
    size += name.size() + 2;
  }
  return size;
}

template <const auto& Names>
consteval auto quote_all() {
  QuotedNames<quoted_size<Names>(), std::size(Names)> out;
  std::size_t at = 0;
  for (std::size_t i = 0; i < std::size(Names); ++i) {
    out.starts[i] = at;
    out.chars[at++] = '"';
    for (char c : Names[i]) {
      out.chars[at++] = c;
    }
    out.chars[at++] = '"';
  }
  out.starts[std::size(Names)] = at;
  return out;
}

// Whole nanoseconds as microseconds with three decimals, or none when they are 0, written at the
// end of `buffer`: exact, and in the order of the nanoseconds when read back as doubles.
inline std::string_view microseconds_text(std::uint64_t nanoseconds, std::array<char, 32>& buffer) {
  char* end = buffer.data() + buffer.size();
  char* begin = end;
  std::uint64_t fraction = nanoseconds % 1000;
  std::uint64_t whole = nanoseconds / 1000;
  if (fraction != 0) {
    for (int digit = 0; digit < 3; ++digit) {
      *--begin = static_cast<char>('0' + fraction % 10);
      fraction /= 10;
    }
    *--begin = '.';
  }
  do {
    *--begin = static_cast<char>('0' + whole % 10);
    whole /= 10;
  } while (whole != 0);
  return {begin, static_cast<std::size_t>(end - begin)};
}

// A document's text on its way to the sink, handed on in pieces of about kFlushSize bytes, with
// the numbers that encoders left out spliced in.
class SplicedOutput {
 public:
  explicit SplicedOutput(kj::OutputStream& output) : output_(output) {}

  void append(std::string_view text) { out_.append(text); }

  // Appends `text` with number(splice) written at each splice's `offset`, in order.
  template <class Splices, class Number>
  void append_spliced(std::string_view text, const Splices& splices, Number&& number) {
    std::size_t at = 0;
    for (const auto& splice : splices) {
      out_.append(text.substr(at, splice.offset - at));
      std::array<char, 24> digits{};
      auto [end, error] =
          std::to_chars(digits.data(), digits.data() + digits.size(), number(splice));
      out_.append(digits.data(), end);
      at = splice.offset;
    }
    out_.append(text.substr(at));
    if (out_.size() >= kFlushSize) {
      flush();
    }
  }

  void flush() {
    output_.write(out_.data(), out_.size());
    out_.clear();
  }

 private:
  kj::OutputStream& output_;
  std::string out_;  // text not yet handed to the sink
};

constexpr auto kQuotedStepKinds = quote_all<kStepKindNames>();
constexpr auto kQuotedActivityKinds = quote_all<kExchangeActivityKindNames>();
constexpr auto kQuotedSuperstepArguments = quote_all<kSuperstepArgumentNames>();

}  // namespace json

}  // namespace zor_package::trace
