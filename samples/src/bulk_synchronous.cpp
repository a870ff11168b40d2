/*
 * Builds the generated bulk-synchronous report that the header describes. For each superstep,
 * bulk_synchronous_run first plans every tile's pieces: it draws their sizes, kernels and the
 * planted extra, then scales them. Once all tiles are planned, the slowest tile's work is known,
 * and each tile's pieces are written through its TileWriter, followed by a Synchronization sample.
 * One SplitMix64 stream seeded from the options makes every draw in a fixed order, so the report
 * depends only on the options. The exchange drawn for a tile in superstep k opens its superstep k
 * + 1, and the last one becomes its tail.
 */
#include "zor_samples/bulk_synchronous.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "zor_samples/splitmix64.hpp"

namespace zor_package::samples {
namespace {

using Random = SplitMix64;

struct Piece {
  StepKind kind;
  // Pieces are planned before they are written. `cycles` starts raw and is replaced by its scaled
  // value once the tile's plan is complete.
  std::uint32_t kernel;  // index into the kernel names; kernels() for the straggler's kernel
  std::uint32_t cycles;
};

// One tile's samples as they are generated, its counter running on from sample to sample.
class TileWriter {
 public:
  // Keeps a reference into run.report.tiles, so that vector must not grow or move after the
  // writers are made.
  TileWriter(TileProfile& tile, std::uint32_t first_counter)
      : tile_(tile), counter_(first_counter) {}

  void add(StepKind kind, const std::string& kernel, const std::string& operation,
           std::uint32_t cycles, std::uint32_t gap) {
    const std::uint32_t start = counter_;
    // For example, start 0xffffff00 and 0x200 cycles give end 0x100.
    const std::uint32_t end = start + cycles;  // wraps as the hardware's does
    // local_index is the sample's position in the tile's list, so a tile's samples are numbered 0,
    // 1, 2 and so on.
    tile_.samples.push_back(
        {.step = {.local_index = static_cast<std::uint32_t>(tile_.samples.size()),
                  .phase = 0,
                  .epoch = 0,
                  .operation = operation,
                  .kind = kind,
                  .kernel = kernel},
         .start_cycle = start,
         .end_cycle = end});
    // The gap cycles belong to no sample; the next sample starts after them.
    counter_ = end + gap;
  }

 private:
  TileProfile& tile_;
  std::uint32_t counter_;
};

// Splits `total` into `parts` positive-or-zero pieces at random.
std::vector<std::uint32_t> split(Random& random, std::uint32_t total, std::uint32_t parts) {
  // Holds 0 and `total` plus parts - 1 random cuts, so the sorted differences always add up to
  // `total`. For example, total 100 and draws 70 and 20 sort to 0, 20, 70, 100 and give 20, 50,
  // 30. With parts 0 or 1 the result is just {total}.
  std::vector<std::uint32_t> cuts{0, total};
  for (std::uint32_t i = 1; i < parts; ++i) {
    cuts.push_back(random.between(0, total));
  }
  std::ranges::sort(cuts);
  std::vector<std::uint32_t> pieces;
  for (std::size_t i = 1; i < cuts.size(); ++i) {
    pieces.push_back(cuts[i] - cuts[i - 1]);
  }
  return pieces;
}

// `cycles` times `factor`, to the nearest cycle, within 0 and 2^32 - 1.
std::uint32_t scaled(std::uint32_t cycles, double factor) {
  const double product = static_cast<double>(cycles) * factor;
  constexpr double kMost = std::numeric_limits<std::uint32_t>::max();
  // Catches zero, negative and NaN products; a non-positive factor therefore yields 0.
  if (!(product > 0)) {
    return 0;
  }
  // For example, 4000 × 1.5 gives 6000, and 3e9 × 2 clamps to 4294967295; llround rounds a half
  // away from zero.
  return product >= kMost ? std::numeric_limits<std::uint32_t>::max()
                          : static_cast<std::uint32_t>(std::llround(product));
}

// What a piece's cycles are multiplied by: the run's scale, and a compute kernel's own factor.
double piece_factor(const BulkSynchronousOptions& options, const Piece& piece,
                    std::size_t kernel_count) {
  // The straggler's kernel index equals kernel_count, so the straggler gets only `scale`. Kernels
  // past the end of kernel_scales also get `scale` alone.
  const bool listed_kernel = piece.kind == StepKind::Compute && piece.kernel < kernel_count &&
                             piece.kernel < options.kernel_scales.size();
  return listed_kernel ? options.scale * options.kernel_scales[piece.kernel] : options.scale;
}

}  // namespace

BulkSynchronousRun bulk_synchronous_run(const BulkSynchronousOptions& options) {
  Random random(options.seed);
  std::vector<std::string> kernels;
  // At least one name is made, so that the draw between(0, size - 1) and k % size stay defined
  // when the option is 0.
  for (std::uint32_t i = 0; i < std::max(options.kernels, 1U); ++i) {
    kernels.push_back("compute/kernel_" + std::to_string(i));
  }
  std::vector<std::string> operations;
  for (std::uint32_t i = 0; i < std::max(options.operations, 1U); ++i) {
    operations.push_back("layer." + std::to_string(i));
  }
  const std::string straggler_kernel(kStragglerKernel);
  const std::string exchange_kernel = "exchange/all_to_all";
  const std::string idle_kernel = "idle";
  const std::string sync_kernel = "sync";

  const std::uint32_t tiles = options.tiles;
  const std::uint32_t supersteps = options.supersteps;
  BulkSynchronousRun run;
  run.report.clock_hz = options.clock_hz;
  run.work.assign(std::size_t{tiles} * supersteps, 0);
  run.wait.assign(std::size_t{tiles} * supersteps, 0);
  std::vector<TileWriter> writers;
  // Sized before any writer is made, because the writers hold references into this vector.
  run.report.tiles.resize(tiles);
  for (std::uint32_t t = 0; t < tiles; ++t) {
    run.report.tiles[t].physical_tile = t;
    // Every other tile starts within a superstep or two of the counter's end, so that it wraps.
    const std::uint32_t first = t % 2 == 1 ? 0xffffffffU - random.between(0, 2 * options.work)
                                           : static_cast<std::uint32_t>(random.next());
    writers.emplace_back(run.report.tiles[t], first);
  }

  // The exchange that follows each tile's synchronisation, counted in its next superstep.
  std::vector<std::uint32_t> exchange(tiles, 0);
  const std::uint32_t compute_samples = std::max(options.compute_samples, 1U);
  const std::uint32_t latency = scaled(options.latency, options.scale);
  std::vector<std::vector<Piece>> pieces(tiles);
  for (std::uint32_t k = 0; k < supersteps; ++k) {
    // Drawn every superstep, even when nothing is planted, so the draws that follow are the same
    // with or without a straggler. max(tiles, 1) keeps tiles - 1 from wrapping when tiles is 0.
    const std::uint32_t planted = random.between(0, std::max(tiles, 1U) - 1);
    if (options.straggle > 0 && tiles > 0) {
      run.planted.push_back({.superstep = k,
                             .tile = planted,
                             .extra_cycles = scaled(options.straggle, options.scale)});
    }
    std::uint64_t max_work = 0;
    for (std::uint32_t t = 0; t < tiles; ++t) {
      std::vector<Piece>& tile = pieces[t];
      tile.clear();
      // The exchange carried in from the last superstep counts against this superstep's total. For
      // example, work 4000, a noise draw of 250 and an exchange of 700 leave 3550 compute cycles;
      // if the exchange exceeds the total, nothing is left.
      const std::uint32_t total = options.work + random.between(0, options.noise);
      const std::uint32_t before = k == 0 ? 0 : exchange[t];
      const std::uint32_t compute = total > before ? total - before : 0;
      const bool idle = random.between(0, 3) == 0;
      // One more part when idle, and that last part becomes the idle sample.
      std::vector<std::uint32_t> parts = split(random, compute, compute_samples + (idle ? 1 : 0));
      if (k > 0) {
        tile.push_back({StepKind::Exchange, 0, before});
      }
      for (std::uint32_t p = 0; p < compute_samples; ++p) {
        tile.push_back({StepKind::Compute,
                        random.between(0, static_cast<std::uint32_t>(kernels.size()) - 1),
                        parts[p]});
      }
      if (idle) {
        tile.push_back({StepKind::Idle, 0, parts.back()});
      }
      if (options.straggle > 0 && t == planted) {
        tile.push_back(
            {StepKind::Compute, static_cast<std::uint32_t>(kernels.size()), options.straggle});
      }
      std::uint64_t work = 0;
      for (Piece& piece : tile) {
        // Scaling is applied to each piece after the split, so `work` is the sum of rounded scaled
        // pieces.
        piece.cycles = scaled(piece.cycles, piece_factor(options, piece, kernels.size()));
        work += piece.cycles;
      }
      run.work[std::size_t{t} * supersteps + k] = work;
      max_work = std::max(max_work, work);
      // Drawn in raw cycles for the next superstep; it is scaled there with its piece, or at the
      // tail.
      exchange[t] = random.between(options.work / 8, options.work / 4);
    }
    // Writing waits until every tile is planned, because each wait depends on max_work.
    for (std::uint32_t t = 0; t < tiles; ++t) {
      const std::string& operation = operations[k % operations.size()];
      for (const Piece& piece : pieces[t]) {
        const std::string& kernel = piece.kind == StepKind::Exchange ? exchange_kernel
                                    : piece.kind == StepKind::Idle   ? idle_kernel
                                    : piece.kernel == kernels.size() ? straggler_kernel
                                                                     : kernels[piece.kernel];
        // The 0 to 3 gap cycles after each sample are counted in neither work nor wait.
        writers[t].add(piece.kind, kernel, operation, piece.cycles, random.between(0, 3));
      }
      const std::size_t at = std::size_t{t} * supersteps + k;
      // The slowest tile waits only `latency`; for example, max 10400, own 4300 and latency 100
      // give 6200.
      const auto wait = static_cast<std::uint32_t>(max_work - run.work[at] + latency);
      run.wait[at] = wait;
      writers[t].add(StepKind::Synchronization, sync_kernel, operation, wait, 0);
    }
  }
  // After the last superstep, exchange[t] holds the final draw, which is written as the tail
  // scaled by `scale` alone.
  for (std::uint32_t t = 0; t < tiles && supersteps > 0; ++t) {
    const std::uint32_t tail = scaled(exchange[t], options.scale);
    writers[t].add(StepKind::Exchange, exchange_kernel, operations[0], tail, 0);
    run.tail_cycles += tail;
  }
  return run;
}

}  // namespace zor_package::samples
