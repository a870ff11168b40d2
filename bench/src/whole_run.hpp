// The reports of a profiled run of a whole processor, for measuring the analysis of millions of
// samples: 1,472 tiles x 2,000 samples (2.94 M), 96 kernel and 48 operation names of 20 to 40
// bytes (past the short-string buffer), a quarter of the steps exchanges with two activities, one
// step in ten with a metadata entry. Generated deterministically from one SplitMix64 stream.
//
// And the reports of a bulk-synchronous run, for measuring the superstep analysis: 1,472 tiles x
// 400 supersteps from samples::bulk_synchronous_run, each tile's superstep its exchange, three
// compute samples of 96 kernels, in one superstep in four an idle sample, and its
// Synchronization sample: 5.25 samples a tile and superstep, 3.09 M in all.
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

inline constexpr std::uint32_t kBulkSynchronousSupersteps = 400;
inline constexpr std::uint32_t kBulkSynchronousKernels = 96;
inline constexpr std::uint32_t kBulkSynchronousStraggle = 6000;  // cycles; the next run's is 9000
// Samples in each of the two reports (the generator's draws fix it; writing checks it).
inline constexpr std::uint64_t kBulkSynchronousSamples = 3'091'686;

// The bulk-synchronous report, encoded. With `next`, the same run (the same samples, kernels and
// stragglers) in which each superstep's planted straggler straggles half as long again.
[[nodiscard]] zor_package::Bytes bulk_synchronous_report_bytes(bool next);

}  // namespace zor_bench
