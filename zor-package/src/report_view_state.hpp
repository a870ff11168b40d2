// The internals of a report view, shared with the analyses that walk its samples in place.
#pragma once

#include <capnp/message.h>
#include <capnp/serialize.h>

#include <cstring>
#include <limits>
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
  static void set_samples(TileProfileView& tile, const WireHandle& samples) {
    tile.samples_ = samples;
  }
};

// A tile's samples through a reader of their own. A reader counts every read in one counter
// (its traversal limit) that each read writes, so threads that walk tiles at once through the
// view's reader would fight over that counter's cache line; a reader of the checked words costs
// a segment table to set up.
class TileSamples {
 public:
  TileSamples(const ReportView& view, std::size_t tile)
      : reader_(ReportViewAccess::state(view).parsed->words(), unlimited_options()),
        samples_(
            reader_.getRoot<wire::Profile>().getTiles()[static_cast<unsigned>(tile)].getSamples()) {
  }
  TileSamples(const TileSamples&) = delete;
  TileSamples& operator=(const TileSamples&) = delete;

  [[nodiscard]] capnp::List<wire::CycleSample>::Reader list() const { return samples_; }

  // Reader options without a traversal limit, for words that opening has checked.
  static capnp::ReaderOptions unlimited_options() {
    capnp::ReaderOptions options = message::reader_options(0, 0);
    options.traversalLimitInWords = std::numeric_limits<std::uint64_t>::max();
    return options;
  }

 private:
  capnp::FlatArrayMessageReader reader_;
  capnp::List<wire::CycleSample>::Reader samples_;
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

// Tile `tile` of `view` with its samples read through `samples`, a reader of their own: every
// view taken from it is valid while `samples` is.
inline TileProfileView tile_over(const ReportView& view, std::size_t tile,
                                 const TileSamples& samples) {
  TileProfileView over = view.tile(tile);
  ReportViewAccess::set_samples(over, handle_of(samples.list()));
  return over;
}

}  // namespace zor_package
