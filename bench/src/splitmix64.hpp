// The benchmarks draw from the samples library's generator, so that their runs and the samples'
// are made alike.
#pragma once

#include "zor_samples/splitmix64.hpp"

namespace zor_bench {

using SplitMix64 = zor_package::samples::SplitMix64;

}  // namespace zor_bench
