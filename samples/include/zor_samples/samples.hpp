// The sample packages: small valid packages for trying the tools and for starting tests from.
#pragma once

#include "zor_package/model.hpp"

namespace zor_package::samples {

// A fresh copy of the sample package on every call: target Zor21, one tile 0 whose one segment
// holds 01 02 03 04 at 0x4c000 with memory size 8 and flags 5. It passes validation.
[[nodiscard]] Application sample();

// The profiled sample and the output buffer of one profiled run of it.
struct ProfiledSample {
  Application package;
  Bytes run_output;
};

// The sample on four tiles (0 to 3), each planned with the same six steps of every kind (with
// metadata, exchange activities and exchange event cycles on some), and its run: every tile's
// counter starts just below 2^32 and wraps during the run, later tiles take a little longer. The
// counter values are the output "profile.cycles", one slice of seven values per tile.
[[nodiscard]] ProfiledSample profiled_sample();

}  // namespace zor_package::samples
