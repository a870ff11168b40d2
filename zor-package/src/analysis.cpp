/*
 * Summarises one profile report into duration statistics per tile, per step kind, per kernel and
 * per operation, and compares two reports item by item. summarise_report reads each sample once,
 * turning it into a cycle duration and collecting it into vectors that measure and median_of later
 * reduce. It then derives the load imbalance from the per-tile totals. compare_reports adds up
 * counts and cycles for both reports into Pairs keyed by kernel, operation and tile, picks a basis
 * with scales_of, and turns each pair into a Change whose size is ranked in 128-bit integers. The
 * output operators at the end render these records through render::Record.
 */
#include "zor_package/analysis.hpp"

#include <algorithm>
#include <limits>
#include <ostream>
#include <span>
#include <string_view>
#include <unordered_map>

#include "render.hpp"

namespace zor_package {

namespace {

// Wide enough that a 64-bit cycle count times a 64-bit clock rate never overflows, which the
// weighing of comparisons relies on.
__extension__ typedef unsigned __int128 Uint128;  // NOLINT: GCC's 128-bit integer

constexpr std::size_t kStepKinds = 4;

[[nodiscard]] constexpr std::uint32_t cycle_duration(const CycleSample& sample) {
  // Example: start 0xFFFFFFF0 and end 0x10 give 0x20, that is 32 cycles, despite the wrap.
  return sample.end_cycle - sample.start_cycle;  // modulo 2^32: a wrapped counter still counts
}

// The index of a step kind the schema defines; kStepKinds for any other value, which a report
// built in memory may hold: such samples count in totals only.
[[nodiscard]] std::size_t kind_index(StepKind kind) {
  auto index = static_cast<std::size_t>(kind);
  // Unknown values all collapse onto kStepKinds itself, so callers can test index < kStepKinds
  // before using arrays sized by it.
  return index < kStepKinds ? index : kStepKinds;
}

// A zero whole gives 0 instead of infinity or NaN, so an empty report or tile shows shares of 0.
double ratio(double part, double whole) { return whole == 0 ? 0.0 : part / whole; }

double share(std::uint64_t part, std::uint64_t whole) {
  return ratio(static_cast<double>(part), static_cast<double>(whole));
}

// The median of `values`, whose order it changes: linear time, and no copy.
template <class T>
double median_of(std::span<T> values) {
  if (values.empty()) {
    return 0;
  }
  // For 5 values middle is index 2, the median itself; for 4 values it is index 2, the upper of
  // the two middle values.
  auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  if (values.size() % 2 == 1) {
    return static_cast<double>(*middle);
  }
  // After nth_element no element before middle is greater than it, so their maximum is the lower
  // middle value. Example: {4,1,3,2} puts 3 at middle, the maximum before it is 2, and the result
  // is 2.5.
  T lower = *std::max_element(values.begin(), middle);
  return (static_cast<double>(lower) + static_cast<double>(*middle)) / 2;
}

// Measures `durations` (whose order it changes); the share is left to the caller. A sum of 32-bit
// durations cannot reach 2^64: that would take 2^32 samples, more than memory holds.
DurationStats measure(std::vector<std::uint32_t>& durations) {
  DurationStats stats;
  // An empty input returns all fields zero, including min, rather than the sentinel set below.
  if (durations.empty()) {
    return stats;
  }
  stats.count = durations.size();
  // Starts at the largest value so that the first duration always replaces it.
  stats.min = std::numeric_limits<std::uint32_t>::max();
  for (std::uint32_t duration : durations) {
    stats.total += duration;
    stats.min = std::min(stats.min, duration);
    stats.max = std::max(stats.max, duration);
  }
  stats.mean = static_cast<double>(stats.total) / static_cast<double>(stats.count);
  // Taken after the loop because nth_element reorders the vector; the sums above do not depend on
  // order.
  stats.median = median_of(std::span(durations));
  return stats;
}

// Measures each kind's durations and sets its share of `whole`. Each vector is reordered by the
// median, so callers must not rely on its order afterwards.
std::array<DurationStats, kStepKinds> measure_kinds(
    std::array<std::vector<std::uint32_t>, kStepKinds>& by_kind, std::uint64_t whole) {
  std::array<DurationStats, kStepKinds> stats{};
  for (std::size_t kind = 0; kind < kStepKinds; ++kind) {
    stats[kind] = measure(by_kind[kind]);
    stats[kind].share = share(stats[kind].total, whole);
  }
  return stats;
}

// Durations grouped by name. The names are views into the report being summarised.
class Groups {
 public:
  void add(std::string_view name, std::uint32_t duration) {
    // try_emplace inserts only for a new name, with the index the new group is about to take. This
    // keeps names_[i] and durations_[i] matched to the value index_ holds for that name.
    auto [slot, inserted] = index_.try_emplace(name, durations_.size());
    if (inserted) {
      names_.push_back(name);
      durations_.emplace_back();
    }
    durations_[slot->second].push_back(duration);
  }

  // The groups measured, by total, largest first, then by name.
  std::vector<NamedStats> rank(std::uint64_t whole) {
    std::vector<NamedStats> ranked;
    ranked.reserve(names_.size());
    for (std::size_t i = 0; i < names_.size(); ++i) {
      // The name is copied into a string here, so the result outlives the report. measure reorders
      // the group's durations, which is why rank is not const.
      NamedStats item{std::string(names_[i]), measure(durations_[i])};
      item.stats.share = share(item.stats.total, whole);
      ranked.push_back(std::move(item));
    }
    // Ties on total are broken by name, so the order does not depend on which name appeared first.
    std::ranges::sort(ranked, [](const NamedStats& a, const NamedStats& b) {
      return a.stats.total != b.stats.total ? a.stats.total > b.stats.total : a.name < b.name;
    });
    return ranked;
  }

 private:
  std::unordered_map<std::string_view, std::size_t> index_;
  std::vector<std::string_view> names_;
  std::vector<std::vector<std::uint32_t>> durations_;
};

// Expects tiles sorted by physical tile, as summarise_report leaves them; an empty list yields a
// default LoadImbalance.
LoadImbalance measure_imbalance(const std::vector<TileSummary>& tiles) {
  LoadImbalance imbalance;
  if (tiles.empty()) {
    return imbalance;
  }
  imbalance.slowest.reserve(tiles.size());
  std::vector<std::uint64_t> totals;
  totals.reserve(tiles.size());
  for (const TileSummary& tile : tiles) {
    imbalance.slowest.push_back({tile.physical_tile, tile.total});
    totals.push_back(tile.total);
  }
  // Stable, and the tiles come by number: equal totals stay in number order.
  std::ranges::stable_sort(imbalance.slowest, std::greater{}, &TileTotal::total);
  // After the descending sort the front is the slowest tile, and its total is the run length.
  imbalance.run_length = imbalance.slowest.front().total;
  imbalance.slowest_tile = imbalance.slowest.front().physical_tile;
  // Uses the separate copy in totals, because median_of reorders its input and would disturb
  // slowest.
  imbalance.median_total = median_of(std::span(totals));
  // Example: totals {100, 40, 60} give run length 100, median 60 and a ratio of about 1.67. With a
  // median of 0 the ratio is 0.
  imbalance.slowest_to_median =
      ratio(static_cast<double>(imbalance.run_length), imbalance.median_total);
  // The front entry was copied from tiles, so a match always exists. If several summaries share
  // the tile number and total, the first one is taken.
  auto slowest = std::ranges::find_if(tiles, [&](const TileSummary& tile) {
    return tile.physical_tile == imbalance.slowest_tile && tile.total == imbalance.run_length;
  });
  imbalance.slowest_by_kind = slowest->by_kind;
  return imbalance;
}

}  // namespace

ReportSummary summarise_report(const ProfileReport& report) {
  ReportSummary summary;
  summary.clock_hz = report.clock_hz;
  std::array<std::vector<std::uint32_t>, kStepKinds> all_by_kind;
  std::array<std::vector<std::uint32_t>, kStepKinds> tile_by_kind;
  std::vector<std::uint32_t> tile_durations;
  Groups kernels;
  Groups operations;
  summary.tiles.reserve(report.tiles.size());
  for (const TileProfile& tile : report.tiles) {
    TileSummary tile_summary{.physical_tile = tile.physical_tile, .samples = tile.samples.size()};
    // These vectors are reused across tiles to keep their capacity, and cleared so each tile
    // measures only its own samples.
    tile_durations.clear();
    for (auto& durations : tile_by_kind) {
      durations.clear();
    }
    for (const CycleSample& sample : tile.samples) {
      std::uint32_t duration = cycle_duration(sample);
      std::size_t kind = kind_index(sample.step.kind);
      // Samples of an unknown kind still count in the tile and report totals and in the name
      // groups. So the per-kind totals can add up to less than the total.
      if (kind < kStepKinds) {
        tile_by_kind[kind].push_back(duration);
        all_by_kind[kind].push_back(duration);
      }
      kernels.add(sample.step.kernel, duration);
      operations.add(sample.step.operation, duration);
      tile_durations.push_back(duration);
    }
    tile_summary.all = measure(tile_durations);
    tile_summary.total = tile_summary.all.total;
    // A tile's kind shares are relative to that tile's own total, not the report's.
    tile_summary.by_kind = measure_kinds(tile_by_kind, tile_summary.total);
    summary.samples += tile_summary.samples;
    summary.total += tile_summary.total;
    summary.tiles.push_back(tile_summary);
  }
  // Shares of the report total can be set only once every tile has been added to it.
  for (TileSummary& tile : summary.tiles) {
    tile.all.share = share(tile.total, summary.total);
  }
  summary.by_kind = measure_kinds(all_by_kind, summary.total);
  // Stable, so tiles that share a number keep report order; measure_imbalance relies on this order
  // for its ties.
  std::ranges::stable_sort(summary.tiles, {}, &TileSummary::physical_tile);
  summary.imbalance = measure_imbalance(summary.tiles);
  summary.kernels = kernels.rank(summary.total);
  summary.operations = operations.rank(summary.total);
  return summary;
}

// --- Comparison --------------------------------------------------------------------------------

namespace {

struct Tally {
  // Separates an item seen with no cycles from one never seen. For example, a tile with no samples
  // is present with count 0.
  bool present = false;
  std::uint64_t count = 0;
  std::uint64_t cycles = 0;
};

struct Pair {
  Tally base;
  Tally next;
};

// How the two sides are weighed. For times a side's weight is the clock of the other side, so
// that the weighed cycles compare times exactly, in integers: base / base_hz < next / next_hz
// exactly when base * next_hz < next * base_hz. For cycles both weights are 1.
struct Scales {
  ChangeBasis basis = ChangeBasis::Cycles;
  bool times = false;
  std::uint64_t base_hz = 0;
  std::uint64_t next_hz = 0;
  std::uint64_t base_weight = 1;
  std::uint64_t next_weight = 1;
};

Scales scales_of(std::uint64_t base_hz, std::uint64_t next_hz) {
  // Times are reported only when both clocks are nonzero. Equal clocks keep weights of 1, which
  // orders the same as time.
  Scales scales{.times = base_hz != 0 && next_hz != 0, .base_hz = base_hz, .next_hz = next_hz};
  // Example: base 1000 cycles at 100 Hz (10 s) and next 1500 cycles at 200 Hz (7.5 s) weigh
  // 1000*200 = 200000 against 1500*100 = 150000, so the change shrank.
  if (scales.times && base_hz != next_hz) {
    scales.basis = ChangeBasis::Time;
    scales.base_weight = next_hz;
    scales.next_weight = base_hz;
  }
  return scales;
}

std::int64_t saturated_difference(std::uint64_t next, std::uint64_t base) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // Clamps to the int64 range. Example: next 0 and base 2^64-1 give INT64_MIN instead of wrapping.
  if (next >= base) {
    return static_cast<std::int64_t>(std::min(next - base, kMax));
  }
  std::uint64_t magnitude = base - next;
  return magnitude > kMax ? std::numeric_limits<std::int64_t>::min()
                          : -static_cast<std::int64_t>(magnitude);
}

double microseconds(std::uint64_t cycles, std::uint64_t clock_hz) {
  // Called only when Scales::times holds, so clock_hz is nonzero here.
  return static_cast<double>(cycles) * 1e6 / static_cast<double>(clock_hz);
}

// The size of a change on the comparison's basis, in units of 1 / (base_hz * next_hz) seconds
// for times: the same unit for every item of one comparison, so sizes order exactly.
struct Weighed {
  Uint128 base = 0;
  Uint128 next = 0;

  [[nodiscard]] Uint128 magnitude() const { return next > base ? next - base : base - next; }
};

Weighed weigh(const Pair& pair, const Scales& scales) {
  return {static_cast<Uint128>(pair.base.cycles) * scales.base_weight,
          static_cast<Uint128>(pair.next.cycles) * scales.next_weight};
}

ChangeSide side(const Tally& tally, std::uint64_t clock_hz, const Scales& scales) {
  return {.count = tally.count,
          .cycles = tally.cycles,
          .microseconds = scales.times ? microseconds(tally.cycles, clock_hz) : 0.0};
}

Change change_of(const Pair& pair, const Scales& scales) {
  Change change{.base = side(pair.base, scales.base_hz, scales),
                .next = side(pair.next, scales.next_hz, scales)};
  change.cycles = saturated_difference(pair.next.cycles, pair.base.cycles);
  // Both sides are 0 microseconds when times is false, so this difference is 0 too.
  change.microseconds = change.next.microseconds - change.base.microseconds;
  Weighed weighed = weigh(pair, scales);
  // A zero base would divide by zero, so growth from nothing counts as 100% and nothing to nothing
  // as 0%.
  if (weighed.base == 0) {
    change.percent = weighed.next == 0 ? 0.0 : 100.0;
  } else {
    // Continuing the scales_of example, the magnitude is 50000 over a base of 200000, giving 25,
    // and it is negated to -25 because next is smaller.
    double percent =
        100.0 * static_cast<double>(weighed.magnitude()) / static_cast<double>(weighed.base);
    change.percent = weighed.next < weighed.base ? -percent : percent;
  }
  // Presence decides Appeared and Vanished whatever the cycles. When both or neither side is
  // present, the weighed sizes decide, and equal sizes give Held.
  if (!pair.base.present && pair.next.present) {
    change.status = ChangeStatus::Appeared;
  } else if (pair.base.present && !pair.next.present) {
    change.status = ChangeStatus::Vanished;
  } else {
    change.status = weighed.next > weighed.base   ? ChangeStatus::Grew
                    : weighed.next < weighed.base ? ChangeStatus::Shrank
                                                  : ChangeStatus::Held;
  }
  return change;
}

// Counts and cycles per key over both reports. Keys of names are views into the reports.
template <class Key>
class Pairs {
 public:
  Tally& side(const Key& key, bool next) {
    // A new key starts with both tallies absent; only add or a caller setting present marks a side
    // as seen.
    auto [slot, inserted] = index_.try_emplace(key, keys_.size());
    if (inserted) {
      keys_.push_back(key);
      pairs_.emplace_back();
    }
    Pair& pair = pairs_[slot->second];
    return next ? pair.next : pair.base;
  }

  void add(const Key& key, bool next, std::uint32_t duration) {
    Tally& tally = side(key, next);
    tally.present = true;
    tally.count += 1;
    tally.cycles += duration;
  }

  // Every key's change, by the size of the change on the basis, largest first, then by key.
  template <class Item, class MakeItem>
  std::vector<Item> changes(const Scales& scales, MakeItem make_item) const {
    // Sorts indices instead of the pairs, with each size weighed once rather than on every
    // comparison.
    std::vector<std::size_t> order(keys_.size());
    std::vector<Uint128> sizes(keys_.size());
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      order[i] = i;
      sizes[i] = weigh(pairs_[i], scales).magnitude();
    }
    std::ranges::sort(order, [&](std::size_t a, std::size_t b) {
      // Keys are unique, so the tie on key makes the order fully determined.
      return sizes[a] != sizes[b] ? sizes[a] > sizes[b] : keys_[a] < keys_[b];
    });
    std::vector<Item> items;
    items.reserve(order.size());
    for (std::size_t i : order) {
      items.push_back(make_item(keys_[i], change_of(pairs_[i], scales)));
    }
    return items;
  }

  [[nodiscard]] const std::vector<Key>& keys() const { return keys_; }
  [[nodiscard]] const std::vector<Pair>& pairs() const { return pairs_; }

 private:
  std::unordered_map<Key, std::size_t> index_;
  std::vector<Key> keys_;
  std::vector<Pair> pairs_;
};

struct Tallies {
  Pairs<std::string_view> kernels;
  Pairs<std::string_view> operations;
  Pairs<std::uint32_t> tiles;
  Pair total;

  void add(const ProfileReport& report, bool next) {
    // The total is marked present even for a report with no tiles, so such a report compares as
    // Held rather than Appeared or Vanished.
    Tally& total_side = next ? total.next : total.base;
    total_side.present = true;
    for (const TileProfile& tile : report.tiles) {
      std::uint64_t cycles = 0;
      for (const CycleSample& sample : tile.samples) {
        std::uint32_t duration = cycle_duration(sample);
        kernels.add(sample.step.kernel, next, duration);
        operations.add(sample.step.operation, next, duration);
        cycles += duration;
      }
      // The tile's side is set directly, not through add, so a tile with no samples is still
      // present, with one entry per tile record.
      Tally& tile_side = tiles.side(tile.physical_tile, next);
      tile_side.present = true;
      tile_side.count += tile.samples.size();
      tile_side.cycles += cycles;
      total_side.count += tile.samples.size();
      total_side.cycles += cycles;
    }
  }
};

// The slowest tile of one side: the most cycles, the lowest number among equals.
struct Slowest {
  std::uint32_t physical_tile = 0;
  Tally tally;
};

// Only tiles present on the chosen side count. When there are none, the result is tile 0 with an
// absent tally.
Slowest slowest_of(const Pairs<std::uint32_t>& tiles, bool next) {
  Slowest slowest;
  for (std::size_t i = 0; i < tiles.keys().size(); ++i) {
    const Tally& tally = next ? tiles.pairs()[i].next : tiles.pairs()[i].base;
    if (!tally.present) {
      continue;
    }
    bool slower = !slowest.tally.present || tally.cycles > slowest.tally.cycles ||
                  (tally.cycles == slowest.tally.cycles && tiles.keys()[i] < slowest.physical_tile);
    if (slower) {
      slowest = {tiles.keys()[i], tally};
    }
  }
  return slowest;
}

}  // namespace

ReportComparison compare_reports(const ProfileReport& base, const ProfileReport& next) {
  Scales scales = scales_of(base.clock_hz, next.clock_hz);
  Tallies tallies;
  tallies.add(base, false);
  tallies.add(next, true);
  ReportComparison comparison{.base_clock_hz = base.clock_hz,
                              .next_clock_hz = next.clock_hz,
                              .basis = scales.basis,
                              .times = scales.times};
  comparison.total = change_of(tallies.total, scales);
  Slowest base_slowest = slowest_of(tallies.tiles, false);
  Slowest next_slowest = slowest_of(tallies.tiles, true);
  comparison.base_slowest_tile = base_slowest.physical_tile;
  comparison.next_slowest_tile = next_slowest.physical_tile;
  // The slowest tiles of the two sides may be different tiles. A side with no tiles has an absent
  // tally, which makes the status Appeared or Vanished.
  comparison.run_length = change_of({base_slowest.tally, next_slowest.tally}, scales);
  comparison.tiles =
      tallies.tiles.changes<TileChange>(scales, [](std::uint32_t tile, Change change) {
        return TileChange{tile, change};
      });
  auto named = [](std::string_view name, Change change) {
    return NamedChange{std::string(name), change};
  };
  comparison.kernels = tallies.kernels.changes<NamedChange>(scales, named);
  comparison.operations = tallies.operations.changes<NamedChange>(scales, named);
  return comparison;
}

// --- Rendering ---------------------------------------------------------------------------------

std::ostream& operator<<(std::ostream& os, const DurationStats& stats) {
  // Writes a record named after the type, with each field under its name in the order listed here.
  render::Record(os, "DurationStats")
      .field("count", stats.count)
      .field("total", stats.total)
      .field("mean", stats.mean)
      .field("median", stats.median)
      .field("min", stats.min)
      .field("max", stats.max)
      .field("share", stats.share);
  return os;
}

std::ostream& operator<<(std::ostream& os, const NamedStats& stats) {
  render::Record(os, "NamedStats").field("name", stats.name).field("stats", stats.stats);
  return os;
}

std::ostream& operator<<(std::ostream& os, const TileSummary& tile) {
  render::Record(os, "TileSummary")
      .field("physical_tile", tile.physical_tile)
      .field("samples", tile.samples)
      .field("total", tile.total)
      .field("all", tile.all)
      .field("by_kind", tile.by_kind);
  return os;
}

std::ostream& operator<<(std::ostream& os, const TileTotal& tile) {
  render::Record(os, "TileTotal")
      .field("physical_tile", tile.physical_tile)
      .field("total", tile.total);
  return os;
}

std::ostream& operator<<(std::ostream& os, const LoadImbalance& imbalance) {
  render::Record(os, "LoadImbalance")
      .field("run_length", imbalance.run_length)
      .field("slowest_tile", imbalance.slowest_tile)
      .field("median_total", imbalance.median_total)
      .field("slowest_to_median", imbalance.slowest_to_median)
      .field("slowest", imbalance.slowest)
      .field("slowest_by_kind", imbalance.slowest_by_kind);
  return os;
}

std::ostream& operator<<(std::ostream& os, const ReportSummary& summary) {
  render::Record(os, "ReportSummary")
      .field("clock_hz", summary.clock_hz)
      .field("samples", summary.samples)
      .field("total", summary.total)
      .field("imbalance", summary.imbalance)
      .field("by_kind", summary.by_kind)
      .field("tiles", summary.tiles)
      .field("kernels", summary.kernels)
      .field("operations", summary.operations);
  return os;
}

std::ostream& operator<<(std::ostream& os, ChangeStatus status) {
  switch (status) {
    case ChangeStatus::Appeared:
      return os << "Appeared";
    case ChangeStatus::Vanished:
      return os << "Vanished";
    case ChangeStatus::Grew:
      return os << "Grew";
    case ChangeStatus::Shrank:
      return os << "Shrank";
    case ChangeStatus::Held:
      return os << "Held";
  }
  // Reached only for a value outside the enumerators, which prints with its number instead of a
  // name.
  return os << "ChangeStatus(" << static_cast<unsigned>(status) << ')';
}

std::ostream& operator<<(std::ostream& os, ChangeBasis basis) {
  switch (basis) {
    case ChangeBasis::Cycles:
      return os << "Cycles";
    case ChangeBasis::Time:
      return os << "Time";
  }
  // Same fallback as ChangeStatus: any value outside the enumerators prints with its number.
  return os << "ChangeBasis(" << static_cast<unsigned>(basis) << ')';
}

std::ostream& operator<<(std::ostream& os, const ChangeSide& side) {
  render::Record(os, "ChangeSide")
      .field("count", side.count)
      .field("cycles", side.cycles)
      .field("microseconds", side.microseconds);
  return os;
}

std::ostream& operator<<(std::ostream& os, const Change& change) {
  render::Record(os, "Change")
      .field("base", change.base)
      .field("next", change.next)
      .field("cycles", change.cycles)
      .field("microseconds", change.microseconds)
      .field("percent", change.percent)
      .field("status", change.status);
  return os;
}

std::ostream& operator<<(std::ostream& os, const NamedChange& change) {
  render::Record(os, "NamedChange").field("name", change.name).field("change", change.change);
  return os;
}

std::ostream& operator<<(std::ostream& os, const TileChange& change) {
  render::Record(os, "TileChange")
      .field("physical_tile", change.physical_tile)
      .field("change", change.change);
  return os;
}

std::ostream& operator<<(std::ostream& os, const ReportComparison& comparison) {
  render::Record(os, "ReportComparison")
      .field("base_clock_hz", comparison.base_clock_hz)
      .field("next_clock_hz", comparison.next_clock_hz)
      .field("basis", comparison.basis)
      .field("times", comparison.times)
      .field("total", comparison.total)
      .field("base_slowest_tile", comparison.base_slowest_tile)
      .field("next_slowest_tile", comparison.next_slowest_tile)
      .field("run_length", comparison.run_length)
      .field("tiles", comparison.tiles)
      .field("kernels", comparison.kernels)
      .field("operations", comparison.operations);
  return os;
}

}  // namespace zor_package
