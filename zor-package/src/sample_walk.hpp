// What the analyses read of a report's samples, alike from the model and from a view in place:
// tile by tile, each sample's duration, step kind, kernel and operation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "report_view_state.hpp"
#include "wire.hpp"
#include "zor_package/profile.hpp"
#include "zor_package/report_view.hpp"

namespace zor_package {

struct SampleFacts {
  std::uint32_t duration = 0;  // end - start modulo 2^32: a wrapped counter still counts
  StepKind kind = StepKind::Exchange;
  std::string_view kernel;  // into the report
  std::string_view operation;
};

[[nodiscard]] inline std::uint64_t sample_count(const ProfileReport& report) {
  std::uint64_t samples = 0;
  for (const TileProfile& tile : report.tiles) {
    samples += tile.samples.size();
  }
  return samples;
}

[[nodiscard]] inline std::uint64_t sample_count(const ReportView& report) {
  return report.sample_count();
}

[[nodiscard]] inline std::uint64_t clock_of(const ProfileReport& report) { return report.clock_hz; }
[[nodiscard]] inline std::uint64_t clock_of(const ReportView& report) { return report.clock_hz(); }

[[nodiscard]] inline std::size_t tile_count(const ProfileReport& report) {
  return report.tiles.size();
}
[[nodiscard]] inline std::size_t tile_count(const ReportView& report) {
  return report.tile_count();
}

[[nodiscard]] inline std::uint32_t physical_tile_of(const ProfileReport& report, std::size_t tile) {
  return report.tiles[tile].physical_tile;
}
[[nodiscard]] inline std::uint32_t physical_tile_of(const ReportView& report, std::size_t tile) {
  return ReportViewAccess::state(report).tiles[tile].getPhysicalTile();
}

[[nodiscard]] inline std::size_t samples_of(const ProfileReport& report, std::size_t tile) {
  return report.tiles[tile].samples.size();
}
[[nodiscard]] inline std::size_t samples_of(const ReportView& report, std::size_t tile) {
  return ReportViewAccess::state(report).samples[tile].size();
}

// Calls on_sample(duration, kind, kernel) for every sample of the tile at `tile` (an index), in
// order, where kernel() gives the sample's kernel name: in a view a pointer to follow, so it is
// followed only for the samples whose kernel counts. The operation is never read.
template <class OnSample>
void walk_steps(const ProfileReport& report, std::size_t tile, OnSample&& on_sample) {
  for (const CycleSample& sample : report.tiles[tile].samples) {
    on_sample(sample.end_cycle - sample.start_cycle, sample.step.kind,
              [&] { return std::string_view(sample.step.kernel); });
  }
}

template <class OnSample>
void walk_steps(const ReportView& report, std::size_t tile, OnSample&& on_sample) {
  const TileSamples samples(report, tile);
  for (auto sample : samples.list()) {
    const auto step = sample.getStep();
    on_sample(sample.getEndCycle() - sample.getStartCycle(), static_cast<StepKind>(step.getKind()),
              [&] { return wire_support::view(step.getKernel()); });
  }
}

// Calls on_sample(facts) for every sample of the tile at `tile` (an index), in order.
template <class OnSample>
void walk_tile(const ProfileReport& report, std::size_t tile, OnSample&& on_sample) {
  for (const CycleSample& sample : report.tiles[tile].samples) {
    on_sample(SampleFacts{sample.end_cycle - sample.start_cycle, sample.step.kind,
                          sample.step.kernel, sample.step.operation});
  }
}

// The same over the message in place: the names are views into the report's bytes.
template <class OnSample>
void walk_tile(const ReportView& report, std::size_t tile, OnSample&& on_sample) {
  using wire_support::view;
  const TileSamples samples(report, tile);
  for (auto sample : samples.list()) {
    const auto step = sample.getStep();
    on_sample(SampleFacts{sample.getEndCycle() - sample.getStartCycle(),
                          static_cast<StepKind>(step.getKind()), view(step.getKernel()),
                          view(step.getOperation())});
  }
}

}  // namespace zor_package
