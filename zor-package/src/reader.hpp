// The package reader's pieces that the view shares, and the reader with the traversal slack as a
// parameter, so that tests can show that an honest package reads within exactly its own size.
#pragma once

#include <cstdint>
#include <span>

#include "budget.hpp"
#include "message.hpp"
#include "view_records.hpp"
#include "zor_package/model.hpp"

namespace zor_package {

[[nodiscard]] Result<Application> read_application(std::span<const std::uint8_t> input,
                                                   std::uint64_t slack_words);

// Every record of a parsed package as a view holds them, with the checks and the order of
// Application::read up to validation. Message-layer failures propagate as kj::Exception.
[[nodiscard]] Result<ViewRecords> read_view_records(message::Parsed& parsed, RecordBudget& budget);

// PackageView::open with the traversal slack as a parameter.
[[nodiscard]] Result<PackageView> open_view(std::span<const std::uint8_t> input,
                                            std::uint64_t slack_words);

}  // namespace zor_package
