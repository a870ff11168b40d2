// Generated reports of bulk-synchronous runs, for tests and benchmarks: every tile computes, then
// all tiles synchronise, then they exchange, superstep after superstep, with a planted straggler
// whose figures are known.
//
// Each tile's superstep k holds, in order: the exchange that followed superstep k - 1 (none for
// k = 0), `compute_samples` compute samples of kernels drawn from `kernels` names, now and then an
// idle sample, on the planted straggler one more compute sample of kernel kStragglerKernel
// lasting `straggle` cycles, and a Synchronization sample that lasts as long as the tile waits for
// the slowest tile, plus `latency`. The exchange after the last superstep is each tile's tail.
// A tile's work before the planted extra is `work` plus up to `noise` cycles, so that with
// straggle > noise the planted tile is the superstep's only straggler.
//
// Each tile's counter starts at an unrelated value; every other tile starts close enough to 2^32
// that its counter wraps during the run. The same options give the same report on every machine.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "zor_package/profile.hpp"

namespace zor_package::samples {

inline constexpr std::string_view kStragglerKernel = "straggle/late_compute";

struct BulkSynchronousOptions {
  std::uint32_t tiles = 16;
  std::uint32_t supersteps = 20;
  std::uint32_t kernels = 8;          // compute kernel names
  std::uint32_t operations = 4;       // operation names
  std::uint32_t compute_samples = 2;  // a tile and superstep
  std::uint32_t work = 4000;          // cycles of a tile and superstep, before noise
  std::uint32_t noise = 400;
  std::uint32_t straggle = 6000;  // extra cycles of the planted straggler; 0 plants none
  std::uint32_t latency = 100;
  std::uint64_t clock_hz = 1'500'000'000;
  std::uint64_t seed = 1;
  // For histories of many runs: every sample's cycles (and the latency) are multiplied by
  // `scale`, and those of compute kernel i ("compute/kernel_i") also by kernel_scales[i], 1 past
  // the end of the list; each product is rounded to the nearest cycle and held within 32 bits.
  // They change no random draw, so runs that differ only in them have the same shape. Factors
  // are positive; a factor that is not counts as 0.
  double scale = 1;
  std::vector<double> kernel_scales;
};

struct PlantedStraggler {
  std::uint64_t superstep = 0;
  std::uint32_t tile = 0;
  std::uint32_t extra_cycles = 0;

  bool operator==(const PlantedStraggler&) const = default;
};

struct BulkSynchronousRun {
  ProfileReport report;                   // tiles 0 to tiles - 1, in order
  std::vector<PlantedStraggler> planted;  // one a superstep when straggle > 0
  // What was generated, tile t's superstep k at [t * supersteps + k]: its work and its wait.
  std::vector<std::uint64_t> work;
  std::vector<std::uint64_t> wait;
  std::uint64_t tail_cycles = 0;  // over all tiles
};

[[nodiscard]] BulkSynchronousRun bulk_synchronous_run(const BulkSynchronousOptions& options);

}  // namespace zor_package::samples
