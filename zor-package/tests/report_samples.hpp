// Pieces of hand-made profile reports that the library's and the tool's tests share: a sample
// from its kind, names and counters, and an exchange step's activities, two of them overlapping.
#pragma once

#include <cstdint>
#include <vector>

#include "zor_package/profile.hpp"

namespace zor_package::tests {

// A sample of a step with no more than its kind, kernel and operation, from `start` to `end`.
inline CycleSample cycle_sample(StepKind kind, const char* kernel, const char* operation,
                                std::uint32_t start, std::uint32_t end) {
  return {.step = {.operation = operation, .kind = kind, .kernel = kernel},
          .start_cycle = start,
          .end_cycle = end};
}

// Three activities of an exchange step: a send (5 to 20) and a receive (10 to 30) that overlap,
// then the partner busy (30 to 40).
inline std::vector<ProfileExchangeActivity> overlapping_activities() {
  return {
      {.fanout = 2,
       .paired = true,
       .kind = ExchangeActivityKind::Send,
       .start_cycle = 5,
       .end_cycle = 20},
      {.fanout = 2,
       .paired = true,
       .kind = ExchangeActivityKind::Receive,
       .start_cycle = 10,
       .end_cycle = 30},
      {.fanout = 1,
       .paired = false,
       .kind = ExchangeActivityKind::PartnerBusy,
       .start_cycle = 30,
       .end_cycle = 40},
  };
}

}  // namespace zor_package::tests
