// The internals of a report view, shared with the analyses that walk its samples in place.
#pragma once

#include <capnp/message.h>
#include <capnp/serialize.h>

#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <type_traits>
#include <vector>

#include "message.hpp"
#include "zor_package/report_view.hpp"
#include "zor_package/schema/profile.capnp.h"

namespace zor_package {

struct ReportView::State {
  // The message as opening parsed it; it owns the aligned copy of misaligned input.
  std::unique_ptr<message::Parsed> parsed;
  // The same words read again without a traversal limit: opening has walked the whole message
  // within the limit already, and the view reads its samples for as long as it lives.
  std::optional<capnp::FlatArrayMessageReader> reader;
  wire::Profile::Reader root;
  std::vector<wire::TileProfile::Reader> tiles;
  std::vector<capnp::List<wire::CycleSample>::Reader> samples;  // of each tile
  std::uint64_t sample_count = 0;
};

// The library's way into a view's internals, for the analyses that walk its samples in place.
struct ReportViewAccess {
  static const ReportView::State& state(const ReportView& view) { return *view.state_; }
};

// A reader of the message layer kept in a WireHandle: plain pointers and sizes, copied as bytes.
template <class Reader>
WireHandle handle_of(const Reader& reader) {
  static_assert(std::is_trivially_copyable_v<Reader>);
  static_assert(sizeof(Reader) <= sizeof(WireHandle::bytes));
  WireHandle handle;
  std::memcpy(handle.bytes.data(), &reader, sizeof(Reader));
  return handle;
}

template <class Reader>
Reader reader_of(const WireHandle& handle) {
  Reader reader;
  std::memcpy(static_cast<void*>(&reader), handle.bytes.data(), sizeof(Reader));
  return reader;
}

}  // namespace zor_package
