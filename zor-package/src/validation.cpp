// The rules a package must keep before it is written and after it is read. They run in a fixed
// order and the first broken rule is the result, so the order decides which error wins.
#include <algorithm>
#include <limits>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "boundary.hpp"
#include "parallel.hpp"
#include "reason.hpp"
#include "view_records.hpp"
#include "zor_package/model.hpp"

namespace zor_package {
namespace {

// Validation holds segments and binding slices to these fixed bounds, whatever the target.
constexpr zor_target::AddressRange kTileMemory = zor_target::Target::Zor21.tile_memory();
// The command word that check_startup_protocol requires at the command offset; it must fit inside
// the command page.
constexpr std::uint32_t kCommandWordBytes = 4;

using reason::Hex;

// `end` is exclusive, so a range that ends exactly at the memory's end passes, and a range that
// starts one byte below its start fails.
bool inside_tile_memory(std::uint32_t start, std::uint32_t end) {
  return start >= kTileMemory.start && end <= kTileMemory.end;
}

// A segment's occupied addresses [start, end), for the overlap test.
struct Range {
  std::uint32_t start;
  std::uint32_t end;

  // The defaulted comparison orders by start, then by end, which is the order std::sort gives
  // check_overlaps.
  auto operator<=>(const Range&) const = default;
};

// Runs on an Application or on the records of a view, which share their field names.
template <class Package>
class Validator {
 public:
  explicit Validator(const Package& package) : app_(package) {}

  // With no tiles, mark_tiles would take the maximum of an empty set, so this test must come
  // first.
  Result<void> run() {
    if (app_.tiles.empty()) {
      return fail(PackageError::invalid("application has no tiles"));
    }
    // Built from the record count and kept alive across every rule until run returns.
    const parallel::SmallWork small(records());
    // The order matters beyond which error wins: check_tiles fills the tile numbers that has_tile
    // reads in the plan, debug-map and binding rules, and check_host_pages fills pages_ for the
    // startup and host-call rules.
    for (auto rule :
         {&Validator::check_config_writes, &Validator::check_tiles, &Validator::check_profile_plans,
          &Validator::check_debug_map, &Validator::check_bindings, &Validator::check_host_pages,
          &Validator::check_startup_protocol, &Validator::check_host_calls}) {
      if (auto result = (this->*rule)(); !result) {
        return result;
      }
    }
    return {};
  }

 private:
  static Result<void> fail(PackageError error) { return std::unexpected(std::move(error)); }

  // The segments, binding slices and plan steps the rules look at.
  std::size_t records() const {
    // For example, two tiles with 3 and 1 segments, one input with 2 slices and one plan of 5
    // steps count 3 + 1 + 2 + 5 = 11.
    std::size_t count = 0;
    for (const auto& tile : app_.tiles) {
      count += tile.segments.size();
    }
    for (const auto* bindings : {&app_.inputs, &app_.outputs, &app_.weights}) {
      for (const Binding& binding : *bindings) {
        count += binding.slices.size();
      }
    }
    for (const auto& plan : app_.profile_tiles) {
      count += step_count(plan);
    }
    return count;
  }

  Result<void> check_config_writes() {
    std::unordered_set<std::uint32_t> offsets;
    offsets.reserve(app_.device_config_writes.size());
    for (const DeviceConfigWrite& write : app_.device_config_writes) {
      // A failed insert means the offset was seen before. With offsets 0, 4, 4 the second 4 fails;
      // an offset of 6 fails as unaligned.
      if (write.offset % 4 != 0 || !offsets.insert(write.offset).second) {
        return fail(PackageError::invalid("unaligned or duplicate device configuration write"));
      }
    }
    return {};
  }

  // The tiles' numbers in order, then each tile's segments in parallel: a duplicate number is
  // met before the segments of its tile, so only the tiles before it are checked.
  Result<void> check_tiles() {
    tile_ids_.reserve(app_.tiles.size());
    // This stays at the tile count when all numbers are unique; otherwise it becomes the index of
    // the first repeat. With numbers 3, 5, 3 it is 2, so the segments of tiles 0 and 1 are
    // checked, and a segment error there wins over the duplicate.
    std::size_t checked = app_.tiles.size();
    for (std::size_t i = 0; i < app_.tiles.size(); ++i) {
      if (!tile_ids_.insert(app_.tiles[i].physical_tile).second) {
        checked = i;
        break;
      }
    }
    ZOR_TRY(parallel::first_error(
        checked, [&](std::size_t i) { return check_tile_segments(app_.tiles[i]); }));
    if (checked != app_.tiles.size()) {
      return fail(reason::invalid("duplicate physical tile ", app_.tiles[checked].physical_tile));
    }
    // This runs only once every number is known to be unique, since the flags are sized from the
    // highest number.
    mark_tiles();
    return {};
  }

  // A flag for each number up to the highest tile's, when the numbers are that dense (as a
  // processor's are): every slice of every binding is looked up, and a flag is cheaper to find
  // than a hashed number.
  void mark_tiles() {
    // With 4 tiles the limit is 32: numbers up to 31 get 32 flags, while a tile numbered 40 keeps
    // the hashed set.
    const std::uint64_t highest = std::ranges::max(tile_ids_);
    if (highest < kDenseTilesPerTile * std::uint64_t{tile_ids_.size()}) {
      tile_flags_.assign(highest + 1, false);
      for (std::uint32_t number : tile_ids_) {
        tile_flags_[number] = true;
      }
    }
  }

  [[nodiscard]] bool has_tile(std::uint32_t number) const {
    if (!tile_flags_.empty()) {
      return number < tile_flags_.size() && tile_flags_[number];
    }
    return tile_ids_.contains(number);
  }

  template <class Tile>
  static Result<void> check_tile_segments(const Tile& tile) {
    // Each call has its own vector, so the parallel checks of different tiles share nothing.
    std::vector<Range> ranges;
    ranges.reserve(tile.segments.size());
    for (const auto& segment : tile.segments) {
      ZOR_TRY(check_segment(tile, segment, ranges));
    }
    return check_overlaps(tile, ranges);
  }

  template <class Tile, class Segment>
  static Result<void> check_segment(const Tile& tile, const Segment& segment,
                                    std::vector<Range>& ranges) {
    std::uint32_t end = 0;
    // The 32-bit sum must not wrap. For example, address 0xFFFFFFF0 with size 0x20 fails here,
    // before the memory bounds are tested.
    if (__builtin_add_overflow(segment.address, segment.memory_size, &end)) {
      return fail(PackageError::invalid("segment address overflow"));
    }
    // Data may be shorter than memory_size or equal to it; only longer data fails.
    if (!inside_tile_memory(segment.address, end) || segment.data.size() > segment.memory_size) {
      return fail(reason::invalid("invalid segment on tile ", tile.physical_tile, ": address=0x",
                                  Hex{segment.address}, " end=0x", Hex{end}, " memory_size=",
                                  segment.memory_size, " data_size=", segment.data.size()));
    }
    // A zero-size segment must still lie in tile memory, but it is not recorded, which keeps every
    // range non-empty for check_overlaps.
    if (segment.memory_size != 0) {
      ranges.push_back({segment.address, end});
    }
    return {};
  }

  // Every recorded range is non-empty, so after sorting any overlap shows between neighbours.
  template <class Tile>
  static Result<void> check_overlaps(const Tile& tile, std::vector<Range>& ranges) {
    std::sort(ranges.begin(), ranges.end());
    auto overlapping = std::adjacent_find(ranges.begin(), ranges.end(),
                                          [](Range a, Range b) { return b.start < a.end; });
    if (overlapping == ranges.end()) {
      return {};
    }
    // adjacent_find returned the first of a pair, so overlapping[1] exists.
    const Range first = overlapping[0];
    const Range second = overlapping[1];
    return fail(reason::invalid("overlapping segments on tile ", tile.physical_tile, ": 0x",
                                Hex{first.start}, "..0x", Hex{first.end}, " and 0x",
                                Hex{second.start}, "..0x", Hex{second.end}));
  }

  // Every failure has the same reason, so the plans' steps are checked in parallel and the
  // numbers in order.
  Result<void> check_profile_plans() {
    const auto& plans = app_.profile_tiles;
    const auto invalid = [] { return fail(PackageError::invalid("invalid tile profile plan")); };
    ZOR_TRY(parallel::first_error(plans.size(), [&](std::size_t i) -> Result<void> {
      return steps_in_order(plans[i]) ? Result<void>() : invalid();
    }));
    std::unordered_set<std::uint32_t> profiled;
    profiled.reserve(plans.size());
    for (const auto& plan : plans) {
      // Each plan's tile must exist, and no two plans may name the same tile.
      if (!has_tile(plan.physical_tile) || !profiled.insert(plan.physical_tile).second) {
        return invalid();
      }
    }
    return {};
  }

  template <class Plan>
  static bool steps_in_order(const Plan& plan) {
    const std::size_t count = step_count(plan);
    for (std::size_t i = 0; i < count; ++i) {
      // Steps must be numbered by position: 0, 1, 3 fails at i = 2.
      if (step_local_index(plan, i) != i) {
        return false;
      }
    }
    return true;
  }

  Result<void> check_debug_map() {
    const bool symbols_named = std::none_of(app_.debug_symbols.begin(), app_.debug_symbols.end(),
                                            [](const DebugSymbol& s) { return s.name.empty(); });
    // A symbol with an empty name short-circuits this, so the regions are not examined.
    const bool regions_valid =
        symbols_named && std::all_of(app_.debug_regions.begin(), app_.debug_regions.end(),
                                     [this](const DebugRegion& r) { return region_valid(r); });
    if (!regions_valid) {
      return fail(PackageError::invalid("invalid package debug map"));
    }
    return {};
  }

  bool region_valid(const DebugRegion& region) const {
    std::uint32_t end = 0;
    // The region is not held to tile memory; it only must not wrap, and its tile must exist unless
    // it is kNoTile.
    return !region.name.empty() && region.size != 0 &&
           !__builtin_add_overflow(region.address, region.size, &end) &&
           (region.physical_tile == DebugRegion::kNoTile || has_tile(region.physical_tile));
  }

  // The names in order, then the slices of each binding in parallel: a binding whose name fails
  // is met before its slices, so only the bindings before it are checked.
  Result<void> check_bindings() {
    const std::size_t count = app_.inputs.size() + app_.outputs.size() + app_.weights.size();
    std::vector<const Binding*> bindings;
    bindings.reserve(count);
    names_.reserve(count);
    std::optional<std::size_t> misnamed;  // the first binding whose name fails
    // Inputs, outputs and weights share one name set, so an input and an output with the same name
    // count as a duplicate.
    for (const auto* list : {&app_.inputs, &app_.outputs, &app_.weights}) {
      for (const Binding& binding : *list) {
        // names_ holds views into the bindings' own names, which the package keeps alive for the
        // whole run.
        if (!misnamed && (binding.name.empty() || !names_.insert(binding.name).second)) {
          misnamed = bindings.size();
        }
        bindings.push_back(&binding);
      }
    }
    // With no misnamed binding, all of them are checked.
    ZOR_TRY(parallel::first_error(misnamed.value_or(count),
                                  [&](std::size_t i) { return check_binding(*bindings[i]); }));
    if (misnamed) {
      return fail(reason::invalid("empty or duplicate binding ", bindings[*misnamed]->name));
    }
    return {};
  }

  // The binding's extent and slices; its name is judged apart.
  Result<void> check_binding(const Binding& binding) const {
    if (auto extent = binding.byte_len(); !extent) {
      return fail(std::move(extent.error()));
    }
    for (const RegionSlice& slice : binding.slices) {
      // The size is tested before the cast below, so the cast never truncates.
      if (slice.size > std::numeric_limits<std::uint32_t>::max()) {
        return fail(reason::invalid("binding ", binding.name, " slice is too large"));
      }
      std::uint32_t end = 0;
      if (__builtin_add_overflow(slice.tile_address, static_cast<std::uint32_t>(slice.size),
                                 &end)) {
        return fail(PackageError::invalid("binding address overflow"));
      }
      // has_tile relies on the numbers that check_tiles stored.
      if (!has_tile(slice.tile) || !inside_tile_memory(slice.tile_address, end)) {
        return fail(reason::invalid("binding ", binding.name, " references invalid tile memory"));
      }
    }
    return {};
  }

  Result<void> check_host_pages() {
    const HostExchange& exchange = app_.host_exchange;
    pages_.reserve(exchange.pages.size());
    for (const HostPage& page : exchange.pages) {
      // emplace keeps the first size for a repeated index, so pages 1, 2, 1 leave 2 entries for 3
      // pages and fail the uniqueness test.
      pages_.emplace(page.index, page.size);
    }
    const bool unique = pages_.size() == exchange.pages.size();
    const bool attachable =
        std::all_of(exchange.attach_order.begin(), exchange.attach_order.end(),
                    [this](std::uint32_t index) { return pages_.contains(index); });
    if (!unique || !attachable) {
      return fail(PackageError::invalid("invalid host page table"));
    }
    return {};
  }

  Result<void> check_startup_protocol() {
    const HostExchange& exchange = app_.host_exchange;
    // The command word is required only when there are host calls.
    if (exchange.calls.empty()) {
      return {};
    }
    auto page = pages_.find(exchange.command_page);
    std::uint64_t end = 0;
    const bool valid = page != pages_.end() &&
                       !__builtin_add_overflow(exchange.command_offset, kCommandWordBytes, &end) &&
                       end <= page->second;
    if (!valid) {
      return fail(PackageError::invalid("invalid host startup protocol"));
    }
    return {};
  }

  Result<void> check_host_calls() {
    for (const HostCall& call : app_.host_exchange.calls) {
      // Within a call the order is invocations, then input batches, then output batches, then
      // slices; the first call that fails decides the error.
      if (call.invocations == 0) {
        return fail(reason::invalid("host call ", call.name, " has no invocations"));
      }
      if (auto r =
              validate_host_batch_ends(call, "input", call.input_batch_ends, call.inputs.size());
          !r) {
        return r;
      }
      if (auto r =
              validate_host_batch_ends(call, "output", call.output_batch_ends, call.outputs.size());
          !r) {
        return r;
      }
      for (const auto* slices : {&call.inputs, &call.outputs}) {
        for (const HostSlice& slice : *slices) {
          if (auto r = check_host_slice(call, slice); !r) {
            return r;
          }
        }
      }
    }
    return {};
  }

  Result<void> check_host_slice(const HostCall& call, const HostSlice& slice) const {
    auto page = pages_.find(slice.page);
    if (page == pages_.end()) {
      return fail(reason::invalid("host call ", call.name, " references missing page"));
    }
    std::uint64_t page_end = 0;
    std::uint64_t file_end = 0;
    // The page range must fit the page, but the file range is only kept from overflowing 64 bits.
    const bool valid = !__builtin_add_overflow(slice.page_offset, slice.size, &page_end) &&
                       page_end <= page->second &&
                       !__builtin_add_overflow(slice.file_offset, slice.size, &file_end);
    if (!valid) {
      return fail(reason::invalid("host call ", call.name, " has an invalid slice range"));
    }
    return {};
  }

  const Package& app_;
  static constexpr std::uint64_t kDenseTilesPerTile = 8;

  std::unordered_set<std::uint32_t> tile_ids_;
  std::vector<bool> tile_flags_;  // by tile number, when the numbers are dense
  std::unordered_set<std::string_view> names_;
  // Maps each page index to its size; filled by check_host_pages and read by the two host rules
  // that follow it.
  std::unordered_map<std::uint32_t, std::uint64_t> pages_;
};

}  // namespace

Result<void> Application::validate() const {
  // Each call builds a fresh Validator, so its sets start empty.
  return guarded([&] { return Validator(*this).run(); });
}

Result<void> validate_records(const ViewRecords& records) {
  return guarded([&] { return Validator(records).run(); });
}

Result<void> validate_host_batch_ends(const HostCall& call, std::string_view direction,
                                      std::span<const std::uint32_t> ends,
                                      std::size_t slice_count) {
  // The ends must rise strictly, none may exceed the slice count, and the last must equal it. With
  // 5 slices, {2, 5} passes, {2, 2} fails at the second 2, and {2, 4} fails as covering 4 of 5.
  std::size_t previous = 0;
  for (std::uint32_t end : ends) {
    if (end <= previous || end > slice_count) {
      return std::unexpected(reason::invalid("host call ", call.name, " has invalid ", direction,
                                             " batch boundary ", end));
    }
    previous = end;
  }
  // Empty ends pass only when there are no slices; with 3 slices they fail as covering 0 of 3.
  if (previous != slice_count) {
    return std::unexpected(reason::invalid("host call ", call.name, " ", direction,
                                           " batches cover ", previous, " of ", slice_count,
                                           " slices"));
  }
  return {};
}

}  // namespace zor_package
