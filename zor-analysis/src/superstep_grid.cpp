// The work and wait of every tile in every superstep, folded into blocks past a cap: the data of
// the heatmap of a profile page.
#include <algorithm>
#include <optional>
#include <ostream>

#include "boundary.hpp"
#include "render.hpp"
#include "sample_walk.hpp"
#include "superstep_rule.hpp"
#include "zor_package/supersteps.hpp"

namespace zor_package {

namespace {

std::uint64_t blocks(std::uint64_t count, std::uint64_t block) {
  // Division rounding up: blocks(10, 4) is 3, since a partial block still takes a row or column.
  return count / block + (count % block == 0 ? 0 : 1);
}

template <class Report>
Result<SuperstepGrid> grid_of(const Report& report, std::uint64_t supersteps,
                              std::uint64_t max_cells) {
  // A zero cap is raised to 1, so the fold loop always has a reachable target.
  max_cells = std::max<std::uint64_t>(max_cells, 1);
  const auto walk = walk_of(report);
  const std::size_t entries = walk.tile_count();
  SuperstepGrid grid;
  std::uint64_t most_samples = 0;  // no tile has more supersteps than samples
  for (std::size_t i = 0; i < entries; ++i) {
    const std::uint64_t samples = walk.sample_count(i);
    grid.tiles += samples == 0 ? 0 : 1;
    most_samples = std::max(most_samples, samples);
  }
  // Even when asked for more, the grid never has more superstep columns than the busiest tile has
  // samples.
  grid.supersteps = std::min(supersteps, most_samples);
  // Fold the longer side first, doubling its block, until the cells fit.
  grid.rows = grid.tiles;
  grid.columns = grid.supersteps;
  // Comparing against max_cells / rows avoids overflowing rows * columns. With 1000 tiles, 500
  // supersteps and 10000 cells, the blocks grow until tile_block is 16 and superstep_block is 4,
  // giving 63 rows by 125 columns. With no sampled tiles the loop is skipped and the grid is
  // empty.
  while (grid.rows != 0 && grid.columns > max_cells / grid.rows) {
    if (grid.rows >= grid.columns) {
      grid.tile_block *= 2;
    } else {
      grid.superstep_block *= 2;
    }
    grid.rows = blocks(grid.tiles, grid.tile_block);
    grid.columns = blocks(grid.supersteps, grid.superstep_block);
  }
  grid.row_tiles.reserve(grid.rows);
  grid.work.assign(grid.rows * grid.columns, 0);
  grid.wait.assign(grid.rows * grid.columns, 0);
  // Only a folded grid tracks which cells were written; without folding, each write is treated as
  // the cell's first.
  std::vector<std::uint8_t> seen(grid.folded() ? grid.rows * grid.columns : 0, 0);

  std::uint64_t entry = 0;
  for (std::size_t i = 0; i < entries; ++i) {
    if (walk.sample_count(i) == 0) {
      continue;
    }
    // entry counts only tiles with samples, so tiles without samples take no row, and each row is
    // named by the first tile of its block.
    const std::uint64_t row = entry / grid.tile_block;
    if (entry % grid.tile_block == 0) {
      grid.row_tiles.push_back(walk.physical_tile(i));
    }
    ++entry;
    SuperstepSplitter splitter;
    walk.for_each_step(i, [&](std::uint32_t duration, StepKind kind, const auto&) {
      // Supersteps past the grid's count are dropped, as are tail samples that no Synchronization
      // sample closes.
      if (splitter.superstep() >= grid.supersteps) {
        return;
      }
      const std::optional<ClosedSuperstep> closed = splitter.take(kind, duration);
      if (!closed) {
        return;
      }
      // With 125 columns and superstep_block 4, superstep 9 in row 2 lands in cell 2 * 125 + 2 =
      // 252.
      const std::uint64_t cell = row * grid.columns + closed->superstep / grid.superstep_block;
      const bool first = seen.empty() || seen[cell] == 0;
      if (!seen.empty()) {
        seen[cell] = 1;
      }
      // A folded cell keeps the largest work and the smallest wait of all the supersteps and tiles
      // in its block.
      grid.work[cell] = first ? closed->work : std::max(grid.work[cell], closed->work);
      grid.wait[cell] =
          first ? closed->wait : std::min<std::uint64_t>(grid.wait[cell], closed->wait);
    });
  }
  return grid;
}

}  // namespace

Result<SuperstepGrid> superstep_grid(const ProfileReport& report, std::uint64_t supersteps,
                                     std::uint64_t max_cells) {
  return guarded([&] { return grid_of(report, supersteps, max_cells); });
}

Result<SuperstepGrid> superstep_grid(const ReportView& report, std::uint64_t supersteps,
                                     std::uint64_t max_cells) {
  return guarded([&] { return grid_of(report, supersteps, max_cells); });
}

std::ostream& operator<<(std::ostream& os, const SuperstepGrid& grid) {
  render::Record(os, "SuperstepGrid")
      .field("tiles", grid.tiles)
      .field("supersteps", grid.supersteps)
      .field("tile_block", grid.tile_block)
      .field("superstep_block", grid.superstep_block)
      .field("rows", grid.rows)
      .field("columns", grid.columns)
      .field("row_tiles", grid.row_tiles)
      .field("work", grid.work)
      .field("wait", grid.wait);
  return os;
}

}  // namespace zor_package
