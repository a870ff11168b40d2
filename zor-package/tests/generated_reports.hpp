// Random cycle profile reports for the property tests: tiles that repeat or hold no samples,
// counters that wrap, names shared across tiles (short and past the short-string buffer), every
// step kind, metadata and exchange activities, and clocks known, unknown or different.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "zor_package/profile.hpp"

namespace zor_package::tests {

class ReportGenerator {
 public:
  explicit ReportGenerator(std::uint32_t seed) : random_(seed) {}

  ProfileReport report() {
    static constexpr std::uint64_t kClocks[] = {0, 1000, 1'500'000'000, 1'850'000'000};
    ProfileReport report{.clock_hz = kClocks[below(4)], .tiles = {}};
    const std::uint32_t tiles = below(6);
    for (std::uint32_t t = 0; t < tiles; ++t) {
      report.tiles.push_back(tile());
    }
    return report;
  }

 private:
  std::uint32_t below(std::uint32_t bound) {
    return std::uniform_int_distribution<std::uint32_t>(0, bound - 1)(random_);
  }

  std::uint32_t word() { return static_cast<std::uint32_t>(random_()); }

  std::string name(const char* prefix) {
    std::string text = prefix + std::to_string(below(5));
    if (below(2) == 0) {
      text += "_with_a_name_longer_than_any_short_string";
    }
    return text;
  }

  TileProfile tile() {
    TileProfile tile{.physical_tile = below(5), .samples = {}};  // numbers repeat
    const std::uint32_t samples = below(4) == 0 ? 0 : below(12);
    // Half the tiles start near the top of the counter, which then wraps within the tile.
    std::uint32_t cycle = below(2) == 0 ? word() : 0xffffffffU - below(500000);
    for (std::uint32_t s = 0; s < samples; ++s) {
      const std::uint32_t length = below(4) == 0 ? 0 : below(100000);
      tile.samples.push_back({.step = step(s), .start_cycle = cycle, .end_cycle = cycle + length});
      cycle += length + below(10);
    }
    return tile;
  }

  ProfileStep step(std::uint32_t index) {
    ProfileStep step{.local_index = index,
                     .phase = below(3),
                     .epoch = below(2),
                     .operation = name("op"),
                     .kind = static_cast<StepKind>(below(4)),
                     .kernel = name("kernel"),
                     .metadata = {},
                     .exchange_activities = {},
                     .exchange_event_cycles = below(50)};
    if (below(10) == 0) {
      step.metadata.push_back({.name = "reason", .value = name("layout")});
    }
    if (step.kind == StepKind::Exchange) {
      for (std::uint32_t a = below(3); a > 0; --a) {
        step.exchange_activities.push_back({.fanout = static_cast<std::uint16_t>(below(8)),
                                            .paired = below(2) == 1,
                                            .kind = static_cast<ExchangeActivityKind>(below(3)),
                                            .start_cycle = word(),
                                            .end_cycle = word()});
      }
    }
    return step;
  }

  std::mt19937 random_;
};

}  // namespace zor_package::tests
