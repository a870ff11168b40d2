// Reading one report with both readers, ProfileReport::read and ReportView::open, which must agree
// on every input: the same error, or a view whose samples equal the report read.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <span>

#include "result_text.hpp"
#include "zor_package/profile.hpp"
#include "zor_package/report_view.hpp"

namespace zor_package {

inline void expect_same_outcome(const Result<ProfileReport>& read, const Result<ReportView>& view) {
  if (!read || !view) {
    EXPECT_EQ(view ? "opened" : testing::PrintToString(view.error()),
              read ? "opened" : testing::PrintToString(read.error()));
    return;
  }
  EXPECT_EQ(render(view->to_report()), render(read));
}

// ProfileReport::read, checked against the view of the same input.
inline Result<ProfileReport> read_report_both(std::span<const std::uint8_t> input) {
  Result<ProfileReport> read = ProfileReport::read(input);
  expect_same_outcome(read, ReportView::open(input));
  return read;
}

}  // namespace zor_package
