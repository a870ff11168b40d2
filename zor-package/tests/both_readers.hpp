// Reading one input with both readers, Application::read and PackageView::open, which must agree
// on every input: the same error, or a view whose records equal the package read.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <span>

#include "reader.hpp"
#include "result_text.hpp"
#include "zor_package/model.hpp"
#include "zor_package/view.hpp"

namespace zor_package {

inline bool lies_within(std::span<const std::uint8_t> part, std::span<const std::uint8_t> whole) {
  return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

// Expects the view to have the outcome of the read, and segment data that lies in `input` when
// the input is aligned for use in place.
inline void expect_same_outcome(const Result<Application>& read, const Result<PackageView>& view,
                                std::span<const std::uint8_t> input) {
  if (!read || !view) {
    EXPECT_EQ(view ? "opened" : testing::PrintToString(view.error()),
              read ? "opened" : testing::PrintToString(read.error()));
    return;
  }
  EXPECT_EQ(render(view->to_application()), render(read));
  const bool in_place = reinterpret_cast<std::uintptr_t>(input.data()) % 8 == 0;
  for (const TileView& tile : view->tiles()) {
    for (const SegmentView& segment : tile.segments) {
      if (!segment.data.empty()) {
        EXPECT_EQ(lies_within(segment.data, input), in_place);
      }
    }
  }
}

inline Result<Application> read_both(std::span<const std::uint8_t> input,
                                     std::uint64_t slack_words) {
  Result<Application> read = read_application(input, slack_words);
  expect_same_outcome(read, open_view(input, slack_words), input);
  return read;
}

// Application::read, checked against the view of the same input.
inline Result<Application> read_both(std::span<const std::uint8_t> input) {
  Result<Application> read = Application::read(input);
  expect_same_outcome(read, PackageView::open(input), input);
  return read;
}

}  // namespace zor_package
