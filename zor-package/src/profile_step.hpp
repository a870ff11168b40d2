// A profile step in either of its two forms: as a reader finds it in a message and as the writer
// stores it from a record. Checking, reading, measuring and writing a step are each written once
// over both.
#pragma once

#include <cstdint>
#include <string_view>

#include "budget.hpp"
#include "wire.hpp"
#include "zor_package/profile.hpp"
#include "zor_package/schema/profile.capnp.h"

namespace zor_package {

// The step's fields as stored in a message. Kinds are given as their stored numbers, unchecked.
struct StoredStep {
  wire::ProfileStep::Reader step;

  [[nodiscard]] std::uint32_t local_index() const { return step.getLocalIndex(); }
  [[nodiscard]] std::uint32_t phase() const { return step.getPhase(); }
  [[nodiscard]] std::uint32_t epoch() const { return step.getEpoch(); }
  [[nodiscard]] std::string_view operation() const {
    return wire_support::view(step.getOperation());
  }
  [[nodiscard]] std::uint16_t kind() const { return static_cast<std::uint16_t>(step.getKind()); }
  [[nodiscard]] std::string_view kernel() const { return wire_support::view(step.getKernel()); }
  [[nodiscard]] auto metadata() const { return step.getMetadata(); }
  [[nodiscard]] auto activities() const { return step.getExchangeActivities(); }
  [[nodiscard]] std::uint32_t exchange_event_cycles() const {
    return step.getExchangeEventCycles();
  }

  static std::string_view name(wire::MetadataEntry::Reader entry) {
    return wire_support::view(entry.getName());
  }
  static std::string_view value(wire::MetadataEntry::Reader entry) {
    return wire_support::view(entry.getValue());
  }
  static std::uint16_t activity_kind(wire::ExchangeActivity::Reader activity) {
    return static_cast<std::uint16_t>(activity.getKind());
  }
  // The activity's fields, its kind the stored number whether the schema defines it or not.
  static ProfileExchangeActivity activity(wire::ExchangeActivity::Reader stored) {
    return {.fanout = stored.getFanout(),
            .paired = stored.getPaired(),
            .kind = static_cast<ExchangeActivityKind>(stored.getKind()),
            .start_cycle = stored.getStartCycle(),
            .end_cycle = stored.getEndCycle()};
  }
};

// The step's fields as the writer stores them from a record.
struct ModelStep {
  const ProfileStep& step;

  [[nodiscard]] std::uint32_t local_index() const { return step.local_index; }
  [[nodiscard]] std::uint32_t phase() const { return step.phase; }
  [[nodiscard]] std::uint32_t epoch() const { return step.epoch; }
  [[nodiscard]] std::string_view operation() const { return step.operation; }
  [[nodiscard]] std::uint16_t kind() const { return static_cast<std::uint16_t>(step.kind); }
  [[nodiscard]] std::string_view kernel() const { return step.kernel; }
  [[nodiscard]] const auto& metadata() const { return step.metadata; }
  [[nodiscard]] const auto& activities() const { return step.exchange_activities; }
  [[nodiscard]] std::uint32_t exchange_event_cycles() const { return step.exchange_event_cycles; }

  static std::string_view name(const ProfileMetadata& entry) { return entry.name; }
  static std::string_view value(const ProfileMetadata& entry) { return entry.value; }
  static std::uint16_t activity_kind(const ProfileExchangeActivity& activity) {
    return static_cast<std::uint16_t>(activity.kind);
  }
  static const ProfileExchangeActivity& activity(const ProfileExchangeActivity& activity) {
    return activity;
  }
};

// Fills `output` from a step of either form, setter for setter in one order, so that the message
// builder lays out the same bytes whichever form the step comes in (ProfileStep::write is this
// over a ModelStep). Texts and lists must be within the encoding's limits.
template <class Step>
void write_step(const Step& in, wire::ProfileStep::Builder output) {
  // Both forms keep a NUL after each text's last byte, as the message layer asks.
  const auto text = [](std::string_view value) {
    return capnp::Text::Reader(value.data(), value.size());
  };
  output.setLocalIndex(in.local_index());
  output.setPhase(in.phase());
  output.setEpoch(in.epoch());
  output.setOperation(text(in.operation()));
  output.setKind(static_cast<wire::StepKind>(in.kind()));
  output.setKernel(text(in.kernel()));
  output.setExchangeEventCycles(in.exchange_event_cycles());

  const auto& metadata = in.metadata();
  auto entries = output.initMetadata(static_cast<unsigned>(metadata.size()));
  unsigned i = 0;
  for (const auto& entry : metadata) {
    entries[i].setName(text(Step::name(entry)));
    entries[i].setValue(text(Step::value(entry)));
    ++i;
  }

  const auto& stored = in.activities();
  auto activities = output.initExchangeActivities(static_cast<unsigned>(stored.size()));
  i = 0;
  for (const auto& each : stored) {
    const ProfileExchangeActivity& activity = Step::activity(each);
    activities[i].setKind(static_cast<wire::ExchangeActivityKind>(activity.kind));
    activities[i].setStartCycle(activity.start_cycle);
    activities[i].setEndCycle(activity.end_cycle);
    activities[i].setFanout(activity.fanout);
    activities[i].setPaired(activity.paired);
    ++i;
  }
}

// ProfileStep::read, charging the step's lists to `budget`. Message-layer failures propagate as
// kj::Exception; the caller's message boundary turns them into `Capnp` errors.
[[nodiscard]] Result<ProfileStep> read_profile_step(wire::ProfileStep::Reader stored,
                                                    RecordBudget& budget);

// The checks and charges of read_profile_step, without building the step: a view that leaves its
// steps in the message fails exactly where a read would. Reading, this and check_encodable walk
// one sequence of checks (walk_step in profile_step.cpp), so their order cannot drift apart.
[[nodiscard]] Result<void> check_profile_step(wire::ProfileStep::Reader stored,
                                              RecordBudget& budget);

// Succeeds when the reader would accept `text` as stored: well-formed UTF-8, else its Utf8 error.
[[nodiscard]] Result<void> check_encodable_text(std::string_view text);

// Succeeds when the reader would accept the step as the writer stores it; otherwise the error the
// reader would give (Utf8 for a text, SchemaEnum for a kind outside the schema), in its order.
[[nodiscard]] Result<void> check_encodable(const ProfileStep& step);

}  // namespace zor_package
