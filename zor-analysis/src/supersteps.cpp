#include "zor_package/supersteps.hpp"

#include <algorithm>
#include <bit>
#include <cassert>
#include <limits>
#include <memory_resource>
#include <optional>
#include <ostream>
#include <span>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "boundary.hpp"
#include "name_ids.hpp"
#include "parallel.hpp"
#include "render.hpp"
#include "sample_walk.hpp"
#include "saturated.hpp"
#include "superstep_rule.hpp"
#include "tile_visit.hpp"

namespace zor_package {

namespace {

// The working buffers come from an arena that starts on the stack: a small report needs no heap
// for them, a large one a few large blocks.
constexpr std::size_t kArenaBytes = 16 * 1024;

constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

// What every tile contributed to one superstep so far.
struct Accumulator {
  std::uint64_t work = 0;         // sum over the tiles
  std::uint64_t cycles = 0;       // work and wait, over the tiles
  std::uint64_t max_work = 0;     // the straggler's
  std::uint64_t second_work = 0;  // the largest work of any tile but the straggler
  std::uint64_t length = 0;
  std::uint64_t wait = 0;
  std::uint32_t straggler_tile = 0;
  std::size_t straggler_entry = 0;
};

// A kernel's cycles in one superstep, over all tiles, keyed by superstep and kernel number.
// A superstep number is below 2^32: a tile holds fewer samples than that.
std::uint64_t kernel_key(std::uint64_t superstep, std::uint32_t kernel) {
  return (superstep << 32U) | kernel;
}

// The cycles of each (superstep, kernel) key: an open-addressing table, one slot of two words a
// key and no allocation a key, since the first pass adds to it for every kernel of every tile's
// superstep. No key is all ones: a superstep number is below 2^32 - 1. A small table comes from
// the arena; a larger one from the heap, so that the tables it outgrows are given back.
class KernelTotals {
 public:
  explicit KernelTotals(std::pmr::memory_resource* memory) : memory_(memory) {}

  void add(std::uint64_t key, std::uint64_t cycles) { slot(key).cycles += cycles; }

  [[nodiscard]] std::uint64_t find(std::uint64_t key) const {
    if (!table_) {
      return 0;
    }
    const std::pmr::vector<Slot>& slots = *table_;
    const std::size_t mask = slots.size() - 1;
    for (std::size_t i = index_of(key, mask);; i = (i + 1) & mask) {
      if (slots[i].key == key) {
        return slots[i].cycles;
      }
      if (slots[i].key == kEmpty) {
        return 0;
      }
    }
  }

  // Forgets the keys of supersteps from `limit` on, in a table sized for those kept.
  void drop_from(std::uint64_t limit) {
    if (!table_) {
      return;
    }
    const auto kept = [limit](const Slot& slot) {
      return slot.key != kEmpty && (slot.key >> 32U) < limit;
    };
    const auto count = static_cast<std::size_t>(std::ranges::count_if(*table_, kept));
    if (count == 0) {
      table_.reset();
      used_ = 0;
      return;
    }
    rebuild(std::bit_ceil(std::max(2 * (count + 1), kInitialSlots)), kept);
  }

 private:
  static constexpr std::uint64_t kEmpty = kMaxU64;
  static constexpr std::size_t kInitialSlots = 64;
  static constexpr std::size_t kArenaSlots = 1024;

  struct Slot {
    std::uint64_t key = kEmpty;
    std::uint64_t cycles = 0;
  };

  static std::size_t index_of(std::uint64_t key, std::size_t mask) {
    const std::uint64_t hash = key * 0x9e3779b97f4a7c15;
    return static_cast<std::size_t>(hash ^ (hash >> 32U)) & mask;
  }

  // The slot of `key`, made with no cycles when it is new.
  Slot& slot(std::uint64_t key) {
    const std::size_t size = table_ ? table_->size() : 0;
    if ((used_ + 1) * 2 > size) {
      rebuild(std::max(2 * size, kInitialSlots), [](const Slot& s) { return s.key != kEmpty; });
    }
    std::pmr::vector<Slot>& slots = *table_;
    const std::size_t mask = slots.size() - 1;
    for (std::size_t i = index_of(key, mask);; i = (i + 1) & mask) {
      if (slots[i].key == key) {
        return slots[i];
      }
      if (slots[i].key == kEmpty) {
        ++used_;
        slots[i].key = key;
        return slots[i];
      }
    }
  }

  // Replaces the table with one of `size` slots (a power of 2) that holds the slots `keep` keeps.
  template <class Keep>
  void rebuild(std::size_t size, const Keep& keep) {
    std::pmr::vector<Slot> slots(size, Slot{},
                                 size <= kArenaSlots ? memory_ : std::pmr::get_default_resource());
    const std::size_t mask = size - 1;
    used_ = 0;
    for (const Slot& old : table_ ? std::span<const Slot>(*table_) : std::span<const Slot>()) {
      if (!keep(old)) {
        continue;
      }
      std::size_t i = index_of(old.key, mask);
      while (slots[i].key != kEmpty) {
        i = (i + 1) & mask;
      }
      slots[i] = old;
      ++used_;
    }
    table_.emplace(std::move(slots));  // a moved vector keeps its memory resource
  }

  std::pmr::memory_resource* memory_;
  std::optional<std::pmr::vector<Slot>> table_;
  std::size_t used_ = 0;  // keys held
};

// The cycles of each kernel that one tile ran in its current superstep: a dense table by kernel
// number, and the kernels touched, so that starting the next superstep costs only those.
class KernelCycles {
 public:
  explicit KernelCycles(std::pmr::memory_resource* memory) : cycles_(memory), touched_(memory) {}

  void add(std::uint32_t kernel, std::uint32_t duration) {
    if (kernel >= cycles_.size()) {
      cycles_.resize(kernel + 1, 0);
    }
    if (cycles_[kernel] == 0 && duration != 0) {
      touched_.push_back(kernel);
    }
    cycles_[kernel] += duration;
  }

  // Calls visit(kernel, cycles) for each kernel with cycles, then forgets them all.
  template <class Visit>
  void drain(Visit&& visit) {
    for (std::uint32_t kernel : touched_) {
      visit(kernel, cycles_[kernel]);
      cycles_[kernel] = 0;
    }
    touched_.clear();
  }

 private:
  std::pmr::vector<std::uint64_t> cycles_;
  std::pmr::vector<std::uint32_t> touched_;
};

// What one tile's samples give the first pass, worked out apart from the other tiles: the work
// and wait of its supersteps below a limit, with each superstep's kernel cycles under numbers of
// the tile's own, and the cycles of its supersteps from the limit on.
struct TileSupersteps {
  std::uint32_t tile = 0;
  std::uint64_t samples = 0;
  std::uint64_t synchronizations = 0;
  std::uint64_t tail = 0;    // work after the last synchronisation
  std::uint64_t beyond = 0;  // work and wait of the supersteps from the limit on
  std::vector<std::pair<std::uint64_t, std::uint32_t>> steps;  // work and wait, below the limit
  // Superstep k's kernels are kernel_cycles[kernel_ends[k - 1]] up to
  // kernel_cycles[kernel_ends[k]].
  std::vector<std::pair<std::uint32_t, std::uint64_t>> kernel_cycles;
  std::vector<std::size_t> kernel_ends;
  std::vector<std::string_view> kernels;  // the names of the tile's kernel numbers
  std::vector<std::uint32_t> kernel_ids;  // their numbers in the report, given as it is added
};

// Walks the tile at `entry`, recording its supersteps below `limit` and summing those after.
template <class Walk>
void walk_tile_supersteps(const Walk& walk, std::size_t entry, std::uint64_t limit,
                          bool with_kernels, TileSupersteps& walked) {
  std::array<std::byte, kArenaBytes> stack;
  std::pmr::monotonic_buffer_resource arena(stack.data(), stack.size());
  NameIds kernels(&arena);
  KernelCycles current(&arena);
  walked.tile = walk.physical_tile(entry);
  walked.samples = 0;
  walked.beyond = 0;
  walked.steps.clear();
  walked.kernel_cycles.clear();
  walked.kernel_ends.clear();
  SuperstepSplitter splitter;
  walk.for_each_step(entry, [&](std::uint32_t duration, StepKind kind, const auto& kernel) {
    ++walked.samples;
    const std::uint64_t superstep = splitter.superstep();
    const std::optional<ClosedSuperstep> closed = splitter.take(kind, duration);
    if (!closed) {
      if (with_kernels && superstep < limit) {
        current.add(kernels.id(kernel()), duration);
      }
      return;
    }
    if (closed->superstep < limit) {
      walked.steps.emplace_back(closed->work, closed->wait);
      current.drain([&](std::uint32_t id, std::uint64_t cycles) {
        walked.kernel_cycles.emplace_back(id, cycles);
      });
      walked.kernel_ends.push_back(walked.kernel_cycles.size());
    } else {
      walked.beyond += closed->work + closed->wait;
    }
  });
  walked.synchronizations = splitter.superstep();
  walked.tail = splitter.work();
  walked.kernels.assign(kernels.names().begin(), kernels.names().end());
}

// The state of the first pass. Tiles are walked in parallel, a batch at a time so that memory
// stays bounded, and added in report order, which decides the stragglers among equals and the
// supersteps that every tile has.
class FirstPass {
 public:
  FirstPass(std::pmr::memory_resource* memory, bool kernels, std::size_t threads)
      : with_kernels_(kernels),
        kernels_(memory),
        steps_(memory),
        sync_counts_(memory),
        tile_numbers_(memory) {
    // One table of kernel cycles for each thread, each holding the supersteps whose number leaves
    // its index when divided by their count. A table of several takes its memory from the heap,
    // which the threads may share, and not from the arena.
    std::pmr::memory_resource* shared = threads == 1 ? memory : std::pmr::get_default_resource();
    kernel_totals_.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) {
      kernel_totals_.emplace_back(shared);
    }
  }

  // Walks every tile, calling `visit` for each on the thread that walked it.
  template <class Walk>
  void run(const Walk& walk, TileVisit visit) {
    const std::size_t tiles = walk.tile_count();
    const std::size_t batch = parallel::threads_for(tiles) * kTilesPerThread;
    std::vector<TileSupersteps> walked(std::min(batch, tiles));
    for (std::size_t first = 0; first < tiles; first += batch) {
      const std::size_t count = std::min(batch, tiles - first);
      // The limit only falls as tiles are added: what is recorded below it now is all that
      // adding these tiles can use.
      const std::uint64_t limit = limit_;
      parallel::for_each(count, [&](std::size_t i) {
        walk_tile_supersteps(walk, first + i, limit, with_kernels_, walked[i]);
        visit(first + i);
      });
      for (std::size_t i = 0; i < count; ++i) {
        add_tile(first + i, walked[i]);
      }
      add_kernel_cycles(std::span(walked).first(count));
    }
  }

  [[nodiscard]] const NameIds& kernels() const { return kernels_; }
  [[nodiscard]] std::span<const Accumulator> steps() const { return steps_; }
  [[nodiscard]] std::uint64_t participants() const { return participants_; }
  [[nodiscard]] std::uint64_t tail_cycles() const { return tail_; }
  [[nodiscard]] std::uint64_t unanalysed_cycles() const { return unanalysed_; }

  // The kernel's cycles in the superstep over all tiles.
  [[nodiscard]] std::uint64_t kernel_total(std::uint64_t superstep, std::uint32_t kernel) const {
    return kernel_totals_[superstep % kernel_totals_.size()].find(kernel_key(superstep, kernel));
  }

  [[nodiscard]] SynchronizationCounts synchronizations() const {
    SynchronizationCounts counts;
    if (sync_counts_.empty()) {
      return counts;
    }
    auto [fewest, most] = std::ranges::minmax(sync_counts_);
    counts.fewest = fewest;
    counts.most = most;
    for (std::size_t i = 0; i < sync_counts_.size(); ++i) {
      if (sync_counts_[i] == fewest && counts.fewest_tiles.size() < kSynchronizationExamples) {
        counts.fewest_tiles.push_back(tile_numbers_[i]);
      }
      if (sync_counts_[i] == most && counts.most_tiles.size() < kSynchronizationExamples) {
        counts.most_tiles.push_back(tile_numbers_[i]);
      }
    }
    return counts;
  }

 private:
  // Enough tiles a batch that threads seldom wait for the slowest tile of one.
  static constexpr std::size_t kTilesPerThread = 16;

  void add_tile(std::size_t entry, TileSupersteps& walked) {
    // Entries without samples ran nothing that was profiled: they take no part.
    if (walked.samples == 0) {
      return;
    }
    walked.kernel_ids.clear();
    for (std::string_view name : walked.kernels) {
      walked.kernel_ids.push_back(kernels_.id(name));
    }
    for (std::uint64_t k = 0; k < walked.steps.size(); ++k) {
      const auto [work, wait] = walked.steps[k];
      if (k < limit_) {
        close_superstep(k, entry, walked.tile, work, wait);
      } else {
        unanalysed_ += work + wait;
      }
    }
    unanalysed_ += walked.beyond;
    tail_ += walked.tail;
    ++participants_;
    const std::uint64_t superstep = walked.synchronizations;
    sync_counts_.push_back(superstep);
    tile_numbers_.push_back(walked.tile);
    // No later tile can raise the number of supersteps that every tile has.
    if (superstep < limit_) {
      for (std::uint64_t k = superstep; k < steps_.size(); ++k) {
        unanalysed_ += steps_[k].cycles;
      }
      steps_.resize(superstep);
      limit_ = superstep;
      for (KernelTotals& totals : kernel_totals_) {
        totals.drop_from(limit_);
      }
    }
  }

  // Adds the kernel cycles of the tiles just added, in their supersteps below the limit, each
  // table on a thread of its own. The totals are sums of integers, the same in any order.
  void add_kernel_cycles(std::span<const TileSupersteps> walked) {
    const std::size_t tables = kernel_totals_.size();
    parallel::for_each(tables, [&](std::size_t table) {
      KernelTotals& totals = kernel_totals_[table];
      for (const TileSupersteps& tile : walked) {
        const std::uint64_t steps = std::min<std::uint64_t>(tile.steps.size(), limit_);
        for (std::uint64_t k = table; k < steps; k += tables) {
          const std::size_t from = k == 0 ? 0 : tile.kernel_ends[k - 1];
          for (std::size_t i = from; i < tile.kernel_ends[k]; ++i) {
            const auto [id, cycles] = tile.kernel_cycles[i];
            totals.add(kernel_key(k, tile.kernel_ids[id]), cycles);
          }
        }
      }
    });
  }

  void close_superstep(std::uint64_t superstep, std::size_t entry, std::uint32_t tile,
                       std::uint64_t work, std::uint32_t wait) {
    if (superstep == steps_.size()) {
      steps_.push_back({.max_work = work, .straggler_tile = tile, .straggler_entry = entry});
    } else {
      Accumulator& step = steps_[superstep];
      if (displaces_straggler(work, tile, step.max_work, step.straggler_tile)) {
        step.second_work = step.max_work;
        step.max_work = work;
        step.straggler_tile = tile;
        step.straggler_entry = entry;
      } else {
        step.second_work = std::max(step.second_work, work);
      }
    }
    Accumulator& step = steps_[superstep];
    step.work += work;
    step.wait += wait;
    step.cycles += work + wait;
    step.length = std::max(step.length, work + wait);
  }

  bool with_kernels_;
  NameIds kernels_;
  std::pmr::vector<Accumulator> steps_;
  std::vector<KernelTotals> kernel_totals_;      // superstep k's in table k % their count
  std::pmr::vector<std::uint64_t> sync_counts_;  // of each participating entry
  std::pmr::vector<std::uint32_t> tile_numbers_;
  std::uint64_t limit_ = kMaxU64;  // the fewest supersteps of any tile so far
  std::uint64_t participants_ = 0;
  std::uint64_t tail_ = 0;
  std::uint64_t unanalysed_ = 0;
};

SuperstepFigures figures_of(std::uint64_t superstep, const Accumulator& step, std::uint64_t tiles) {
  SuperstepFigures figures{.superstep = superstep,
                           .straggler_tile = step.straggler_tile,
                           .max_work = step.max_work,
                           .mean_work = static_cast<double>(step.work) / static_cast<double>(tiles),
                           .length = step.length};
  figures.imbalance_cycles =
      saturated(static_cast<Uint128>(step.max_work) * tiles - static_cast<Uint128>(step.work));
  figures.load_balance =
      step.max_work == 0 ? 1.0 : figures.mean_work / static_cast<double>(step.max_work);
  return figures;
}

// Each straggling tile's supersteps and excess, most supersteps first, then by excess, then by
// number.
std::vector<StragglerTile> stragglers_of(std::span<const Accumulator> steps,
                                         std::pmr::memory_resource* memory) {
  std::pmr::unordered_map<std::uint32_t, StragglerTile> by_tile(memory);
  for (const Accumulator& step : steps) {
    StragglerTile& tile = by_tile[step.straggler_tile];
    tile.tile = step.straggler_tile;
    tile.supersteps += 1;
    tile.excess_cycles += step.max_work - step.second_work;
  }
  std::vector<StragglerTile> stragglers;
  stragglers.reserve(by_tile.size());
  for (const auto& [number, tile] : by_tile) {
    stragglers.push_back(tile);
  }
  std::ranges::sort(stragglers, [](const StragglerTile& a, const StragglerTile& b) {
    if (a.supersteps != b.supersteps) {
      return a.supersteps > b.supersteps;
    }
    return a.excess_cycles != b.excess_cycles ? a.excess_cycles > b.excess_cycles : a.tile < b.tile;
  });
  return stragglers;
}

// One straggling entry's part of the second pass: what each of its kernels ran beyond the
// tiles' mean in each superstep it straggled, in the order of its samples.
template <class Walk>
void excesses_of(const Walk& walk, const FirstPass& pass, std::size_t entry,
                 std::vector<std::pair<std::uint32_t, double>>& excesses) {
  std::span<const Accumulator> steps = pass.steps();
  const auto tiles = static_cast<double>(pass.participants());
  std::array<std::byte, kArenaBytes> stack;
  std::pmr::monotonic_buffer_resource arena(stack.data(), stack.size());
  KernelCycles current(&arena);
  SuperstepSplitter splitter;
  walk.for_each_step(entry, [&](std::uint32_t duration, StepKind kind, const auto& name) {
    const std::uint64_t superstep = splitter.superstep();
    if (superstep >= steps.size()) {
      return;
    }
    if (!splitter.take(kind, duration)) {
      if (steps[superstep].straggler_entry == entry) {
        // The first pass numbered every kernel of the analysed supersteps.
        const std::uint32_t kernel = pass.kernels().find(name());
        assert(kernel != NameIds::kNone);
        current.add(kernel, duration);
      }
      return;
    }
    current.drain([&](std::uint32_t kernel, std::uint64_t cycles) {
      const double mean = static_cast<double>(pass.kernel_total(superstep, kernel)) / tiles;
      excesses.emplace_back(kernel, std::max(0.0, static_cast<double>(cycles) - mean));
    });
  });
}

// The second pass: over the samples of the straggling entries only, what each of their kernels
// ran beyond the tiles' mean in the supersteps they straggled. The entries are walked in
// parallel and their excesses added in entry order, so that the sums are the same bits.
template <class Walk>
std::vector<DelayCost> delay_costs_of(const Walk& walk, const FirstPass& pass,
                                      std::pmr::memory_resource* memory) {
  std::span<const Accumulator> steps = pass.steps();
  std::pmr::vector<std::size_t> entries(memory);
  entries.reserve(steps.size());
  for (const Accumulator& step : steps) {
    entries.push_back(step.straggler_entry);
  }
  std::ranges::sort(entries);
  entries.erase(std::unique(entries.begin(), entries.end()), entries.end());

  std::vector<std::vector<std::pair<std::uint32_t, double>>> excesses(entries.size());
  parallel::for_each(entries.size(),
                     [&](std::size_t i) { excesses_of(walk, pass, entries[i], excesses[i]); });
  std::pmr::vector<double> costs(pass.kernels().names().size(), 0.0, memory);
  for (const auto& entry : excesses) {
    for (const auto& [kernel, excess] : entry) {
      costs[kernel] += excess;
    }
  }

  std::vector<DelayCost> ranked;
  const auto& names = pass.kernels().names();
  for (std::size_t kernel = 0; kernel < costs.size(); ++kernel) {
    if (costs[kernel] > 0) {
      ranked.push_back({std::string(names[kernel]), costs[kernel]});
    }
  }
  std::ranges::sort(ranked, [](const DelayCost& a, const DelayCost& b) {
    return a.cycles != b.cycles ? a.cycles > b.cycles : a.kernel < b.kernel;
  });
  return ranked;
}

// The analysis; with `straggler_entries`, also the report entry of each superstep's straggler.
template <class Report>
Result<SuperstepAnalysis> analyse(const Report& report, SuperstepParts parts,
                                  std::vector<std::size_t>* straggler_entries = nullptr,
                                  TileVisit visit = {}) {
  const auto walk = walk_of(report);
  const parallel::SmallWork small(walk.sample_count());
  std::array<std::byte, kArenaBytes> stack;
  std::pmr::monotonic_buffer_resource arena(stack.data(), stack.size());
  std::pmr::unsynchronized_pool_resource pool(&arena);
  const bool delay_costs = parts == SuperstepParts::All;
  FirstPass pass(&pool, delay_costs, parallel::threads_for(walk.tile_count()));
  pass.run(walk, visit);

  SuperstepAnalysis analysis{.clock_hz = walk.clock_hz(),
                             .tiles = pass.participants(),
                             .tail_cycles = pass.tail_cycles(),
                             .unanalysed_cycles = pass.unanalysed_cycles(),
                             .synchronizations = pass.synchronizations()};
  if (pass.participants() == 0) {
    return analysis;
  }
  std::span<const Accumulator> steps = pass.steps();
  analysis.count = steps.size();
  analysis.by_superstep.reserve(steps.size());
  double mean_sum = 0;
  Uint128 max_sum = 0;
  for (std::uint64_t k = 0; k < steps.size(); ++k) {
    const SuperstepFigures& figures =
        analysis.by_superstep.emplace_back(figures_of(k, steps[k], pass.participants()));
    mean_sum += figures.mean_work;
    max_sum += figures.max_work;
    analysis.recoverable += static_cast<double>(figures.max_work) - figures.mean_work;
    analysis.wait_cycles = saturated(static_cast<Uint128>(analysis.wait_cycles) + steps[k].wait);
  }
  analysis.critical_path = saturated(max_sum);
  analysis.load_balance = max_sum == 0 ? 1.0 : mean_sum / static_cast<double>(max_sum);
  analysis.stragglers = stragglers_of(steps, &pool);
  if (straggler_entries != nullptr) {
    for (const Accumulator& step : steps) {
      straggler_entries->push_back(step.straggler_entry);
    }
  }
  if (delay_costs) {
    analysis.delay_costs = delay_costs_of(walk, pass, &pool);
  }
  return analysis;
}

}  // namespace

Result<SuperstepAnalysis> analyse_supersteps(const ProfileReport& report, SuperstepParts parts) {
  return guarded([&] { return analyse(report, parts); });
}

Result<SuperstepAnalysis> analyse_supersteps(const ReportView& report, SuperstepParts parts) {
  return guarded([&] { return analyse(report, parts); });
}

Result<SuperstepAnalysis> analyse_supersteps_visiting(const ProfileReport& report,
                                                      SuperstepParts parts, TileVisit visit) {
  return guarded([&] { return analyse(report, parts, nullptr, visit); });
}

Result<SuperstepAnalysis> analyse_supersteps_visiting(const ReportView& report,
                                                      SuperstepParts parts, TileVisit visit) {
  return guarded([&] { return analyse(report, parts, nullptr, visit); });
}

namespace {

template <class Report>
Result<LocatedSupersteps> located(const Report& report, SuperstepParts parts) {
  return guarded([&]() -> Result<LocatedSupersteps> {
    LocatedSupersteps located;
    Result<SuperstepAnalysis> analysis = analyse(report, parts, &located.straggler_entries);
    if (!analysis) {
      return std::unexpected(std::move(analysis.error()));
    }
    located.analysis = std::move(*analysis);
    return located;
  });
}

}  // namespace

Result<LocatedSupersteps> locate_supersteps(const ProfileReport& report, SuperstepParts parts) {
  return located(report, parts);
}

Result<LocatedSupersteps> locate_supersteps(const ReportView& report, SuperstepParts parts) {
  return located(report, parts);
}

// --- Comparison --------------------------------------------------------------------------------

namespace {

SuperstepRun run_of(const SuperstepAnalysis& analysis) {
  return {.count = analysis.count,
          .load_balance = analysis.load_balance,
          .critical_path = analysis.critical_path,
          .recoverable = analysis.recoverable};
}

std::uint64_t magnitude(const SuperstepChange& change) {
  return change.next_max_work > change.base_max_work ? change.next_max_work - change.base_max_work
                                                     : change.base_max_work - change.next_max_work;
}

}  // namespace

namespace {

SuperstepComparison compared(const SuperstepAnalysis& base, const SuperstepAnalysis& next) {
  SuperstepComparison comparison{.base = run_of(base), .next = run_of(next)};
  comparison.load_balance_points = 100.0 * (next.load_balance - base.load_balance);
  comparison.critical_path_percent = percent_change(base.critical_path, next.critical_path);
  const std::uint64_t count = std::max(base.count, next.count);
  comparison.by_superstep.reserve(count);
  for (std::uint64_t k = 0; k < count; ++k) {
    SuperstepChange change{.superstep = k};
    const bool in_base = k < base.by_superstep.size();
    const bool in_next = k < next.by_superstep.size();
    change.presence = in_base && in_next ? SuperstepPresence::Both
                      : in_base          ? SuperstepPresence::BaseOnly
                                         : SuperstepPresence::NextOnly;
    if (in_base) {
      const SuperstepFigures& figures = base.by_superstep[k];
      change.base_max_work = figures.max_work;
      change.base_straggler_tile = figures.straggler_tile;
      change.base_load_balance = figures.load_balance;
    }
    if (in_next) {
      const SuperstepFigures& figures = next.by_superstep[k];
      change.next_max_work = figures.max_work;
      change.next_straggler_tile = figures.straggler_tile;
      change.next_load_balance = figures.load_balance;
    }
    change.change_cycles = saturated_change(change.base_max_work, change.next_max_work);
    comparison.by_superstep.push_back(change);
  }
  std::ranges::sort(comparison.by_superstep,
                    [](const SuperstepChange& a, const SuperstepChange& b) {
                      const std::uint64_t ma = magnitude(a);
                      const std::uint64_t mb = magnitude(b);
                      return ma != mb ? ma > mb : a.superstep < b.superstep;
                    });
  return comparison;
}

}  // namespace

Result<SuperstepComparison> compare_supersteps(const SuperstepAnalysis& base,
                                               const SuperstepAnalysis& next) {
  return guarded([&]() -> Result<SuperstepComparison> { return compared(base, next); });
}

namespace {

template <class Base, class Next>
Result<SuperstepComparison> compare(const Base& base, const Next& next) {
  // The comparison reads no delay cost: neither side works them out.
  Result<SuperstepAnalysis> base_analysis =
      analyse_supersteps(base, SuperstepParts::WithoutDelayCosts);
  if (!base_analysis) {
    return std::unexpected(base_analysis.error());
  }
  Result<SuperstepAnalysis> next_analysis =
      analyse_supersteps(next, SuperstepParts::WithoutDelayCosts);
  if (!next_analysis) {
    return std::unexpected(next_analysis.error());
  }
  return compare_supersteps(*base_analysis, *next_analysis);
}

}  // namespace

Result<SuperstepComparison> compare_supersteps(const ProfileReport& base,
                                               const ProfileReport& next) {
  return compare(base, next);
}

Result<SuperstepComparison> compare_supersteps(const ReportView& base, const ReportView& next) {
  return compare(base, next);
}

Result<SuperstepComparison> compare_supersteps(const ProfileReport& base, const ReportView& next) {
  return compare(base, next);
}

Result<SuperstepComparison> compare_supersteps(const ReportView& base, const ProfileReport& next) {
  return compare(base, next);
}

// --- Rendering ---------------------------------------------------------------------------------

std::ostream& operator<<(std::ostream& os, const SuperstepFigures& figures) {
  render::described(os, figures);
  return os;
}

std::ostream& operator<<(std::ostream& os, const StragglerTile& tile) {
  render::described(os, tile);
  return os;
}

std::ostream& operator<<(std::ostream& os, const DelayCost& cost) {
  render::described(os, cost);
  return os;
}

std::ostream& operator<<(std::ostream& os, const SynchronizationCounts& counts) {
  render::described(os, counts);
  return os;
}

std::ostream& operator<<(std::ostream& os, const SuperstepAnalysis& analysis) {
  render::Record(os, "SuperstepAnalysis")
      .field("clock_hz", analysis.clock_hz)
      .field("tiles", analysis.tiles)
      .field("count", analysis.count)
      .field("load_balance", analysis.load_balance)
      .field("critical_path", analysis.critical_path)
      .field("recoverable", analysis.recoverable)
      .field("wait_cycles", analysis.wait_cycles)
      .field("tail_cycles", analysis.tail_cycles)
      .field("unanalysed_cycles", analysis.unanalysed_cycles)
      .field("synchronizations", analysis.synchronizations)
      .field("by_superstep", analysis.by_superstep)
      .field("stragglers", analysis.stragglers)
      .field("delay_costs", analysis.delay_costs);
  return os;
}

std::ostream& operator<<(std::ostream& os, SuperstepPresence presence) {
  if (std::string_view name = name_of(presence); !name.empty()) {
    return os << name;
  }
  return os << "SuperstepPresence(" << static_cast<unsigned>(presence) << ')';
}

std::ostream& operator<<(std::ostream& os, const SuperstepChange& change) {
  render::described(os, change);
  return os;
}

std::ostream& operator<<(std::ostream& os, const SuperstepRun& run) {
  render::Record(os, "SuperstepRun")
      .field("count", run.count)
      .field("load_balance", run.load_balance)
      .field("critical_path", run.critical_path)
      .field("recoverable", run.recoverable);
  return os;
}

std::ostream& operator<<(std::ostream& os, const SuperstepComparison& comparison) {
  render::Record(os, "SuperstepComparison")
      .field("base", comparison.base)
      .field("next", comparison.next)
      .field("load_balance_points", comparison.load_balance_points)
      .field("critical_path_percent", comparison.critical_path_percent)
      .field("by_superstep", comparison.by_superstep);
  return os;
}

}  // namespace zor_package
