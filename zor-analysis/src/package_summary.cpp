/*
 * Builds a size and profile summary of a package: segment counts and bytes per tile, the smallest,
 * median and largest tile by memory use, each input, output and weight binding with its extent,
 * the total host exchange page bytes, and profile step counts by kind. Both public entry points
 * run the same summarised inside guarded; the Application form reaches it through
 * through_written_view. summarised must build the memory map first, and its failure is returned
 * before any binding or profile data is read. The stream operators print these results as records,
 * leaving out the tile use figures and page bytes when they were not set.
 */
#include "zor_package/package_summary.hpp"

#include <algorithm>
#include <ostream>
#include <span>

#include "boundary.hpp"
#include "render.hpp"
#include "written_view.hpp"
#include "zor_package/analysis.hpp"
#include "zor_package/memory_map.hpp"

namespace zor_package {
namespace {

std::vector<BindingSummary> summarise(const PackageView& package, std::span<const Binding> bindings,
                                      bool outputs) {
  std::vector<BindingSummary> out;
  out.reserve(bindings.size());
  for (const Binding& binding : bindings) {
    // A package that was read has passed validation, so every extent is measurable.
    BindingSummary item{binding.name, binding.byte_len().value_or(0), std::nullopt};
    if (outputs) {
      // Names are unique in a valid package, so the lookup finds this very binding.
      if (auto found = package.output_binding(binding.name)) {
        item.base = found->base;
      }
    }
    out.push_back(std::move(item));
  }
  return out;
}

// The smallest, median and largest tile by memory use, from the memory map.
void summarise_use(const MemoryMap& map, PackageSummary& summary) {
  if (map.tiles.empty()) {
    return;
  }
  std::vector<TileUse> ascending;
  std::vector<std::uint32_t> used;
  ascending.reserve(map.tiles.size());
  used.reserve(map.tiles.size());
  for (const TileMemory& tile : map.tiles) {
    ascending.push_back({tile.physical_tile, tile.used});
    used.push_back(tile.used);
  }
  // Ties on bytes are broken by physical tile number, so equal-use tiles have a fixed order.
  std::ranges::sort(ascending, [](const TileUse& a, const TileUse& b) {
    return a.bytes != b.bytes ? a.bytes < b.bytes : a.physical_tile < b.physical_tile;
  });
  summary.smallest = ascending.front();
  // The largest is taken from the first index of the map's own by_use order, not from the end of
  // the sorted list.
  const TileMemory& fullest = map.tiles[map.by_use.front()];
  summary.largest = TileUse{fullest.physical_tile, fullest.used};
  // With 4 tiles, middle is 2 and tiles 1 and 2 of the ascending list are both named; with 3 tiles
  // only tile 1 is.
  const std::size_t middle = ascending.size() / 2;
  if (ascending.size() % 2 == 0) {
    summary.median.tiles.push_back(ascending[middle - 1].physical_tile);
  }
  summary.median.tiles.push_back(ascending[middle].physical_tile);
  // The median bytes come from the unsorted use values, not from the sorted tile list.
  summary.median.bytes = median_of(std::span(used));
}

Result<PackageSummary> summarised(const PackageView& package) {
  PackageSummary summary;
  summary.window_bytes = package.target().tile_memory().size();
  for (const TileView& tile : package.tiles()) {
    for (const SegmentView& segment : tile.segments) {
      summary.segment_memory_bytes += segment.memory_size;
      summary.segment_data_bytes += segment.data.size();
    }
    summary.segments += tile.segments.size();
  }
  auto map = memory_map(package);
  if (!map) {
    return std::unexpected(std::move(map.error()));
  }
  summarise_use(*map, summary);
  summary.inputs = summarise(package, package.inputs(), false);
  summary.outputs = summarise(package, package.outputs(), true);
  summary.weights = summarise(package, package.weights(), false);
  std::uint64_t page_bytes = 0;
  bool overflow = false;
  for (const HostPage& page : package.host_exchange().pages) {
    // Once an add overflows, the short circuit skips every later add, and page_bytes is left unset
    // rather than holding a wrapped total.
    overflow = overflow || __builtin_add_overflow(page_bytes, page.size, &page_bytes);
  }
  if (!overflow) {
    summary.page_bytes = page_bytes;
  }
  // Only the kinds are needed: reading them in place costs no more than opening did.
  for (std::size_t plan = 0; plan < package.profile_plan_count(); ++plan) {
    const std::size_t steps = package.profile_plan_steps(plan);
    summary.profile_steps += steps;
    for (std::size_t step = 0; step < steps; ++step) {
      // at checks the index, so a step kind outside steps_by_kind throws instead of writing past
      // the array.
      ++summary.steps_by_kind.at(static_cast<std::size_t>(package.profile_step_kind(plan, step)));
    }
  }
  return summary;
}

}  // namespace

Result<PackageSummary> summarise_package(const PackageView& package) {
  return guarded([&] { return summarised(package); });
}

Result<PackageSummary> summarise_package(const Application& package) {
  return guarded([&] { return through_written_view(package, summarised); });
}

std::ostream& operator<<(std::ostream& os, const TileUse& use) {
  render::Record(os, "TileUse").field("physical_tile", use.physical_tile).field("bytes", use.bytes);
  return os;
}

std::ostream& operator<<(std::ostream& os, const MedianUse& median) {
  render::Record(os, "MedianUse").field("tiles", median.tiles).field("bytes", median.bytes);
  return os;
}

std::ostream& operator<<(std::ostream& os, const BindingSummary& binding) {
  render::Record out(os, "BindingSummary");
  out.field("name", binding.name).field("extent", binding.extent);
  if (binding.base) {
    out.field("base", *binding.base);
  }
  return os;
}

std::ostream& operator<<(std::ostream& os, const PackageSummary& summary) {
  render::Record out(os, "PackageSummary");
  out.field("window_bytes", summary.window_bytes);
  // Both ends are set together by summarise_use, so checking the pair also covers the median.
  if (summary.smallest && summary.largest) {
    out.field("smallest", *summary.smallest)
        .field("median", summary.median)
        .field("largest", *summary.largest);
  }
  out.field("segments", summary.segments)
      .field("segment_memory_bytes", summary.segment_memory_bytes)
      .field("segment_data_bytes", summary.segment_data_bytes)
      .field("inputs", summary.inputs)
      .field("outputs", summary.outputs)
      .field("weights", summary.weights);
  if (summary.page_bytes) {
    out.field("page_bytes", *summary.page_bytes);
  }
  out.field("profile_steps", summary.profile_steps).field("steps_by_kind", summary.steps_by_kind);
  return os;
}

}  // namespace zor_package
