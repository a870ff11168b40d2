#include "file_kind.hpp"

#include <capnp/any.h>
#include <capnp/serialize.h>
#include <kj/exception.h>

#include <cstring>
#include <optional>
#include <string_view>

#include "zor_package/profile.hpp"
#include "zor_package/schema/application.capnp.h"
#include "zor_target/target.hpp"

namespace zorpkg {
namespace {

struct RootShape {
  std::size_t pointers = 0;
  bool names_target = false;  // the second pointer is a text naming a known target
};

// The shape of the message's root; none when the message layer cannot find it.
std::optional<RootShape> root_shape(std::span<const std::uint8_t> bytes) {
  std::size_t words = bytes.size() / sizeof(capnp::word);
  if (words == 0) {
    return std::nullopt;
  }
  kj::Array<capnp::word> aligned;
  kj::ArrayPtr<const capnp::word> message;
  if (reinterpret_cast<std::uintptr_t>(bytes.data()) % alignof(capnp::word) == 0) {
    message = {reinterpret_cast<const capnp::word*>(bytes.data()), words};
  } else {
    // Only the root is looked at, but the message layer wants whole aligned words.
    aligned = kj::heapArray<capnp::word>(words);
    std::memcpy(aligned.begin(), bytes.data(), words * sizeof(capnp::word));
    message = aligned.asPtr();
  }
  try {
    capnp::ReaderOptions options;
    options.traversalLimitInWords = words;
    capnp::FlatArrayMessageReader reader(message, options);
    RootShape shape;
    shape.pointers = reader.getRoot<capnp::AnyStruct>().getPointerSection().size();
    if (shape.pointers >= 2) {
      auto target = reader.getRoot<zor_package::wire::Application>().getTarget();
      shape.names_target =
          zor_target::Target::from_str(std::string_view(target.begin(), target.size())).has_value();
    }
    return shape;
  } catch (const kj::Exception&) {
    return std::nullopt;
  }
}

}  // namespace

bool looks_like_package(std::span<const std::uint8_t> bytes) {
  auto shape = root_shape(bytes);
  return shape && shape->names_target;
}

bool looks_like_report(std::span<const std::uint8_t> bytes) {
  auto shape = root_shape(bytes);
  return shape && shape->pointers <= 1 && zor_package::ProfileReport::read(bytes).has_value();
}

}  // namespace zorpkg
