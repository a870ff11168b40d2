// The reports of a profiled run of a whole processor, for measuring the analysis of millions of
// samples: 1,472 tiles x 2,000 samples (2.94 M), 96 kernel and 48 operation names of 20 to 40
// bytes (past the short-string buffer), a quarter of the steps exchanges with two activities, one
// step in ten with a metadata entry. Generated deterministically from one SplitMix64 stream.
#pragma once

#include <cstdint>

#include "zor_package/model.hpp"
#include "zor_package/profile.hpp"

namespace zor_bench {

inline constexpr std::uint32_t kWholeRunTiles = 1472;
inline constexpr std::uint32_t kWholeRunSamples = 2000;  // a tile
inline constexpr std::uint32_t kWholeRunKernels = 96;
inline constexpr std::uint32_t kWholeRunOperations = 48;
inline constexpr std::uint32_t kWholeRunSlowerKernels = 3;

// The whole-run report, encoded. With `slower`, the same run in which the first
// kWholeRunSlowerKernels kernels take a quarter more cycles everywhere, the samples after each of
// them starting that much later.
[[nodiscard]] zor_package::Bytes whole_run_report_bytes(bool slower);

}  // namespace zor_bench
