// Rebuilding the memory image of one tile from its segments, for a package model and for a view.
#include <algorithm>
#include <cstring>

#include "boundary.hpp"
#include "reason.hpp"
#include "view_records.hpp"
#include "zor_package/log.hpp"
#include "zor_package/model.hpp"
#include "zor_package/view.hpp"

namespace zor_package {
namespace {

// A linear search: when tile numbers repeat, the first match wins, and nullptr means the tile is
// absent.
template <class Tile>
const Tile* find_tile(const std::vector<Tile>& tiles, std::uint32_t physical_tile) {
  auto found = std::find_if(tiles.begin(), tiles.end(),
                            [&](const Tile& tile) { return tile.physical_tile == physical_tile; });
  return found == tiles.end() ? nullptr : &*found;
}

// The image length: the highest segment end above the load base. Validation keeps every end
// within 32 bits; a package that skipped it is refused instead of wrapping.
template <class Segment>
Result<std::uint32_t> image_length(const std::vector<Segment>& segments, std::uint32_t load_base) {
  // Segment ends are added in 32 bits with an overflow check. For example, load_base 0x1000 with
  // segments [0x1000, +0x200) and [0x1400, +0x100) ends at 0x1200 and 0x1500, so the length is
  // 0x500. load_base is the lowest address, so end - load_base never goes below zero.
  std::uint32_t length = 0;
  for (const Segment& segment : segments) {
    std::uint32_t end = 0;
    if (__builtin_add_overflow(segment.address, segment.memory_size, &end)) {
      return std::unexpected(PackageError::invalid("segment address overflow"));
    }
    if (segment.data.size() > segment.memory_size) {
      return std::unexpected(PackageError::invalid("segment data exceeds tile image"));
    }
    length = std::max(length, end - load_base);
  }
  return length;
}

// tile points into the caller's vector and is valid only while that vector is unchanged.
template <class Tile>
struct Placement {
  const Tile* tile = nullptr;
  TileImageExtent extent;
};

template <class Tile>
Result<Placement<Tile>> place_image(const std::vector<Tile>& tiles, std::uint32_t physical_tile) {
  // Refuses an unknown tile and a tile with no segments, so min_element below always has an
  // element.
  const Tile* tile = find_tile(tiles, physical_tile);
  if (tile == nullptr) {
    return std::unexpected(reason::invalid("unknown tile ", physical_tile));
  }
  if (tile->segments.empty()) {
    return std::unexpected(PackageError::invalid("tile has no loadable segments"));
  }
  const auto lowest =
      std::min_element(tile->segments.begin(), tile->segments.end(),
                       [](const auto& a, const auto& b) { return a.address < b.address; });
  const std::uint32_t load_base = lowest->address;
  auto length = image_length(tile->segments, load_base);
  if (!length) {
    return std::unexpected(std::move(length.error()));
  }
  return Placement<Tile>{.tile = tile, .extent = {.load_base = load_base, .size = *length}};
}

void log_reconstruction(std::uint32_t physical_tile, TileImageExtent extent) {
  // The hex base string is built only when logging is on.
  if (log::enabled()) {
    const std::string base = reason::text("0x", reason::Hex{extent.load_base});
    log::emit(log::Level::Trace, "reconstructing tile image",
              {{"physical_tile", std::uint64_t{physical_tile}},
               {"load_base", base},
               {"image_bytes", std::uint64_t{extent.size}}});
  }
}

template <class Segment>
bool in_address_order(const std::vector<Segment>& segments) {
  // The order is not strict: equal addresses still count as ordered.
  return std::is_sorted(segments.begin(), segments.end(),
                        [](const auto& a, const auto& b) { return a.address < b.address; });
}

// Each segment's data at its place and zeros everywhere else, in image.first(extent.size). When
// the segments come in address order, only the bytes between their data are cleared, so that
// every byte of the image is written once.
template <class Tile>
void fill_image(const Tile& tile, TileImageExtent extent, std::span<std::uint8_t> image,
                bool zeroed) {
  // Unordered segments get the whole extent cleared up front, since gaps cannot be tracked. For
  // example, with size 0x500 and ordered segments at offset 0 (0x100 bytes of data) and 0x400
  // (0x80 bytes), only 0x100..0x400 and 0x480..0x500 are cleared.
  const bool ordered = in_address_order(tile.segments);
  if (!zeroed && !ordered) {
    std::memset(image.data(), 0, extent.size);
  }
  std::size_t cleared_up_to = 0;
  for (const auto& segment : tile.segments) {
    // The offset is never below zero because load_base is the lowest segment address. Writes stay
    // inside the extent because image_length refused any data longer than its memory_size.
    const std::size_t offset = segment.address - extent.load_base;
    if (!zeroed && ordered && offset > cleared_up_to) {
      std::memset(image.data() + cleared_up_to, 0, offset - cleared_up_to);
    }
    if (!segment.data.empty()) {
      std::memcpy(image.data() + offset, segment.data.data(), segment.data.size());
    }
    // max keeps the cleared mark from moving back when segments overlap.
    cleared_up_to = std::max(cleared_up_to, offset + segment.data.size());
  }
  if (!zeroed && ordered && extent.size > cleared_up_to) {
    std::memset(image.data() + cleared_up_to, 0, extent.size - cleared_up_to);
  }
}

template <class Tile>
Result<Bytes> build_image(const std::vector<Tile>& tiles, std::uint32_t physical_tile) {
  auto placed = place_image(tiles, physical_tile);
  if (!placed) {
    return std::unexpected(std::move(placed.error()));
  }
  Bytes image(placed->extent.size);
  log_reconstruction(physical_tile, placed->extent);
  // zeroed is true for the buffer just sized here, so fill_image writes only the segment data.
  fill_image(*placed->tile, placed->extent, image, /*zeroed=*/true);
  return image;
}

}  // namespace

Result<Bytes> Application::tile_image(std::uint32_t physical_tile) const {
  return guarded([&] { return build_image(tiles, physical_tile); });
}

Result<Bytes> tile_image_of(const std::vector<TileView>& tiles, std::uint32_t physical_tile) {
  return guarded([&] { return build_image(tiles, physical_tile); });
}

// Gives the extent alone, so a caller can size a buffer before calling write_tile_image_of.
Result<TileImageExtent> tile_image_extent_of(const std::vector<TileView>& tiles,
                                             std::uint32_t physical_tile) {
  return guarded([&]() -> Result<TileImageExtent> {
    auto placed = place_image(tiles, physical_tile);
    if (!placed) {
      return std::unexpected(std::move(placed.error()));
    }
    return placed->extent;
  });
}

// The caller's buffer may be larger than the image. Only its first extent.size bytes are written,
// and they are cleared here because the buffer is not assumed to be zero.
Result<TileImageExtent> write_tile_image_of(const std::vector<TileView>& tiles,
                                            std::uint32_t physical_tile,
                                            std::span<std::uint8_t> image) {
  return guarded([&]() -> Result<TileImageExtent> {
    auto placed = place_image(tiles, physical_tile);
    if (!placed) {
      return std::unexpected(std::move(placed.error()));
    }
    if (image.size() < placed->extent.size) {
      return std::unexpected(reason::invalid("tile image buffer holds ", image.size(),
                                             " bytes, the image needs ", placed->extent.size));
    }
    log_reconstruction(physical_tile, placed->extent);
    fill_image(*placed->tile, placed->extent, image, /*zeroed=*/false);
    return placed->extent;
  });
}

}  // namespace zor_package
