// The walks of a report's samples that the library's analyses and writers take, one for each form
// of a report: `walk_of(report)` gives a ModelWalk of a report in memory and a TileReadersWalk of
// one read in place. Both have ReportWalk's interface (every field of each sample, or its counters
// alone), and two narrower visits for the analyses, which read only a sample's duration, kind and
// names: `for_each_fact` and `for_each_step`.
//
// A view's walk reads each tile's samples through a reader of their own (see TileSamples), so that
// threads walking tiles at once never share one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "report_view_state.hpp"
#include "wire.hpp"
#include "zor_package/profile.hpp"
#include "zor_package/report_view.hpp"
#include "zor_package/report_walk.hpp"

namespace zor_package {

// What the analyses read of a sample.
struct SampleFacts {
  std::uint32_t duration = 0;  // end - start modulo 2^32: a wrapped counter still counts
  StepKind kind = StepKind::Exchange;
  std::string_view kernel;  // into the report
  std::string_view operation;
};

// The walk of a report in memory.
class ModelWalk : public ReportWalk<ProfileReport> {
 public:
  using ReportWalk<ProfileReport>::ReportWalk;

  // Calls on_sample(facts) for every sample of the tile at `tile` (an index), in order.
  template <class OnSample>
  void for_each_fact(std::size_t tile, OnSample&& on_sample) const {
    for (const CycleSample& sample : report().tiles[tile].samples) {
      on_sample(SampleFacts{sample.end_cycle - sample.start_cycle, sample.step.kind,
                            sample.step.kernel, sample.step.operation});
    }
  }

  // Calls on_sample(duration, kind, kernel) for every sample of the tile, in order, where kernel()
  // gives the sample's kernel name: in a view a pointer to follow, so it is followed only for the
  // samples whose kernel counts. The operation is never read.
  template <class OnSample>
  void for_each_step(std::size_t tile, OnSample&& on_sample) const {
    for (const CycleSample& sample : report().tiles[tile].samples) {
      on_sample(sample.end_cycle - sample.start_cycle, sample.step.kind,
                [&] { return std::string_view(sample.step.kernel); });
    }
  }
};

// The walk of a report read in place.
class TileReadersWalk : public ReportWalk<ReportView> {
 public:
  using ReportWalk<ReportView>::ReportWalk;
  using ReportWalk<ReportView>::sample_count;

  // A tile's number and sample count from the readers the view keeps, without making a tile view.
  [[nodiscard]] std::uint32_t physical_tile(std::size_t tile) const {
    return ReportViewAccess::state(report()).tiles[tile].getPhysicalTile();
  }
  [[nodiscard]] std::size_t sample_count(std::size_t tile) const {
    return ReportViewAccess::state(report()).samples[tile].size();
  }

  template <class Visit>
  void for_each_sample(std::size_t tile, Visit&& visit) const {
    const TileSamples samples(report(), tile);
    for_each_sample_of(tile_over(report(), tile, samples), visit);
  }

  template <class Visit>
  void for_each_counter(std::size_t tile, Visit&& visit) const {
    const TileSamples samples(report(), tile);
    for_each_counter_of(tile_over(report(), tile, samples), visit);
  }

  // The same visits as ModelWalk's; the names are views into the report's bytes.
  template <class OnSample>
  void for_each_fact(std::size_t tile, OnSample&& on_sample) const {
    using wire_support::view;
    const TileSamples samples(report(), tile);
    for (auto sample : samples.list()) {
      const auto step = sample.getStep();
      on_sample(SampleFacts{sample.getEndCycle() - sample.getStartCycle(),
                            static_cast<StepKind>(step.getKind()), view(step.getKernel()),
                            view(step.getOperation())});
    }
  }

  template <class OnSample>
  void for_each_step(std::size_t tile, OnSample&& on_sample) const {
    const TileSamples samples(report(), tile);
    for (auto sample : samples.list()) {
      const auto step = sample.getStep();
      on_sample(sample.getEndCycle() - sample.getStartCycle(),
                static_cast<StepKind>(step.getKind()),
                [&] { return wire_support::view(step.getKernel()); });
    }
  }
};

[[nodiscard]] inline ModelWalk walk_of(const ProfileReport& report) { return ModelWalk(report); }
[[nodiscard]] inline TileReadersWalk walk_of(const ReportView& report) {
  return TileReadersWalk(report);
}

}  // namespace zor_package
