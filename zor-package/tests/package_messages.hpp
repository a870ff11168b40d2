// Package messages built field by field with the generated builders, as another writer could
// have left them: the pieces that the reader, hostile-input and log tests share.
#pragma once

#include <capnp/message.h>
#include <capnp/serialize.h>

#include <string_view>

#include "zor_package/model.hpp"
#include "zor_package/schema/application.capnp.h"

namespace zor_package::tests {

// The message in the stream framing.
inline Bytes serialise(capnp::MessageBuilder& message) {
  const auto words = capnp::messageToFlatArray(message);
  const auto bytes = words.asBytes();
  return Bytes(bytes.begin(), bytes.end());
}

// The header the writer stores for the Zor21 target, naming `target` instead when given.
inline void set_package_header(wire::Application::Builder root, std::string_view target = "zor21") {
  root.setSchemaVersion(kPackageSchemaVersion);
  root.setTarget(capnp::Text::Reader(target.data(), target.size()));
  root.setTileMemoryBase(0x4c000);
  root.setTileMemorySize(0x9c000);
}

// A message whose root holds the header and nothing else.
inline Bytes header_only_package() {
  capnp::MallocMessageBuilder message;
  set_package_header(message.initRoot<wire::Application>());
  return serialise(message);
}

}  // namespace zor_package::tests
