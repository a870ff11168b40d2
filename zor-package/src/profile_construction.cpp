// Turning the cycle counters of a profiled run into a report.
#include <unordered_map>
#include <utility>

#include "boundary.hpp"
#include "little_endian.hpp"
#include "parallel.hpp"
#include "profile_step.hpp"
#include "reason.hpp"
#include "report_encoding.hpp"
#include "view_records.hpp"
#include "zor_package/model.hpp"
#include "zor_package/schema/profile.capnp.h"

namespace zor_package {
namespace {

constexpr std::string_view kCyclesOutput = "profile.cycles";
constexpr std::uint64_t kCounterBytes = 4;

// The slice of each tile; when several slices name a tile, the last one counts.
std::unordered_map<std::uint32_t, const RegionSlice*> index_slices(const Binding& binding) {
  std::unordered_map<std::uint32_t, const RegionSlice*> index;
  index.reserve(binding.slices.size());
  for (const RegionSlice& slice : binding.slices) {
    index.insert_or_assign(slice.tile, &slice);
  }
  return index;
}

// The bytes of a plan's counter values in `output`, after every check of size and range.
template <class Plan>
Result<std::span<const std::uint8_t>> counter_bytes(const Plan& plan, const RegionSlice& slice,
                                                    std::uint64_t binding_base,
                                                    std::span<const std::uint8_t> output) {
  std::uint64_t samples = 0;
  if (__builtin_add_overflow(std::uint64_t{step_count(plan)}, 1, &samples)) {
    return std::unexpected(PackageError::invalid("profile sample count overflow"));
  }
  std::uint64_t expected = 0;
  if (__builtin_mul_overflow(samples, kCounterBytes, &expected)) {
    return std::unexpected(PackageError::invalid("profile sample size overflow"));
  }
  if (slice.size != expected) {
    return std::unexpected(reason::invalid("cycle profile slice for tile ", plan.physical_tile,
                                           " has size ", slice.size, ", expected ", expected));
  }
  std::uint64_t start64 = 0;
  if (__builtin_add_overflow(binding_base, slice.file_offset, &start64) ||
      !std::in_range<std::size_t>(start64)) {
    return std::unexpected(PackageError::invalid("profile output offset overflow"));
  }
  if (!std::in_range<std::size_t>(slice.size)) {
    return std::unexpected(PackageError::invalid("profile output size exceeds usize"));
  }
  const auto start = static_cast<std::size_t>(start64);
  const auto size = static_cast<std::size_t>(slice.size);
  std::size_t end = 0;
  if (__builtin_add_overflow(start, size, &end)) {
    return std::unexpected(PackageError::invalid("profile output range overflow"));
  }
  if (end > output.size()) {
    return std::unexpected(PackageError::invalid("profile binding exceeds runtime output"));
  }
  return output.subspan(start, size);
}

// A plan with the counters of its tile in the run output: one value before each step and one
// after the last.
template <class Plan>
struct CountedPlan {
  const Plan* plan = nullptr;
  std::span<const std::uint8_t> counters;

  [[nodiscard]] std::uint32_t counter(std::size_t index) const {
    return load_u32_le(counters.data() + index * kCounterBytes);
  }
};

template <class Package>
using PlanOf = typename decltype(Package::profile_tiles)::value_type;

// Every plan of the package with its counters, after every check of the cycles output: the plans
// are checked in parallel, and the first failing plan in order gives the error.
template <class Package>
Result<std::vector<CountedPlan<PlanOf<Package>>>> count_plans(
    const Package& app, std::span<const std::uint8_t> output) {
  auto found = output_binding_of(app.outputs, kCyclesOutput);
  if (!found) {
    return std::unexpected(std::move(found.error()));
  }
  const auto slices = index_slices(*found->binding);
  const auto& plans = app.profile_tiles;
  return parallel::gather<CountedPlan<PlanOf<Package>>>(
      plans.size(), [&](std::size_t index) -> Result<CountedPlan<PlanOf<Package>>> {
        const auto& plan = plans[index];
        auto slice = slices.find(plan.physical_tile);
        if (slice == slices.end()) {
          return std::unexpected(
              reason::invalid("cycle profile has no slice for tile ", plan.physical_tile));
        }
        auto counters = counter_bytes(plan, *slice->second, found->base, output);
        if (!counters) {
          return std::unexpected(std::move(counters.error()));
        }
        return CountedPlan<PlanOf<Package>>{&plan, *counters};
      });
}

// Step `index` of a plan as a sample holds it: a copy of the model's step, or the step read from
// the message of a view, which opening has already read once without fault.
ProfileStep plan_step(const TileProfilePlan& plan, std::size_t index) { return plan.steps[index]; }

ProfileStep plan_step(const PlanView& plan, std::size_t index) {
  RecordBudget unbounded = RecordBudget::unlimited();
  auto step = read_profile_step(plan.steps[static_cast<unsigned>(index)], unbounded);
  return std::move(step).value();
}

// Each step paired with the counter values before and after it.
template <class Plan>
TileProfile pair_steps(const CountedPlan<Plan>& counted) {
  TileProfile tile{.physical_tile = counted.plan->physical_tile, .samples = {}};
  const std::size_t steps = step_count(*counted.plan);
  tile.samples.reserve(steps);
  for (std::size_t i = 0; i < steps; ++i) {
    tile.samples.push_back(CycleSample{.step = plan_step(*counted.plan, i),
                                       .start_cycle = counted.counter(i),
                                       .end_cycle = counted.counter(i + 1)});
  }
  return tile;
}

template <class Package>
Result<ProfileReport> build_report(const Package& app, std::span<const std::uint8_t> output,
                                   std::uint64_t clock_hz) {
  std::vector<CountedPlan<PlanOf<Package>>> counted;
  ZOR_TRY_ASSIGN(counted, count_plans(app, output));
  ProfileReport report{.clock_hz = clock_hz, .tiles = {}};
  report.tiles.resize(counted.size());
  parallel::for_each(counted.size(),
                     [&](std::size_t index) { report.tiles[index] = pair_steps(counted[index]); });
  return report;
}

// --- Straight to a sink ------------------------------------------------------------------------

// The plans of a view, their steps in the package's message, as the report encoder takes them:
// the samples that pair_steps would give, without building them. Opening the package has checked
// every text and kind of the steps already.
struct CountedTiles {
  std::span<const CountedPlan<PlanView>> plans;

  [[nodiscard]] std::size_t size() const { return plans.size(); }
  [[nodiscard]] std::uint32_t physical_tile(std::size_t tile) const {
    return plans[tile].plan->physical_tile;
  }
  [[nodiscard]] std::size_t sample_count(std::size_t tile) const {
    return step_count(*plans[tile].plan);
  }
  [[nodiscard]] encoding::EncodedSample<StoredStep> sample(std::size_t tile,
                                                           std::size_t index) const {
    const CountedPlan<PlanView>& counted = plans[tile];
    return {.start_cycle = counted.counter(index),
            .end_cycle = counted.counter(index + 1),
            .step = {counted.plan->steps[static_cast<unsigned>(index)]}};
  }
};

template <class Sink>
Result<void> write_counted(const ViewRecords& records, std::span<const std::uint8_t> output,
                           std::uint64_t clock_hz, Sink& sink) {
  std::vector<CountedPlan<PlanView>> plans;
  ZOR_TRY_ASSIGN(plans, count_plans(records, output));
  return encoding::write_report(CountedTiles{plans}, clock_hz, sink);
}

}  // namespace

Result<void> write_profile_report_of(const ViewRecords& records,
                                     std::span<const std::uint8_t> output, std::uint64_t clock_hz,
                                     std::vector<std::uint8_t>& sink) {
  return guarded([&] { return write_counted(records, output, clock_hz, sink); });
}

Result<void> write_profile_report_of(const ViewRecords& records,
                                     std::span<const std::uint8_t> output, std::uint64_t clock_hz,
                                     kj::OutputStream& sink) {
  return guarded([&] { return write_counted(records, output, clock_hz, sink); });
}

Result<ProfileReport> Application::profile_report(std::span<const std::uint8_t> output,
                                                  std::uint64_t clock_hz) const {
  return guarded([&] { return build_report(*this, output, clock_hz); });
}

Result<ProfileReport> profile_report_of(const ViewRecords& records,
                                        std::span<const std::uint8_t> output,
                                        std::uint64_t clock_hz) {
  return guarded([&] { return build_report(records, output, clock_hz); });
}

}  // namespace zor_package
