// The records of a package as a view holds them: the package's own records, except that segment
// data refers into the message and profiling plans stay in it until they are asked for. The
// field names are Application's, so that validation and the queries run on either unchanged.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zor_package/model.hpp"
#include "zor_package/schema/application.capnp.h"
#include "zor_package/view.hpp"

namespace zor_package {

// A profiling plan left in the message: its steps are read from there when used.
struct PlanView {
  std::uint32_t physical_tile = 0;
  capnp::List<wire::ProfileStep>::Reader steps;
};

struct ViewRecords {
  zor_target::Target target = zor_target::Target::Zor21;
  std::string compiler_version;
  std::vector<TileView> tiles;
  std::vector<Binding> inputs;
  std::vector<Binding> outputs;
  std::vector<Binding> weights;
  HostExchange host_exchange;
  std::vector<EntryPoint> entry_points;
  std::vector<DeviceConfigWrite> device_config_writes;
  std::vector<PlanView> profile_tiles;
  std::vector<DebugSymbol> debug_symbols;
  std::vector<DebugRegion> debug_regions;
};

// The number of steps of a plan, and the local index of step `index`.
inline std::size_t step_count(const TileProfilePlan& plan) { return plan.steps.size(); }
inline std::size_t step_count(const PlanView& plan) { return plan.steps.size(); }
inline std::uint32_t step_local_index(const TileProfilePlan& plan, std::size_t index) {
  return plan.steps[index].local_index;
}
inline std::uint32_t step_local_index(const PlanView& plan, std::size_t index) {
  return plan.steps[static_cast<unsigned>(index)].getLocalIndex();
}

// The queries shared with Application, each in the file of its concern.
[[nodiscard]] Result<void> validate_records(const ViewRecords& records);
[[nodiscard]] Result<OutputBinding> output_binding_of(const std::vector<Binding>& outputs,
                                                      std::string_view name);
[[nodiscard]] Result<ProfileReport> profile_report_of(const ViewRecords& records,
                                                      std::span<const std::uint8_t> output,
                                                      std::uint64_t clock_hz);
// The report of profile_report_of written straight to a sink, in the bytes of ProfileReport::write.
[[nodiscard]] Result<void> write_profile_report_of(const ViewRecords& records,
                                                   std::span<const std::uint8_t> output,
                                                   std::uint64_t clock_hz,
                                                   std::vector<std::uint8_t>& sink);
[[nodiscard]] Result<void> write_profile_report_of(const ViewRecords& records,
                                                   std::span<const std::uint8_t> output,
                                                   std::uint64_t clock_hz, kj::OutputStream& sink);
[[nodiscard]] Result<Bytes> tile_image_of(const std::vector<TileView>& tiles,
                                          std::uint32_t physical_tile);
[[nodiscard]] Result<TileImageExtent> tile_image_extent_of(const std::vector<TileView>& tiles,
                                                           std::uint32_t physical_tile);
[[nodiscard]] Result<TileImageExtent> write_tile_image_of(const std::vector<TileView>& tiles,
                                                          std::uint32_t physical_tile,
                                                          std::span<std::uint8_t> image);

}  // namespace zor_package
