// The superstep rule, written once for every reader of supersteps (the analysis, its grid, the
// traces): how a tile's samples split into supersteps, and which tile of a superstep is its
// straggler. The definitions are zor_package/supersteps.hpp's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "zor_package/error.hpp"
#include "zor_package/export.hpp"
#include "zor_package/profile.hpp"
#include "zor_package/report_view.hpp"
#include "zor_package/supersteps.hpp"

namespace zor_package {

// One superstep of a tile, as its Synchronization sample closes it.
struct ClosedSuperstep {
  std::uint64_t superstep = 0;
  std::uint64_t work = 0;  // the cycles of its samples other than the Synchronization sample
  std::uint32_t wait = 0;  // the cycles of the Synchronization sample
};

// Splits one tile's samples, taken in order, into its supersteps: superstep k holds the samples
// after the tile's (k-1)-th Synchronization sample (from its first sample when k = 0) up to and
// including its k-th. Samples after the last Synchronization sample are the tile's tail.
class SuperstepSplitter {
 public:
  // The superstep of the next sample: after the last sample, the number of Synchronization samples
  // taken, which is also the tail's number.
  [[nodiscard]] std::uint64_t superstep() const { return superstep_; }
  // The work of the current superstep so far: after the last sample, the tail's.
  [[nodiscard]] std::uint64_t work() const { return work_; }

  // Takes the next sample, of `kind` and `cycles` (its duration); returns the superstep it closes
  // when it is a Synchronization sample.
  std::optional<ClosedSuperstep> take(StepKind kind, std::uint32_t cycles) {
    if (kind != StepKind::Synchronization) {
      work_ += cycles;
      return std::nullopt;
    }
    ClosedSuperstep closed{.superstep = superstep_, .work = work_, .wait = cycles};
    ++superstep_;
    work_ = 0;
    return closed;
  }

 private:
  std::uint64_t superstep_ = 0;
  std::uint64_t work_ = 0;
};

// Whether a tile numbered `tile` with `work` in a superstep displaces the straggler found so far
// (`straggler_tile`, with `straggler_work`): the straggler has the most work, the lower tile number
// among equals; of two entries of one number, the earlier in the report stays.
[[nodiscard]] constexpr bool displaces_straggler(std::uint64_t work, std::uint32_t tile,
                                                 std::uint64_t straggler_work,
                                                 std::uint32_t straggler_tile) {
  return work > straggler_work || (work == straggler_work && tile < straggler_tile);
}

// The analysis, and the report entry of each superstep's straggler (by superstep number): for the
// readers that place a superstep on its straggler's samples.
struct LocatedSupersteps {
  SuperstepAnalysis analysis;
  std::vector<std::size_t> straggler_entries;
};

// Exported from a shared analysis library for the export library's traces.
[[nodiscard]] ZOR_PACKAGE_EXPORT Result<LocatedSupersteps> locate_supersteps(
    const ProfileReport& report, SuperstepParts parts);
[[nodiscard]] ZOR_PACKAGE_EXPORT Result<LocatedSupersteps> locate_supersteps(
    const ReportView& report, SuperstepParts parts);

}  // namespace zor_package
