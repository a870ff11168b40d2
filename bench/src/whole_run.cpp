/*
 * Builds two synthetic profile reports and encodes them for the analysis benchmarks. The whole-run
 * report takes kernel names, operation names and then every tile's samples from one SplitMix64
 * stream, so calls with and without `slower` consume the same draws and differ only in stretched
 * sample lengths. The bulk-synchronous report comes from samples::bulk_synchronous_run with fixed
 * dimensions and seed, and its sample total is checked against kBulkSynchronousSamples. Both
 * reports end in encoded, which aborts the process if writing fails.
 */
#include "whole_run.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "splitmix64.hpp"
#include "workload.hpp"
#include "zor_samples/bulk_synchronous.hpp"

namespace zor_bench {
namespace {

using zor_package::CycleSample;
using zor_package::ExchangeActivityKind;
using zor_package::ProfileReport;
using zor_package::ProfileStep;
using zor_package::StepKind;

// Names of 20 to 40 bytes: a readable stem padded with a hexadecimal tail.
std::vector<std::string> names(SplitMix64& random, const char* stem, std::uint32_t count) {
  std::vector<std::string> list;
  for (std::uint32_t i = 0; i < count; ++i) {
    // The stem, index and slash keep names distinct whatever the padding; the tail then grows one
    // random hex digit at a time until it reaches the drawn length.
    std::string name = std::string(stem) + std::to_string(i) + "/";
    const std::uint32_t length = random.between(20, 40);
    while (name.size() < length) {
      name += "0123456789abcdef"[random.between(0, 15)];
    }
    list.push_back(std::move(name));
  }
  return list;
}

StepKind kind_of(SplitMix64& random) {
  // Rolls below 25 give Exchange, 25 to 84 Compute, 85 to 94 Synchronization and the rest Idle.
  const std::uint32_t roll = random.between(0, 99);
  if (roll < 25) {
    return StepKind::Exchange;
  }
  return roll < 85 ? StepKind::Compute : roll < 95 ? StepKind::Synchronization : StepKind::Idle;
}

ProfileStep step(SplitMix64& random, std::uint32_t index, const std::vector<std::string>& kernels,
                 const std::vector<std::string>& operations) {
  // A braced initializer list is evaluated left to right, so the operation, kind, kernel and
  // event-cycle draws happen in that order. Phases group 50 steps, so index 120 is in phase 2.
  ProfileStep step{.local_index = index,
                   .phase = index / 50,
                   .epoch = 0,
                   .operation = operations[random.between(0, kWholeRunOperations - 1)],
                   .kind = kind_of(random),
                   .kernel = kernels[random.between(0, kWholeRunKernels - 1)],
                   .metadata = {},
                   .exchange_activities = {},
                   .exchange_event_cycles = random.between(0, 200)};
  if (random.between(0, 9) == 0) {
    step.metadata.push_back({.name = "reason", .value = "LayoutRearrangement"});
  }
  if (step.kind == StepKind::Exchange) {
    // Both activities share one start cycle, and each ends after its own drawn length of 1 to 500
    // cycles.
    const std::uint32_t start = random.between(0, 1000);
    step.exchange_activities = {{.fanout = 1,
                                 .paired = true,
                                 .kind = ExchangeActivityKind::Send,
                                 .start_cycle = start,
                                 .end_cycle = start + random.between(1, 500)},
                                {.fanout = 2,
                                 .paired = false,
                                 .kind = ExchangeActivityKind::Receive,
                                 .start_cycle = start,
                                 .end_cycle = start + random.between(1, 500)}};
  }
  return step;
}

bool is_slower(const std::string& kernel, const std::vector<std::string>& kernels) {
  for (std::uint32_t k = 0; k < kWholeRunSlowerKernels; ++k) {
    if (kernel == kernels[k]) {
      return true;
    }
  }
  return false;
}

zor_package::Bytes encoded(const ProfileReport& report, const char* what) {
  zor_package::Bytes bytes;
  if (auto written = report.write(bytes); !written) {
    std::fprintf(stderr, "%s report: %s\n", what, written.error().message().c_str());
    std::abort();
  }
  return bytes;
}

}  // namespace

zor_package::Bytes whole_run_report_bytes(bool slower) {
  SplitMix64 random(kSeed + 19);
  const std::vector<std::string> kernels = names(random, "kernel.", kWholeRunKernels);
  const std::vector<std::string> operations = names(random, "op.", kWholeRunOperations);
  ProfileReport report{.clock_hz = kClockHz, .tiles = {}};
  report.tiles.reserve(kWholeRunTiles);
  for (std::uint32_t tile = 0; tile < kWholeRunTiles; ++tile) {
    auto& samples = report.tiles.emplace_back().samples;
    report.tiles.back().physical_tile = tile;
    samples.reserve(kWholeRunSamples);
    // Each tile starts at its own random cycle, and its samples run back to back: each one starts
    // where the previous one ended.
    std::uint32_t cycle = random.between(0, 0x7fffffff);
    for (std::uint32_t index = 0; index < kWholeRunSamples; ++index) {
      ProfileStep planned = step(random, index, kernels, operations);
      // The length is drawn before the slower check, and is_slower draws nothing, so both variants
      // stay on the same stream. The stretch of length / 4 + 1 turns 100 cycles into 126 and 3
      // into 4, and every later sample on the tile starts that much later.
      std::uint32_t length = random.between(1, 10000);
      if (slower && is_slower(planned.kernel, kernels)) {
        length += length / 4 + 1;
      }
      samples.push_back(CycleSample{
          .step = std::move(planned), .start_cycle = cycle, .end_cycle = cycle + length});
      cycle += length;
    }
  }
  return encoded(report, "whole-run");
}

zor_package::Bytes bulk_synchronous_report_bytes(bool next) {
  // With `next` the straggle is 6000 * 3 / 2 = 9000 cycles, and the seed and all other parameters
  // are unchanged.
  const zor_package::samples::BulkSynchronousRun run = zor_package::samples::bulk_synchronous_run(
      {.tiles = kWholeRunTiles,
       .supersteps = kBulkSynchronousSupersteps,
       .kernels = kBulkSynchronousKernels,
       .operations = kWholeRunOperations,
       .compute_samples = 3,
       .straggle = next ? kBulkSynchronousStraggle * 3 / 2 : kBulkSynchronousStraggle,
       .clock_hz = kClockHz,
       .seed = kSeed + 23});
  std::uint64_t samples = 0;
  for (const zor_package::TileProfile& tile : run.report.tiles) {
    samples += tile.samples.size();
  }
  // Both variants must reach the same constant total; a mismatch aborts with both counts.
  if (samples != kBulkSynchronousSamples) {
    std::fprintf(stderr, "bulk-synchronous report: %llu samples, not %llu\n",
                 static_cast<unsigned long long>(samples),
                 static_cast<unsigned long long>(kBulkSynchronousSamples));
    std::abort();
  }
  return encoded(run.report, "bulk-synchronous");
}

}  // namespace zor_bench
