// Turning the cycle counters of a profiled run into a report.
#include <unordered_map>
#include <utility>

#include "boundary.hpp"
#include "encoding.hpp"
#include "little_endian.hpp"
#include "message.hpp"
#include "profile_step.hpp"
#include "reason.hpp"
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

// Step `index` of a plan as a sample holds it: a copy of the model's step, or the step read from
// the message of a view, which opening has already read once without fault.
ProfileStep plan_step(const TileProfilePlan& plan, std::size_t index) { return plan.steps[index]; }

ProfileStep plan_step(const PlanView& plan, std::size_t index) {
  RecordBudget unbounded = RecordBudget::unlimited();
  auto step = read_profile_step(plan.steps[static_cast<unsigned>(index)], unbounded);
  return std::move(step).value();
}

template <class Plan>
TileProfile pair_steps(const Plan& plan, std::span<const std::uint8_t> counters) {
  TileProfile tile{.physical_tile = plan.physical_tile, .samples = {}};
  const std::size_t steps = step_count(plan);
  tile.samples.reserve(steps);
  std::uint32_t start = load_u32_le(counters.data());
  for (std::size_t i = 0; i < steps; ++i) {
    const std::uint32_t end = load_u32_le(counters.data() + (i + 1) * kCounterBytes);
    tile.samples.push_back(
        CycleSample{.step = plan_step(plan, i), .start_cycle = start, .end_cycle = end});
    start = end;
  }
  return tile;
}

template <class Package>
Result<ProfileReport> build_report(const Package& app, std::span<const std::uint8_t> output,
                                   std::uint64_t clock_hz) {
  auto found = output_binding_of(app.outputs, kCyclesOutput);
  if (!found) {
    return std::unexpected(std::move(found.error()));
  }
  const auto slices = index_slices(*found->binding);

  ProfileReport report{.clock_hz = clock_hz, .tiles = {}};
  report.tiles.reserve(app.profile_tiles.size());
  for (const auto& plan : app.profile_tiles) {
    auto slice = slices.find(plan.physical_tile);
    if (slice == slices.end()) {
      return std::unexpected(
          reason::invalid("cycle profile has no slice for tile ", plan.physical_tile));
    }
    auto counters = counter_bytes(plan, *slice->second, found->base, output);
    if (!counters) {
      return std::unexpected(std::move(counters.error()));
    }
    report.tiles.push_back(pair_steps(plan, *counters));
  }
  return report;
}

// --- Straight to a sink ------------------------------------------------------------------------

// A plan with the counters of its tile in the run output.
struct CountedPlan {
  const PlanView* plan = nullptr;
  std::span<const std::uint8_t> counters;
};

// The checks of build_report, in its order, without building a sample.
Result<std::vector<CountedPlan>> count_plans(const ViewRecords& records,
                                             std::span<const std::uint8_t> output) {
  auto found = output_binding_of(records.outputs, kCyclesOutput);
  if (!found) {
    return std::unexpected(std::move(found.error()));
  }
  const auto slices = index_slices(*found->binding);
  std::vector<CountedPlan> counted;
  counted.reserve(records.profile_tiles.size());
  for (const PlanView& plan : records.profile_tiles) {
    auto slice = slices.find(plan.physical_tile);
    if (slice == slices.end()) {
      return std::unexpected(
          reason::invalid("cycle profile has no slice for tile ", plan.physical_tile));
    }
    auto counters = counter_bytes(plan, *slice->second, found->base, output);
    if (!counters) {
      return std::unexpected(std::move(counters.error()));
    }
    counted.push_back({&plan, *counters});
  }
  return counted;
}

using encoding::struct_size;
using wire_support::view;

constexpr std::uint32_t kReportSchemaVersion = 5;

// The words of the report as ProfileReport::write measures them, from the plans' steps in place.
Result<std::size_t> measure_report(std::span<const CountedPlan> plans) {
  encoding::EncodedSize size;
  size.add_struct({0, 1});  // the root pointer
  size.add_struct(struct_size<wire::Profile>());
  size.add_struct_list(plans.size(), struct_size<wire::TileProfile>());
  for (const CountedPlan& counted : plans) {
    size.add_struct_list(counted.plan->steps.size(), struct_size<wire::CycleSample>());
    for (auto step : counted.plan->steps) {
      size.add_struct(struct_size<wire::ProfileStep>());
      size.add_text(view(step.getOperation()));
      size.add_text(view(step.getKernel()));
      const auto metadata = step.getMetadata();
      size.add_struct_list(metadata.size(), struct_size<wire::MetadataEntry>());
      for (auto entry : metadata) {
        size.add_text(view(entry.getName()));
        size.add_text(view(entry.getValue()));
      }
      size.add_struct_list(step.getExchangeActivities().size(),
                           struct_size<wire::ExchangeActivity>());
    }
  }
  return size.words();
}

// ProfileStep::write of the step as a read would give it, setter for setter, so that the message
// builder lays out the same bytes. Opening the package has checked every text and kind already.
void copy_step(wire::ProfileStep::Reader from, wire::ProfileStep::Builder to) {
  to.setLocalIndex(from.getLocalIndex());
  to.setPhase(from.getPhase());
  to.setEpoch(from.getEpoch());
  to.setOperation(from.getOperation());
  to.setKind(from.getKind());
  to.setKernel(from.getKernel());
  to.setExchangeEventCycles(from.getExchangeEventCycles());
  const auto metadata = from.getMetadata();
  auto entries = to.initMetadata(metadata.size());
  for (unsigned i = 0; i < entries.size(); ++i) {
    entries[i].setName(metadata[i].getName());
    entries[i].setValue(metadata[i].getValue());
  }
  const auto stored = from.getExchangeActivities();
  auto activities = to.initExchangeActivities(stored.size());
  for (unsigned i = 0; i < activities.size(); ++i) {
    activities[i].setKind(stored[i].getKind());
    activities[i].setStartCycle(stored[i].getStartCycle());
    activities[i].setEndCycle(stored[i].getEndCycle());
    activities[i].setFanout(stored[i].getFanout());
    activities[i].setPaired(stored[i].getPaired());
  }
}

void build_counted(std::span<const CountedPlan> plans, std::uint64_t clock_hz,
                   capnp::MessageBuilder& message) {
  auto root = message.initRoot<wire::Profile>();
  root.setSchemaVersion(kReportSchemaVersion);
  root.setClockHz(clock_hz);
  auto tiles = root.initTiles(static_cast<unsigned>(plans.size()));
  for (unsigned i = 0; i < tiles.size(); ++i) {
    const CountedPlan& counted = plans[i];
    tiles[i].setPhysicalTile(counted.plan->physical_tile);
    const auto steps = counted.plan->steps;
    auto samples = tiles[i].initSamples(steps.size());
    std::uint32_t start = load_u32_le(counted.counters.data());
    for (unsigned j = 0; j < samples.size(); ++j) {
      const std::uint32_t end = load_u32_le(counted.counters.data() + (j + 1) * kCounterBytes);
      samples[j].setStartCycle(start);
      samples[j].setEndCycle(end);
      copy_step(steps[j], samples[j].initStep());
      start = end;
    }
  }
}

template <class Sink>
Result<void> write_counted(const ViewRecords& records, std::span<const std::uint8_t> output,
                           std::uint64_t clock_hz, Sink& sink) {
  std::vector<CountedPlan> plans;
  ZOR_TRY_ASSIGN(plans, count_plans(records, output));
  std::size_t words = 0;
  ZOR_TRY_ASSIGN(words, measure_report(plans));
  return message::write_message(sink, words, [&](capnp::MessageBuilder& message) {
    build_counted(plans, clock_hz, message);
  });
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
