#include "zor_package/analysis.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <memory_resource>
#include <ostream>
#include <span>
#include <string_view>
#include <utility>

#include "boundary.hpp"
#include "name_ids.hpp"
#include "parallel.hpp"
#include "render.hpp"
#include "sample_walk.hpp"
#include "saturated.hpp"
#include "tile_visit.hpp"
#include "zor_package/supersteps.hpp"

namespace zor_package {

namespace {

constexpr std::size_t kStepKinds = 4;

// The working buffers of one summary or comparison come from an arena that starts on the stack:
// a small report needs no heap for them, a large one a few large blocks.
constexpr std::size_t kArenaBytes = 16 * 1024;

// The index of a step kind the schema defines; kStepKinds for any other value, which a report
// built in memory may hold: such samples count in totals only.
[[nodiscard]] std::uint32_t kind_index(StepKind kind) {
  auto index = static_cast<std::uint32_t>(kind);
  return index < kStepKinds ? index : static_cast<std::uint32_t>(kStepKinds);
}

double ratio(double part, double whole) { return whole == 0 ? 0.0 : part / whole; }

double share(std::uint64_t part, std::uint64_t whole) {
  return ratio(static_cast<double>(part), static_cast<double>(whole));
}

template <class T>
double select_median(std::span<T> values) {
  if (values.empty()) {
    return 0;
  }
  auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  if (values.size() % 2 == 1) {
    return static_cast<double>(*middle);
  }
  T lower = *std::max_element(values.begin(), middle);
  return (static_cast<double>(lower) + static_cast<double>(*middle)) / 2;
}

// The values of ranks `lower` and `upper` (lower <= upper, 0 from the smallest) of many 32-bit
// values, in two passes that count them: by their top 16 bits, then by their low 16 bits among
// the values that share the top bits of a rank. Sequential reads, where a selection by
// partitioning reads and writes several times over with a branch on each value.
std::pair<std::uint32_t, std::uint32_t> ranks_of(std::span<const std::uint32_t> values,
                                                 std::size_t lower, std::size_t upper) {
  constexpr std::size_t kBuckets = std::size_t{1} << 16;
  std::vector<std::size_t> counts(kBuckets);
  for (std::uint32_t value : values) {
    ++counts[value >> 16];
  }
  // The bucket of `rank`, and the rank within it.
  const auto bucket_of = [](const std::vector<std::size_t>& tally, std::size_t rank) {
    std::size_t bucket = 0;
    while (rank >= tally[bucket]) {
      rank -= tally[bucket++];
    }
    return std::pair{bucket, rank};
  };
  const auto [high_lower, rank_lower] = bucket_of(counts, lower);
  const auto [high_upper, rank_upper] = bucket_of(counts, upper);
  std::vector<std::size_t> low_lower(kBuckets);
  std::vector<std::size_t> low_upper(high_upper == high_lower ? 0 : kBuckets);
  std::vector<std::size_t>& upper_counts = low_upper.empty() ? low_lower : low_upper;
  for (std::uint32_t value : values) {
    const std::uint32_t high = value >> 16;
    if (high == high_lower) {
      ++low_lower[value & 0xffff];
    } else if (high == high_upper) {
      ++upper_counts[value & 0xffff];
    }
  }
  const auto value_of = [&](std::size_t high, const std::vector<std::size_t>& tally,
                            std::size_t rank) {
    return static_cast<std::uint32_t>(high << 16 | bucket_of(tally, rank).first);
  };
  return {value_of(high_lower, low_lower, rank_lower),
          value_of(high_upper, upper_counts, rank_upper)};
}

// Below this many values, a selection by partitioning is quicker than clearing the tallies.
constexpr std::size_t kCountedMedianValues = std::size_t{1} << 16;

// The median of many values, by counting.
double counted_median(std::span<const std::uint32_t> values) {
  const std::size_t middle = values.size() / 2;
  const auto [lower, upper] =
      ranks_of(values, values.size() % 2 == 1 ? middle : middle - 1, middle);
  return (static_cast<double>(lower) + static_cast<double>(upper)) / 2;
}

// Measures `durations` (whose order it changes); the share is left to the caller. A sum of 32-bit
// durations cannot reach 2^64: that would take 2^32 samples, more than memory holds.
DurationStats measure(std::span<std::uint32_t> durations) {
  DurationStats stats;
  if (durations.empty()) {
    return stats;
  }
  stats.count = durations.size();
  stats.min = std::numeric_limits<std::uint32_t>::max();
  for (std::uint32_t duration : durations) {
    stats.total += duration;
    stats.min = std::min(stats.min, duration);
    stats.max = std::max(stats.max, duration);
  }
  stats.mean = static_cast<double>(stats.total) / static_cast<double>(stats.count);
  stats.median = median_of(durations);
  return stats;
}

// A sample as the summary needs it: its duration and the numbers of its groups.
// Plain, so that the entries of a whole report can be allocated without being cleared first.
struct Entry {
  std::uint32_t duration;
  std::uint32_t kind;
  std::uint32_t kernel;
  std::uint32_t operation;
};

// The durations of `entries` sorted by group in one counting pass: group g's durations are
// grouped[offsets[g]] up to grouped[offsets[g + 1]], in the order of the entries. A large sort
// is split in parts, one a thread: each part counts its groups, and puts its durations after
// those of the parts before it, so that the order is the same on any number of threads.
class Grouping {
 public:
  explicit Grouping(std::pmr::memory_resource* memory)
      : offsets_(memory), grouped_(memory), places_(memory) {}

  template <class GroupOf>
  void sort(std::span<const Entry> entries, std::size_t groups, GroupOf group_of) {
    offsets_.assign(groups + 1, 0);
    grouped_.resize(entries.size());
    const std::size_t parts = parts_for(entries.size(), groups);
    // places_[part * stride + g]: the entries of group g in the part, then where they go. Each
    // part's tallies start on a cache line of their own, so that parts counting on different
    // threads do not write to one line.
    const std::size_t stride =
        parts == 1 ? groups : (groups + kTalliesPerLine - 1) / kTalliesPerLine * kTalliesPerLine;
    places_.assign(parts * stride, 0);
    const auto part = [&](std::size_t index) {
      const std::size_t from = entries.size() * index / parts;
      return entries.subspan(from, entries.size() * (index + 1) / parts - from);
    };
    parallel::for_each(parts, [&](std::size_t index) {
      std::size_t* counts = places_.data() + index * stride;
      for (const Entry& entry : part(index)) {
        ++counts[group_of(entry)];
      }
    });
    std::size_t next = 0;
    for (std::size_t g = 0; g < groups; ++g) {
      offsets_[g] = next;
      for (std::size_t index = 0; index < parts; ++index) {
        std::size_t& place = places_[index * stride + g];
        next += std::exchange(place, next);
      }
    }
    offsets_[groups] = next;
    parallel::for_each(parts, [&](std::size_t index) {
      std::size_t* places = places_.data() + index * stride;
      for (const Entry& entry : part(index)) {
        grouped_[places[group_of(entry)]++] = entry.duration;
      }
    });
  }

  [[nodiscard]] std::size_t groups() const { return offsets_.size() - 1; }

  DurationStats measure_group(std::size_t group) {
    return measure(
        std::span(grouped_).subspan(offsets_[group], offsets_[group + 1] - offsets_[group]));
  }

  DurationStats measure_all() { return measure(grouped_); }

  // Each group is measured apart, on the library's threads.
  std::array<DurationStats, kStepKinds> measure_kinds(std::uint64_t whole) {
    std::array<DurationStats, kStepKinds> stats{};
    parallel::for_each(kStepKinds, [&](std::size_t kind) {
      stats[kind] = measure_group(kind);
      stats[kind].share = share(stats[kind].total, whole);
    });
    return stats;
  }

  // The groups measured under their names, by total, largest first, then by name.
  std::vector<NamedStats> rank(const std::pmr::vector<std::string_view>& names,
                               std::uint64_t whole) {
    std::vector<NamedStats> ranked(names.size());
    parallel::for_each(names.size(), [&](std::size_t group) {
      NamedStats& item = ranked[group];
      item.name = names[group];
      item.stats = measure_group(group);
      item.stats.share = share(item.stats.total, whole);
    });
    std::ranges::sort(ranked, [](const NamedStats& a, const NamedStats& b) {
      return a.stats.total != b.stats.total ? a.stats.total > b.stats.total : a.name < b.name;
    });
    return ranked;
  }

 private:
  static constexpr std::size_t kTalliesPerLine = 64 / sizeof(std::size_t);

  // Parts worth a thread each, and no more than leave the table of places within the size of
  // the entries, however many groups there are.
  static std::size_t parts_for(std::size_t entries, std::size_t groups) {
    constexpr std::size_t kEntriesPerPart = 64 * 1024;
    const std::size_t parts = parallel::threads_for(entries / kEntriesPerPart);
    return groups == 0 || parts <= entries / groups ? parts : 1;
  }

  std::pmr::vector<std::size_t> offsets_;
  std::pmr::vector<std::uint32_t> grouped_;
  std::pmr::vector<std::size_t> places_;
};

std::uint32_t kind_of(const Entry& entry) { return entry.kind; }

LoadImbalance measure_imbalance(const std::vector<TileSummary>& tiles,
                                std::pmr::memory_resource* memory) {
  LoadImbalance imbalance;
  if (tiles.empty()) {
    return imbalance;
  }
  imbalance.slowest.reserve(tiles.size());
  std::pmr::vector<std::uint64_t> totals(memory);
  totals.reserve(tiles.size());
  for (const TileSummary& tile : tiles) {
    imbalance.slowest.push_back({tile.physical_tile, tile.total});
    totals.push_back(tile.total);
  }
  // Records that compare equal are equal, so the order is fixed without a stable sort, which
  // would take a buffer of its own.
  std::ranges::sort(imbalance.slowest, [](const TileTotal& a, const TileTotal& b) {
    return a.total != b.total ? a.total > b.total : a.physical_tile < b.physical_tile;
  });
  imbalance.run_length = imbalance.slowest.front().total;
  imbalance.slowest_tile = imbalance.slowest.front().physical_tile;
  imbalance.median_total = median_of(std::span(totals));
  imbalance.slowest_to_median =
      ratio(static_cast<double>(imbalance.run_length), imbalance.median_total);
  auto slowest = std::ranges::find_if(tiles, [&](const TileSummary& tile) {
    return tile.physical_tile == imbalance.slowest_tile && tile.total == imbalance.run_length;
  });
  imbalance.slowest_by_kind = slowest->by_kind;
  return imbalance;
}

// The names of one tile's samples, numbered in the order the tile meets them; then the numbers
// of the same names in the whole report.
struct TileNames {
  std::vector<std::string_view> kernels;
  std::vector<std::string_view> operations;
  std::vector<std::uint32_t> kernel_ids;
  std::vector<std::uint32_t> operation_ids;
};

// One tile's part of a summary, worked out apart from the other tiles: its samples' entries, with
// their names numbered within the tile, its names, and its summary.
template <class Walk>
void summarise_tile(const Walk& walk, std::size_t tile, std::span<Entry> entries, TileNames& names,
                    TileSummary& summary) {
  std::array<std::byte, kArenaBytes> stack;
  std::pmr::monotonic_buffer_resource arena(stack.data(), stack.size());
  NameIds kernels(&arena);
  NameIds operations(&arena);
  std::size_t next = 0;
  walk.for_each_fact(tile, [&](const SampleFacts& sample) {
    entries[next++] = {sample.duration, kind_index(sample.kind), kernels.id(sample.kernel),
                       operations.id(sample.operation)};
  });
  names.kernels.assign(kernels.names().begin(), kernels.names().end());
  names.operations.assign(operations.names().begin(), operations.names().end());

  summary = TileSummary{.physical_tile = walk.physical_tile(tile), .samples = entries.size()};
  Grouping grouping(&arena);
  grouping.sort(entries, kStepKinds + 1, kind_of);
  // The kinds first: measuring all of the tile's durations reorders them across the kinds.
  summary.by_kind = grouping.measure_kinds(0);
  summary.all = grouping.measure_all();
  summary.total = summary.all.total;
  for (DurationStats& kind : summary.by_kind) {
    kind.share = share(kind.total, summary.total);
  }
}

// Numbers every tile's names in the whole report, in the order a walk of the report meets them.
void number_names(std::span<TileNames> tiles, NameIds& kernels, NameIds& operations) {
  for (TileNames& tile : tiles) {
    tile.kernel_ids.clear();
    for (std::string_view name : tile.kernels) {
      tile.kernel_ids.push_back(kernels.id(name));
    }
    tile.operation_ids.clear();
    for (std::string_view name : tile.operations) {
      tile.operation_ids.push_back(operations.id(name));
    }
  }
}

void renumber(std::span<Entry> entries, const TileNames& names) {
  for (Entry& entry : entries) {
    entry.kernel = names.kernel_ids[entry.kernel];
    entry.operation = names.operation_ids[entry.operation];
  }
}

// A summary worked out tile by tile (each tile on its own, on whichever thread walks it), then for
// the report from all the entries together, with every name numbered across the report.
template <class Walk>
class Summariser {
 public:
  explicit Summariser(const Walk& walk) : walk_(walk), starts_(&arena_) {
    const std::size_t tiles = walk.tile_count();
    starts_.reserve(tiles + 1);
    starts_.push_back(0);
    for (std::size_t tile = 0; tile < tiles; ++tile) {
      starts_.push_back(starts_.back() + walk.sample_count(tile));
    }
    // Written in full by the tiles, so left uninitialised until then.
    const std::size_t samples = starts_.back();
    storage_ = std::make_unique_for_overwrite<Entry[]>(samples);
    entries_ = std::span<Entry>(storage_.get(), samples);
    summary_ = ReportSummary{.clock_hz = walk.clock_hz(), .samples = samples};
    summary_.tiles.resize(tiles);
    names_.resize(tiles);
  }
  Summariser(const Summariser&) = delete;
  Summariser& operator=(const Summariser&) = delete;

  // Summarises tile `tile`; tiles may be summarised on several threads at once, each once.
  void tile(std::size_t tile) {
    summarise_tile(walk_, tile, entries_of(tile), names_[tile], summary_.tiles[tile]);
  }

  // The report's figures, once every tile is summarised.
  ReportSummary finish() {
    const std::size_t tiles = names_.size();
    NameIds kernels(&arena_);
    NameIds operations(&arena_);
    number_names(names_, kernels, operations);
    parallel::for_each(tiles, [&](std::size_t tile) { renumber(entries_of(tile), names_[tile]); });

    ReportSummary& summary = summary_;
    for (const TileSummary& tile : summary.tiles) {
      summary.total += tile.total;
    }
    for (TileSummary& tile : summary.tiles) {
      tile.all.share = share(tile.total, summary.total);
    }
    Grouping grouping(&arena_);
    grouping.sort(entries_, kStepKinds + 1, kind_of);
    summary.by_kind = grouping.measure_kinds(summary.total);
    if (!std::ranges::is_sorted(summary.tiles, {}, &TileSummary::physical_tile)) {
      std::ranges::stable_sort(summary.tiles, {}, &TileSummary::physical_tile);
    }
    summary.imbalance = measure_imbalance(summary.tiles, &arena_);
    grouping.sort(entries_, kernels.names().size(),
                  [](const Entry& entry) { return entry.kernel; });
    summary.kernels = grouping.rank(kernels.names(), summary.total);
    grouping.sort(entries_, operations.names().size(),
                  [](const Entry& entry) { return entry.operation; });
    summary.operations = grouping.rank(operations.names(), summary.total);
    return std::move(summary);
  }

 private:
  std::span<Entry> entries_of(std::size_t tile) const {
    return entries_.subspan(starts_[tile], starts_[tile + 1] - starts_[tile]);
  }

  const Walk& walk_;
  std::array<std::byte, kArenaBytes> stack_;
  std::pmr::monotonic_buffer_resource arena_{stack_.data(), stack_.size()};
  std::pmr::vector<std::size_t> starts_;  // of each tile's entries, and their end
  std::unique_ptr<Entry[]> storage_;
  std::span<Entry> entries_;
  ReportSummary summary_;
  std::vector<TileNames> names_;
};

template <class Report>
Result<ReportSummary> summarise(const Report& report) {
  const auto walk = walk_of(report);
  const parallel::SmallWork small(walk.sample_count());
  Summariser summariser(walk);
  parallel::for_each(walk.tile_count(), [&](std::size_t tile) { summariser.tile(tile); });
  return summariser.finish();
}

// The summary with the superstep analysis, each tile summarised on the thread that has just
// walked it for the supersteps, while its samples are in the cache.
template <class Report>
Result<ReportAnalysis> summarise_with_supersteps(const Report& report, SuperstepParts parts) {
  const auto walk = walk_of(report);
  const parallel::SmallWork small(walk.sample_count());
  Summariser summariser(walk);
  auto tile = [&](std::size_t index) { summariser.tile(index); };
  ReportAnalysis analysis;
  ZOR_TRY_ASSIGN(analysis.supersteps, analyse_supersteps_visiting(report, parts, visit_of(tile)));
  analysis.summary = summariser.finish();
  return analysis;
}

}  // namespace

double median_of(std::span<std::uint32_t> values) {
  return values.size() < kCountedMedianValues ? select_median(values) : counted_median(values);
}
double median_of(std::span<std::uint64_t> values) { return select_median(values); }

Result<ReportSummary> summarise_report(const ProfileReport& report) {
  return guarded([&] { return summarise(report); });
}

Result<ReportSummary> summarise_report(const ReportView& report) {
  return guarded([&] { return summarise(report); });
}

Result<ReportAnalysis> analyse_report(const ProfileReport& report, SuperstepParts parts) {
  return guarded([&] { return summarise_with_supersteps(report, parts); });
}

Result<ReportAnalysis> analyse_report(const ReportView& report, SuperstepParts parts) {
  return guarded([&] { return summarise_with_supersteps(report, parts); });
}

// --- Tile names ------------------------------------------------------------------------------

std::size_t tile_name_width(std::uint32_t highest) {
  return std::max<std::size_t>(4, std::to_string(highest).size());
}

std::string tile_number_text(std::uint32_t physical_tile, std::size_t width) {
  std::string digits = std::to_string(physical_tile);
  if (digits.size() < width) {
    digits.insert(0, width - digits.size(), '0');
  }
  return digits;
}

std::string tile_name(std::uint32_t physical_tile, std::size_t width) {
  return "tile " + tile_number_text(physical_tile, width);
}

// --- Comparison --------------------------------------------------------------------------------

double percent_change(std::uint64_t base, std::uint64_t next) {
  if (base == 0) {
    return next == 0 ? 0.0 : 100.0;
  }
  return 100.0 * (static_cast<double>(next) - static_cast<double>(base)) /
         static_cast<double>(base);
}

namespace {

struct Tally {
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
  Scales scales{.times = base_hz != 0 && next_hz != 0, .base_hz = base_hz, .next_hz = next_hz};
  if (scales.times && base_hz != next_hz) {
    scales.basis = ChangeBasis::Time;
    scales.base_weight = next_hz;
    scales.next_weight = base_hz;
  }
  return scales;
}

double microseconds(std::uint64_t cycles, std::uint64_t clock_hz) {
  return static_cast<double>(cycles) * 1e6 / static_cast<double>(clock_hz);
}

// Both sides of a change on the comparison's basis, for times in units of 1 / (base_hz * next_hz)
// seconds: the same unit for every item of one comparison, so that sizes of change order exactly.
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
  change.cycles = saturated_change(pair.base.cycles, pair.next.cycles);
  change.microseconds = change.next.microseconds - change.base.microseconds;
  Weighed weighed = weigh(pair, scales);
  if (weighed.base == 0) {
    change.percent = weighed.next == 0 ? 0.0 : 100.0;
  } else {
    double percent =
        100.0 * static_cast<double>(weighed.magnitude()) / static_cast<double>(weighed.base);
    change.percent = weighed.next < weighed.base ? -percent : percent;
  }
  change.status =
      change_status(pair.base.present, pair.next.present, weighed.next <=> weighed.base);
  return change;
}

// The changes of every pair, by the size of the change on the basis, largest first, then by key.
template <class Item, class Key, class MakeItem>
std::vector<Item> changes(std::span<const Key> keys, std::span<const Pair> pairs,
                          const Scales& scales, std::pmr::memory_resource* memory,
                          MakeItem make_item) {
  std::pmr::vector<std::pair<Uint128, std::uint32_t>> order(memory);
  order.reserve(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    order.emplace_back(weigh(pairs[i], scales).magnitude(), static_cast<std::uint32_t>(i));
  }
  std::ranges::sort(order, [&](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : keys[a.second] < keys[b.second];
  });
  std::vector<Item> items;
  items.reserve(order.size());
  for (const auto& [size, i] : order) {
    items.push_back(make_item(keys[i], change_of(pairs[i], scales)));
  }
  return items;
}

// Counts and cycles of each name over both reports.
class NamedPairs {
 public:
  explicit NamedPairs(std::pmr::memory_resource* memory) : ids_(memory), pairs_(memory) {}

  void add(std::string_view name, bool next, std::uint64_t count, std::uint64_t cycles) {
    std::uint32_t id = ids_.id(name);
    if (id == pairs_.size()) {
      pairs_.emplace_back();
    }
    Tally& tally = next ? pairs_[id].next : pairs_[id].base;
    tally.present = true;
    tally.count += count;
    tally.cycles += cycles;
  }

  std::vector<NamedChange> changes(const Scales& scales, std::pmr::memory_resource* memory) const {
    return zor_package::changes<NamedChange, std::string_view>(
        ids_.names(), pairs_, scales, memory, [](std::string_view name, const Change& change) {
          return NamedChange{std::string(name), change};
        });
  }

 private:
  NameIds ids_;
  std::pmr::vector<Pair> pairs_;
};

// Counts and cycles of each tile number over both reports.
class TilePairs {
 public:
  explicit TilePairs(std::pmr::memory_resource* memory)
      : added_(memory), numbers_(memory), pairs_(memory) {}

  void add(std::uint32_t physical_tile, bool next, std::uint64_t count, std::uint64_t cycles) {
    added_.push_back({physical_tile, next, count, cycles});
  }

  // Gathers what was added by tile number, ascending; called once, after both reports.
  void merge() {
    std::ranges::sort(added_, {}, &Added::physical_tile);
    for (const Added& added : added_) {
      if (numbers_.empty() || numbers_.back() != added.physical_tile) {
        numbers_.push_back(added.physical_tile);
        pairs_.emplace_back();
      }
      Tally& tally = added.next ? pairs_.back().next : pairs_.back().base;
      tally.present = true;
      tally.count += added.count;
      tally.cycles += added.cycles;
    }
  }

  // The slowest tile of one side: the most cycles, the lowest number among equals.
  [[nodiscard]] std::pair<std::uint32_t, Tally> slowest(bool next) const {
    std::pair<std::uint32_t, Tally> slowest{};
    for (std::size_t i = 0; i < numbers_.size(); ++i) {
      const Tally& tally = next ? pairs_[i].next : pairs_[i].base;
      if (tally.present && (!slowest.second.present || tally.cycles > slowest.second.cycles)) {
        slowest = {numbers_[i], tally};
      }
    }
    return slowest;
  }

  std::vector<TileChange> changes(const Scales& scales, std::pmr::memory_resource* memory) const {
    return zor_package::changes<TileChange, std::uint32_t>(
        numbers_, pairs_, scales, memory, [](std::uint32_t tile, const Change& change) {
          return TileChange{tile, change};
        });
  }

 private:
  struct Added {
    std::uint32_t physical_tile = 0;
    bool next = false;
    std::uint64_t count = 0;
    std::uint64_t cycles = 0;
  };

  std::pmr::vector<Added> added_;
  std::pmr::vector<std::uint32_t> numbers_;  // ascending
  std::pmr::vector<Pair> pairs_;
};

// The counts and cycles of one tile's names, numbered in the order the tile meets them.
class NameTallies {
 public:
  explicit NameTallies(std::pmr::memory_resource* memory) : ids_(memory) {}

  void add(std::string_view name, std::uint32_t duration) {
    const std::uint32_t id = ids_.id(name);
    if (id == tallies_.size()) {
      tallies_.emplace_back();
    }
    tallies_[id].count += 1;
    tallies_[id].cycles += duration;
  }

  // Keeps the names and tallies past the life of the table's memory.
  void keep(std::vector<std::pair<std::string_view, Tally>>& kept) const {
    kept.clear();
    kept.reserve(tallies_.size());
    for (std::size_t id = 0; id < tallies_.size(); ++id) {
      kept.emplace_back(ids_.names()[id], tallies_[id]);
    }
  }

 private:
  NameIds ids_;
  std::vector<Tally> tallies_;
};

// What one tile of one report adds to a comparison, tallied apart from the other tiles.
struct TileTallies {
  std::uint32_t physical_tile = 0;
  std::uint64_t count = 0;
  std::uint64_t cycles = 0;
  std::vector<std::pair<std::string_view, Tally>> kernels;
  std::vector<std::pair<std::string_view, Tally>> operations;
};

template <class Walk>
void tally_tile(const Walk& walk, std::size_t tile, TileTallies& tallies) {
  std::array<std::byte, kArenaBytes> stack;
  std::pmr::monotonic_buffer_resource arena(stack.data(), stack.size());
  NameTallies kernels(&arena);
  NameTallies operations(&arena);
  tallies.physical_tile = walk.physical_tile(tile);
  tallies.count = walk.sample_count(tile);
  tallies.cycles = 0;
  walk.for_each_fact(tile, [&](const SampleFacts& sample) {
    kernels.add(sample.kernel, sample.duration);
    operations.add(sample.operation, sample.duration);
    tallies.cycles += sample.duration;
  });
  kernels.keep(tallies.kernels);
  operations.keep(tallies.operations);
}

struct Tallies {
  explicit Tallies(std::pmr::memory_resource* memory)
      : kernels(memory), operations(memory), tiles(memory) {}

  // The tiles are tallied in parallel, and added in report order.
  template <class Report>
  void add(const Report& report, bool next) {
    Tally& total_side = next ? total.next : total.base;
    total_side.present = true;
    const auto walk = walk_of(report);
    std::vector<TileTallies> tile_tallies(walk.tile_count());
    parallel::for_each(tile_tallies.size(),
                       [&](std::size_t tile) { tally_tile(walk, tile, tile_tallies[tile]); });
    for (const TileTallies& tile : tile_tallies) {
      for (const auto& [name, tally] : tile.kernels) {
        kernels.add(name, next, tally.count, tally.cycles);
      }
      for (const auto& [name, tally] : tile.operations) {
        operations.add(name, next, tally.count, tally.cycles);
      }
      tiles.add(tile.physical_tile, next, tile.count, tile.cycles);
      total_side.count += tile.count;
      total_side.cycles += tile.cycles;
    }
  }

  NamedPairs kernels;
  NamedPairs operations;
  TilePairs tiles;
  Pair total;
};

template <class Base, class Next>
Result<ReportComparison> compare(const Base& base, const Next& next) {
  std::array<std::byte, kArenaBytes> stack;
  std::pmr::monotonic_buffer_resource arena(stack.data(), stack.size());
  const parallel::SmallWork small(walk_of(base).sample_count() + walk_of(next).sample_count());
  const std::uint64_t base_clock_hz = walk_of(base).clock_hz();
  const std::uint64_t next_clock_hz = walk_of(next).clock_hz();
  Scales scales = scales_of(base_clock_hz, next_clock_hz);
  Tallies tallies(&arena);
  tallies.add(base, false);
  tallies.add(next, true);
  tallies.tiles.merge();
  ReportComparison comparison{.base_clock_hz = base_clock_hz,
                              .next_clock_hz = next_clock_hz,
                              .basis = scales.basis,
                              .times = scales.times};
  comparison.total = change_of(tallies.total, scales);
  auto [base_tile, base_slowest] = tallies.tiles.slowest(false);
  auto [next_tile, next_slowest] = tallies.tiles.slowest(true);
  comparison.base_slowest_tile = base_tile;
  comparison.next_slowest_tile = next_tile;
  comparison.run_length = change_of({base_slowest, next_slowest}, scales);
  comparison.tiles = tallies.tiles.changes(scales, &arena);
  comparison.kernels = tallies.kernels.changes(scales, &arena);
  comparison.operations = tallies.operations.changes(scales, &arena);
  return comparison;
}

}  // namespace

Result<ReportComparison> compare_reports(const ProfileReport& base, const ProfileReport& next) {
  return guarded([&] { return compare(base, next); });
}

Result<ReportComparison> compare_reports(const ReportView& base, const ReportView& next) {
  return guarded([&] { return compare(base, next); });
}

Result<ReportComparison> compare_reports(const ProfileReport& base, const ReportView& next) {
  return guarded([&] { return compare(base, next); });
}

Result<ReportComparison> compare_reports(const ReportView& base, const ProfileReport& next) {
  return guarded([&] { return compare(base, next); });
}

// --- Rendering ---------------------------------------------------------------------------------

std::ostream& operator<<(std::ostream& os, const DurationStats& stats) {
  render::described(os, stats);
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
  if (std::string_view name = name_of(status); !name.empty()) {
    return os << name;
  }
  return os << "ChangeStatus(" << static_cast<unsigned>(status) << ')';
}

std::ostream& operator<<(std::ostream& os, ChangeBasis basis) {
  if (std::string_view name = name_of(basis); !name.empty()) {
    return os << name;
  }
  return os << "ChangeBasis(" << static_cast<unsigned>(basis) << ')';
}

std::ostream& operator<<(std::ostream& os, const ChangeSide& side) {
  render::described(os, side);
  return os;
}

std::ostream& operator<<(std::ostream& os, const Change& change) {
  render::described(os, change);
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
