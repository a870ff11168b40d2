#include "profile_step.hpp"

#include <ostream>

#include "boundary.hpp"
#include "render.hpp"
#include "wire.hpp"
#include "zor_package/profile.hpp"
#include "zor_package/schema/profile.capnp.h"

namespace zor_package {
namespace {

constexpr std::uint16_t kLastStepKind = static_cast<std::uint16_t>(StepKind::Idle);
constexpr std::uint16_t kLastActivityKind =
    static_cast<std::uint16_t>(ExchangeActivityKind::PartnerBusy);

template <class Kind>
Result<Kind> kind_of(std::uint16_t value, std::uint16_t last) {
  if (value > last) {
    return std::unexpected(SchemaEnumError{value});
  }
  return static_cast<Kind>(value);
}

// The reader's checks of a step, in the reader's order: every text must be UTF-8, every kind one
// the schema defines, and each list is charged to the budget before its elements are looked at.
// Reading, checking a stored step in place and checking what the writer would store all walk
// this one sequence; the policy says what a field that passes leads to (a record field set, a
// charge, or nothing).
template <class Source, class Policy>
Result<void> walk_step(const Source& in, Policy& policy) {
  ZOR_TRY(policy.text(in.operation(), &ProfileStep::operation));
  ZOR_TRY(policy.step_kind(kind_of<StepKind>(in.kind(), kLastStepKind)));
  ZOR_TRY(policy.text(in.kernel(), &ProfileStep::kernel));

  const auto& metadata = in.metadata();
  ZOR_TRY(policy.template list<ProfileMetadata>(metadata.size(), &ProfileStep::metadata));
  for (const auto& entry : metadata) {
    ZOR_TRY(policy.metadata(Source::name(entry), Source::value(entry)));
  }

  const auto& activities = in.activities();
  ZOR_TRY(policy.template list<ProfileExchangeActivity>(activities.size(),
                                                        &ProfileStep::exchange_activities));
  for (const auto& activity : activities) {
    ZOR_TRY(policy.activity(activity, kind_of<ExchangeActivityKind>(Source::activity_kind(activity),
                                                                    kLastActivityKind)));
  }
  return {};
}

template <class T>
Result<void> discard(Result<T> result) {
  if (!result) {
    return std::unexpected(std::move(result.error()));
  }
  return {};
}

// Checks only: the walk builds nothing. With a budget, lists are charged as a read would charge
// them (a view that leaves its steps in the message); without one, nothing is charged (a step
// about to be written).
struct CheckPolicy {
  RecordBudget* budget = nullptr;

  template <class Field>
  Result<void> text(std::string_view stored, Field) {
    return check_encodable_text(stored);
  }
  Result<void> step_kind(Result<StepKind> kind) { return discard(std::move(kind)); }
  template <class Record, class Field>
  Result<void> list(std::size_t count, Field) {
    return budget == nullptr ? Result<void>() : budget->charge<Record>(count);
  }
  Result<void> metadata(std::string_view name, std::string_view value) {
    ZOR_TRY(check_encodable_text(name));
    return check_encodable_text(value);
  }
  template <class Activity>
  Result<void> activity(const Activity&, Result<ExchangeActivityKind> kind) {
    return discard(std::move(kind));
  }
};

// Reading: every field that passes is converted into `step`; lists are reserved in the budget.
struct ReadPolicy {
  RecordBudget& budget;
  ProfileStep& step;

  Result<void> text(std::string_view stored, std::string ProfileStep::*field) {
    ZOR_TRY_ASSIGN(step.*field, decode_utf8(stored));
    return {};
  }
  Result<void> step_kind(Result<StepKind> kind) {
    ZOR_TRY_ASSIGN(step.kind, std::move(kind));
    return {};
  }
  template <class Record>
  Result<void> list(std::size_t count, std::vector<Record> ProfileStep::*field) {
    return budget.reserve(step.*field, count);
  }
  Result<void> metadata(std::string_view name, std::string_view value) {
    ProfileMetadata& entry = step.metadata.emplace_back();
    ZOR_TRY_ASSIGN(entry.name, decode_utf8(name));
    ZOR_TRY_ASSIGN(entry.value, decode_utf8(value));
    return {};
  }
  Result<void> activity(wire::ExchangeActivity::Reader stored, Result<ExchangeActivityKind> kind) {
    ProfileExchangeActivity& activity =
        step.exchange_activities.emplace_back(StoredStep::activity(stored));
    ZOR_TRY_ASSIGN(activity.kind, std::move(kind));
    return {};
  }
};

}  // namespace

Result<void> check_encodable_text(std::string_view text) {
  if (auto valid = check_utf8(text); !valid) {
    return std::unexpected(valid.error());
  }
  return {};
}

Result<void> check_encodable(const ProfileStep& step) {
  CheckPolicy policy;
  return walk_step(ModelStep{step}, policy);
}

Result<ProfileStep> read_profile_step(wire::ProfileStep::Reader stored, RecordBudget& budget) {
  ProfileStep step;
  step.local_index = stored.getLocalIndex();
  step.phase = stored.getPhase();
  step.epoch = stored.getEpoch();
  ReadPolicy policy{budget, step};
  ZOR_TRY(walk_step(StoredStep{stored}, policy));
  step.exchange_event_cycles = stored.getExchangeEventCycles();
  return step;
}

Result<void> check_profile_step(wire::ProfileStep::Reader stored, RecordBudget& budget) {
  CheckPolicy policy{&budget};
  return walk_step(StoredStep{stored}, policy);
}

template <class WireBuilder>
void ProfileStep::write(WireBuilder output) const {
  write_step(ModelStep{*this}, output);
}

template <class WireReader>
Result<ProfileStep> ProfileStep::read(WireReader step) {
  // A step handed over by a caller is read without a budget: the caller's message limits apply.
  RecordBudget budget = RecordBudget::unlimited();
  return guarded([&] { return read_profile_step(step, budget); });
}

template void ProfileStep::write(wire::ProfileStep::Builder output) const;
template Result<ProfileStep> ProfileStep::read(wire::ProfileStep::Reader step);

std::ostream& operator<<(std::ostream& os, StepKind kind) {
  if (std::string_view name = name_of(kind); !name.empty()) {
    return os << name;
  }
  return os << "StepKind(" << static_cast<std::uint16_t>(kind) << ')';
}

std::ostream& operator<<(std::ostream& os, ExchangeActivityKind kind) {
  if (std::string_view name = name_of(kind); !name.empty()) {
    return os << name;
  }
  return os << "ExchangeActivityKind(" << static_cast<std::uint16_t>(kind) << ')';
}

std::ostream& operator<<(std::ostream& os, const ProfileExchangeActivity& activity) {
  render::Record(os, "ProfileExchangeActivity")
      .field("fanout", activity.fanout)
      .field("paired", activity.paired)
      .field("kind", activity.kind)
      .field("start_cycle", activity.start_cycle)
      .field("end_cycle", activity.end_cycle);
  return os;
}

std::ostream& operator<<(std::ostream& os, const ProfileMetadata& metadata) {
  render::Record(os, "ProfileMetadata").field("name", metadata.name).field("value", metadata.value);
  return os;
}

std::ostream& operator<<(std::ostream& os, const ProfileStep& step) {
  render::Record(os, "ProfileStep")
      .field("local_index", step.local_index)
      .field("phase", step.phase)
      .field("epoch", step.epoch)
      .field("operation", step.operation)
      .field("kind", step.kind)
      .field("kernel", step.kernel)
      .field("metadata", step.metadata)
      .field("exchange_activities", step.exchange_activities)
      .field("exchange_event_cycles", step.exchange_event_cycles);
  return os;
}

}  // namespace zor_package
