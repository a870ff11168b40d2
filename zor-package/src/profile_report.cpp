// The profile report file: one message whose root is a Profile.
#include <ostream>

#include "boundary.hpp"
#include "budget.hpp"
#include "item_reading.hpp"
#include "message.hpp"
#include "profile_step.hpp"
#include "reason.hpp"
#include "render.hpp"
#include "report_encoding.hpp"
#include "report_reader.hpp"
#include "zor_package/profile.hpp"
#include "zor_package/schema/profile.capnp.h"

namespace zor_package {
namespace {

// The report's records as the encoder takes them.
struct ReportTiles {
  const ProfileReport& report;

  [[nodiscard]] std::size_t size() const { return report.tiles.size(); }
  [[nodiscard]] std::uint32_t physical_tile(std::size_t tile) const {
    return report.tiles[tile].physical_tile;
  }
  [[nodiscard]] std::size_t sample_count(std::size_t tile) const {
    return report.tiles[tile].samples.size();
  }
  [[nodiscard]] encoding::EncodedSample<ModelStep> sample(std::size_t tile,
                                                          std::size_t index) const {
    const CycleSample& sample = report.tiles[tile].samples[index];
    return {
        .start_cycle = sample.start_cycle, .end_cycle = sample.end_cycle, .step = {sample.step}};
  }
};

// The reader's checks of every step, so that a report is never written that cannot be read.
Result<void> check_encodable(const ProfileReport& report) {
  for (const TileProfile& tile : report.tiles) {
    for (const CycleSample& sample : tile.samples) {
      ZOR_TRY(zor_package::check_encodable(sample.step));
    }
  }
  return {};
}

template <class Sink>
Result<void> write_to(const ProfileReport& report, Sink& sink) {
  ZOR_TRY(check_encodable(report));
  return encoding::write_report(ReportTiles{report}, report.clock_hz, sink);
}

// How a read and a view's opening differ: a read converts every tile and sample into records;
// opening a view only checks and charges, and leaves them in the message. Both walk the stored
// report in one order (walk_report), so they fail alike. A tile's samples are charged to the
// budget a tile is given, and only to the tile at `index` are records added.
struct Conversion {
  ProfileReport report;

  void clock(std::uint64_t clock_hz) { report.clock_hz = clock_hz; }
  Result<void> tiles(RecordBudget& budget, std::size_t count) {
    ZOR_TRY(budget.reserve(report.tiles, count));
    report.tiles.resize(count);
    return {};
  }
  Result<void> samples(std::size_t index, wire::TileProfile::Reader stored, std::size_t count,
                       RecordBudget& budget) {
    TileProfile& tile = report.tiles[index];
    tile = TileProfile{.physical_tile = stored.getPhysicalTile(), .samples = {}};
    return budget.reserve(tile.samples, count);
  }
  Result<void> sample(std::size_t index, wire::CycleSample::Reader stored, RecordBudget& budget) {
    CycleSample& converted = report.tiles[index].samples.emplace_back();
    ZOR_TRY_ASSIGN(converted.step, read_profile_step(stored.getStep(), budget));
    converted.start_cycle = stored.getStartCycle();
    converted.end_cycle = stored.getEndCycle();
    return {};
  }
};

struct Check {
  static void clock(std::uint64_t) {}
  static Result<void> tiles(RecordBudget& budget, std::size_t count) {
    return budget.charge<TileProfile>(count);
  }
  static Result<void> samples(std::size_t, wire::TileProfile::Reader, std::size_t count,
                              RecordBudget& budget) {
    return budget.charge<CycleSample>(count);
  }
  static Result<void> sample(std::size_t, wire::CycleSample::Reader stored, RecordBudget& budget) {
    return check_profile_step(stored.getStep(), budget);
  }
};

// The root's part of the checks: the schema version, then the list of tiles charged to the
// budget. Gives the tiles.
template <class Policy>
Result<capnp::List<wire::TileProfile>::Reader> walk_root(wire::Profile::Reader root,
                                                         RecordBudget& budget, Policy& policy) {
  const std::uint32_t version = root.getSchemaVersion();
  if (version < kOldestProfileSchemaVersion || version > kProfileSchemaVersion) {
    return std::unexpected(reason::invalid("unsupported profile schema version ", version));
  }
  policy.clock(root.getClockHz());
  const auto tiles = root.getTiles();
  ZOR_TRY(policy.tiles(budget, tiles.size()));
  return tiles;
}

// The checks of tile `index`: its samples charged to the budget, then each sample's step.
template <class Policy>
Result<void> walk_tile(capnp::List<wire::TileProfile>::Reader tiles, std::size_t index,
                       RecordBudget& budget, Policy& policy) {
  const auto tile = tiles[static_cast<unsigned>(index)];
  const auto samples = tile.getSamples();
  ZOR_TRY(policy.samples(index, tile, samples.size(), budget));
  for (auto sample : samples) {
    ZOR_TRY(policy.sample(index, sample, budget));
  }
  return {};
}

// The reader's checks, in order: the schema version, then each list charged to the budget before
// its elements are looked at, then each sample's step.
template <class Policy>
Result<void> walk_in_order(wire::Profile::Reader root, RecordBudget& budget, Policy& policy) {
  capnp::List<wire::TileProfile>::Reader tiles;
  ZOR_TRY_ASSIGN(tiles, walk_root(root, budget, policy));
  for (std::size_t index = 0; index < tiles.size(); ++index) {
    ZOR_TRY(walk_tile(tiles, index, budget, policy));
  }
  return {};
}

capnp::List<wire::TileProfile>::Reader tiles_of(wire::Profile::Reader root) {
  return root.getTiles();
}

// The same checks with the tiles on the library's threads; false when any part fails, and then
// the policy may hold part of the records.
template <class Policy>
bool walk_in_parallel(const message::Parsed& parsed, Policy& policy) {
  items::ParallelReading reading(parsed);
  return reading.measure<wire::Profile>(tiles_of) &&
         reading.read_rest<wire::Profile>(
             [&](wire::Profile::Reader root, RecordBudget& budget) -> Result<void> {
               ZOR_TRY(walk_root(root, budget, policy));
               return {};
             }) &&
         reading.read_items<wire::Profile>(
             0, tiles_of,
             [&](capnp::List<wire::TileProfile>::Reader tiles, std::size_t index,
                 RecordBudget& budget) { return walk_tile(tiles, index, budget, policy); });
}

// The walk of a parsed report: in parallel when that is worth it and succeeds, else in order,
// whose error is then the one reported. `fresh` gives the policy back as it was before a walk.
template <class Policy, class Fresh>
Result<void> walk_report(message::Parsed& parsed, RecordBudget& budget, Policy& policy,
                         Fresh fresh) {
  if (items::ParallelReading::worth_it(parsed)) {
    if (walk_in_parallel(parsed, policy)) {
      return {};
    }
    items::count_fallback();
    policy = fresh();
  }
  return walk_in_order(parsed.root<wire::Profile>(), budget, policy);
}

Result<ProfileReport> read_root(message::Parsed& parsed, RecordBudget& budget) {
  Conversion conversion;
  ZOR_TRY(walk_report(parsed, budget, conversion, [] { return Conversion{}; }));
  return std::move(conversion.report);
}

}  // namespace

Result<void> check_report(message::Parsed& parsed, RecordBudget& budget) {
  Check check;
  return walk_report(parsed, budget, check, [] { return Check{}; });
}

Result<void> ProfileReport::write(std::vector<std::uint8_t>& output) const {
  return guarded([&] { return write_to(*this, output); });
}

Result<void> ProfileReport::write(kj::OutputStream& output) const {
  return guarded([&] { return write_to(*this, output); });
}

Result<void> ProfileReport::write(std::ostream& output) const {
  return guarded([&] {
    message::OstreamOutput stream(output);
    return write_to(*this, stream);
  });
}

Result<ProfileReport> ProfileReport::read(std::span<const std::uint8_t> input) {
  return guarded([&]() -> Result<ProfileReport> {
    std::unique_ptr<message::Parsed> parsed;
    ZOR_TRY_ASSIGN(parsed, message::Parsed::parse(input));
    ZOR_TRY(message::check_not_package(*parsed));
    RecordBudget budget = RecordBudget::for_traversal(parsed->traversal_limit());
    return read_root(*parsed, budget);
  });
}

std::ostream& operator<<(std::ostream& os, const CycleSample& sample) {
  render::Record(os, "CycleSample")
      .field("step", sample.step)
      .field("start_cycle", sample.start_cycle)
      .field("end_cycle", sample.end_cycle);
  return os;
}

std::ostream& operator<<(std::ostream& os, const TileProfile& tile) {
  render::Record(os, "TileProfile")
      .field("physical_tile", tile.physical_tile)
      .field("samples", tile.samples);
  return os;
}

std::ostream& operator<<(std::ostream& os, const ProfileReport& report) {
  render::Record(os, "ProfileReport")
      .field("clock_hz", report.clock_hz)
      .field("tiles", report.tiles);
  return os;
}

}  // namespace zor_package
