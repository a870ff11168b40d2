// Reading a profile step within a budget for the records of the whole message.
#pragma once

#include "budget.hpp"
#include "zor_package/profile.hpp"
#include "zor_package/schema/profile.capnp.h"

namespace zor_package {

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
