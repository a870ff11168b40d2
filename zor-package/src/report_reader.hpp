// The report reader's checks, shared with the view that leaves the report in its message.
#pragma once

#include "budget.hpp"
#include "zor_package/profile.hpp"
#include "zor_package/schema/profile.capnp.h"

namespace zor_package {

// Every check and charge of ProfileReport::read of a parsed report, in its order, without
// building the records (ReportView::open). Message-layer failures propagate as kj::Exception.
[[nodiscard]] Result<void> check_report(wire::Profile::Reader root, RecordBudget& budget);

}  // namespace zor_package
