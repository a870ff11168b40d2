/*
 * Builds the shared time line of a report's trace. The constructor keeps pointers to the report's
 * tiles sorted by physical tile and picks a digit width for row names. Each tile with samples gets
 * an origin measured from the first such tile's first start cycle, and epoch_ is the smallest
 * origin. row_name and lane_name then name the tile and lane tracks.
 */
#include "trace_timeline.hpp"

#include <limits>
#include <optional>

namespace zorpkg {

using namespace zor_package;

TraceTimeline::TraceTimeline(const ProfileReport& report, std::uint64_t clock_hz)
    : clock_hz_(clock_hz) {
  tiles_.reserve(report.tiles.size());
  for (const TileProfile& tile : report.tiles) {
    // These are pointers into report.tiles, so the report must outlive the timeline.
    tiles_.push_back(&tile);
  }
  std::ranges::stable_sort(tiles_, {}, &TileProfile::physical_tile);
  std::uint32_t highest = tiles_.empty() ? 0 : tiles_.back()->physical_tile;
  // The width is at least 4: a highest tile of 7 gives "tile 0007", and a highest tile of 12345
  // gives width 5.
  number_width_ = std::max<std::size_t>(4, std::to_string(highest).size());

  std::optional<std::uint32_t> reference;
  origins_.assign(tiles_.size(), 0);
  // epoch_ stays at the int64 maximum when no tile has samples.
  epoch_ = std::numeric_limits<std::int64_t>::max();
  for (std::size_t i = 0; i < tiles_.size(); ++i) {
    if (tiles_[i]->samples.empty()) {
      continue;
    }
    std::uint32_t first = tiles_[i]->samples.front().start_cycle;
    if (!reference) {
      reference = first;
    }
    origins_[i] = nearest_distance(*reference, first);
    epoch_ = std::min(epoch_, origins_[i]);
  }
}

std::string TraceTimeline::row_name(std::uint32_t physical_tile) const {
  std::string digits = std::to_string(physical_tile);
  if (digits.size() < number_width_) {
    digits.insert(0, number_width_ - digits.size(), '0');
  }
  return "tile " + digits;
}

std::string ActivityLanes::lane_name(const std::string& tile_row, std::size_t lane) {
  std::string name = tile_row + " exchange";
  // Lane 0 is "tile 0042 exchange" and lane 1 is "tile 0042 exchange 2".
  if (lane > 0) {
    // Not `" " + std::to_string(...)`: GCC 12 at -O3 reports a false -Wrestrict overlap.
    name += ' ';
    name += std::to_string(lane + 1);
  }
  return name;
}

}  // namespace zorpkg
