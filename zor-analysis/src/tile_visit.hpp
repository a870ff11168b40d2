// Work that one analysis does on each tile of a report from within another's walk of the tiles,
// on the thread that has just walked the tile, while its samples are in the cache.
#pragma once

#include <cstddef>

#include "zor_package/profile.hpp"
#include "zor_package/report_view.hpp"
#include "zor_package/supersteps.hpp"

namespace zor_package {

// A call for each tile: visit(tile) on any thread, once a tile, tiles on several threads at once.
struct TileVisit {
  void* context = nullptr;
  void (*call)(void*, std::size_t) = nullptr;

  void operator()(std::size_t tile) const {
    if (call != nullptr) {
      call(context, tile);
    }
  }
};

// `visit`, which must outlive the TileVisit, as one.
template <class Visit>
TileVisit visit_of(Visit& visit) {
  return {&visit, [](void* context, std::size_t tile) { (*static_cast<Visit*>(context))(tile); }};
}

// analyse_supersteps, with `visit` called for every tile of the report as its first pass walks it.
[[nodiscard]] Result<SuperstepAnalysis> analyse_supersteps_visiting(const ProfileReport& report,
                                                                    SuperstepParts parts,
                                                                    TileVisit visit);
[[nodiscard]] Result<SuperstepAnalysis> analyse_supersteps_visiting(const ReportView& report,
                                                                    SuperstepParts parts,
                                                                    TileVisit visit);

}  // namespace zor_package
