// The summary of a package that `zorpkg info` shows beside its records: how full its tiles are
// (the least used, the median and the fullest, by the memory map), its segments, the extent of
// each binding and the base of each output, the bytes of its host pages and its profiling plan by
// step kind. It reads the records only, never segment data.
//
// Example:
//   auto summary = zor_package::summarise_package(file.view());
//   if (summary && summary->largest) {
//     std::cout << "fullest: tile " << summary->largest->physical_tile << '\n';
//   }
#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "zor_package/error.hpp"
#include "zor_package/export.hpp"
#include "zor_package/model.hpp"
#include "zor_package/profile.hpp"
#include "zor_package/view.hpp"

namespace ZOR_PACKAGE_EXPORT zor_package {

// A tile and the bytes of its window it uses: the union of its segments, binding slices and debug
// regions (as the memory map counts them).
struct TileUse {
  std::uint32_t physical_tile = 0;
  std::uint64_t bytes = 0;

  bool operator==(const TileUse&) const = default;
};

// The median of the tiles' use: the middle tile's, or the mean of the two middle tiles' (by use,
// then by number) of an even count.
struct MedianUse {
  std::vector<std::uint32_t> tiles;  // the middle tile, or the two middle ones
  double bytes = 0;

  bool operator==(const MedianUse&) const = default;
};

// A binding, in the order of its list, with what it spans.
struct BindingSummary {
  std::string name;
  std::uint64_t extent = 0;
  // Outputs only: where the output starts in a run's output buffer; none when the sum of the
  // extents before it exceeds 64 bits, and for inputs and weights.
  std::optional<std::uint64_t> base;

  bool operator==(const BindingSummary&) const = default;
};

struct PackageSummary {
  std::uint32_t window_bytes = 0;  // of a tile's memory window
  // None of a package without tiles. The smallest is the least used tile of the lowest number; the
  // largest the fullest tile of the memory map, the most used of the lowest number.
  std::optional<TileUse> smallest;
  MedianUse median;
  std::optional<TileUse> largest;
  std::uint64_t segments = 0;
  std::uint64_t segment_memory_bytes = 0;
  std::uint64_t segment_data_bytes = 0;
  std::vector<BindingSummary> inputs;
  std::vector<BindingSummary> outputs;
  std::vector<BindingSummary> weights;
  std::optional<std::uint64_t> page_bytes;  // of the host pages; none beyond 64 bits
  std::uint64_t profile_steps = 0;
  std::array<std::uint64_t, kStepKindCount> steps_by_kind{};  // indexed by StepKind

  bool operator==(const PackageSummary&) const = default;
};

// Fails only when memory runs out (an `Io` error).
[[nodiscard]] Result<PackageSummary> summarise_package(const PackageView& package);

// The summary of a package model: that of the package it writes, so that a model that is not
// valid fails with its first broken rule.
[[nodiscard]] Result<PackageSummary> summarise_package(const Application& package);

std::ostream& operator<<(std::ostream& os, const TileUse& use);
std::ostream& operator<<(std::ostream& os, const MedianUse& median);
std::ostream& operator<<(std::ostream& os, const BindingSummary& binding);
std::ostream& operator<<(std::ostream& os, const PackageSummary& summary);

}  // namespace zor_package
