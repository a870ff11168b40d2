/*
 * Adds up the words a message will take, limit by limit: each add_ call checks its value against
 * one encoding limit and then adds whole words, while a refused value adds nothing. Only the first
 * refusal is kept, and words() reports it in place of the total.
 */
#include "encoding.hpp"

#include "profile_step.hpp"
#include "reason.hpp"
#include "zor_package/schema/profile.capnp.h"

namespace zor_package::encoding {
namespace {

// Rounds up to whole words: 13 bytes take (13 + 7) / 8 = 2 words.
constexpr std::uint64_t words_for_bytes(std::uint64_t bytes) { return (bytes + 7) / 8; }

}  // namespace

void EncodedSize::add_struct_list(std::size_t count, StructSize element) {
  if (count > kMaxListElements) {
    refuse(reason::text("list of ", count, " elements exceeds the encoding limit of ",
                        kMaxListElements));
    return;
  }
  // With count at most 2^29 - 1 and an element of at most 2^17 - 2 words, the product cannot
  // overflow 64 bits.
  const std::uint64_t body = std::uint64_t{count} * element.words();
  if (body > kMaxListWords) {
    refuse(reason::text("list of ", body, " words exceeds the encoding limit of ", kMaxListWords));
    return;
  }
  // The 1 is the list's tag word.
  words_ += 1 + body;
}

void EncodedSize::add_text(std::string_view text) {
  if (text.size() > kMaxTextBytes) {
    refuse(reason::text("text of ", text.size(), " bytes exceeds the encoding limit of ",
                        kMaxTextBytes));
    return;
  }
  // The + 1 is the NUL: 7 characters fill 8 bytes, one word, while 8 characters need 9 bytes, two
  // words.
  words_ += words_for_bytes(std::uint64_t{text.size()} + 1);
}

void EncodedSize::add_data(const std::vector<std::uint8_t>& data) {
  if (data.size() > kMaxDataBytes) {
    refuse(reason::text("data of ", data.size(), " bytes exceeds the encoding limit of ",
                        kMaxDataBytes));
    return;
  }
  words_ += words_for_bytes(data.size());
}

void EncodedSize::add_u32_list(std::size_t count) {
  if (count > kMaxListElements) {
    refuse(reason::text("list of ", count, " elements exceeds the encoding limit of ",
                        kMaxListElements));
    return;
  }
  words_ += words_for_bytes(std::uint64_t{count} * 4);
}

void EncodedSize::refuse(std::string description) {
  if (!refused_) {
    refused_ = std::move(description);
  }
}

Result<std::size_t> EncodedSize::words() const {
  if (refused_) {
    return std::unexpected(PackageError(CapnpError{*refused_}));
  }
  return static_cast<std::size_t>(words_);
}

void add_profile_step(EncodedSize& size, const ProfileStep& step) {
  add_step(size, ModelStep{step});
}

}  // namespace zor_package::encoding
