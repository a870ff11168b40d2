// Reading a package: the message, its header against the target catalogue, every record in the
// order of the root's fields, then validation. The first fault ends the read.
#include "reader.hpp"

#include "boundary.hpp"
#include "budget.hpp"
#include "item_reading.hpp"
#include "message.hpp"
#include "profile_step.hpp"
#include "view_records.hpp"
#include "zor_package/log.hpp"
#include "zor_package/model.hpp"
#include "zor_package/schema/application.capnp.h"

namespace zor_package {
namespace {

using wire_support::read_text;

Result<std::vector<std::uint32_t>> read_u32_list(capnp::List<std::uint32_t>::Reader list,
                                                 RecordBudget& budget) {
  std::vector<std::uint32_t> values;
  ZOR_TRY(budget.reserve(values, list.size()));
  for (std::uint32_t value : list) {
    values.push_back(value);
  }
  return values;
}

// How a reading takes the items of its lists (tiles, bindings, plans): each read where its list
// is, in order; or only counted and given room, to be read on the library's threads afterwards.
enum class Items { InOrder, Later };

// Where each segment's bytes lie in the message. They are copied into the model from the caller's
// input once every record is converted, after the aligned copy of a misaligned input is gone, so
// that the copy and the model's bytes never take memory at the same time.
class SegmentBytes {
 public:
  explicit SegmentBytes(const std::uint8_t* message) : message_(message) {}

  // Room for `count` tiles' places, each noted by the thread that reads its tile.
  void tiles(std::size_t count) { places_.resize(count); }

  void note(std::size_t tile, std::size_t segment, capnp::Data::Reader data) {
    if (data.size() != 0) {
      places_[tile].push_back({.segment = segment,
                               .offset = static_cast<std::size_t>(data.begin() - message_),
                               .size = data.size()});
    }
  }

  // `input` holds the message at its start, as the parsed bytes did.
  void copy_into(std::vector<TileImage>& tiles, std::span<const std::uint8_t> input) const {
    for (std::size_t tile = 0; tile < places_.size(); ++tile) {
      for (const Place& place : places_[tile]) {
        const auto bytes = input.subspan(place.offset, place.size);
        tiles[tile].segments[place.segment].data.assign(bytes.begin(), bytes.end());
      }
    }
  }

 private:
  struct Place {
    std::size_t segment;
    std::size_t offset;  // from the start of the message, in bytes
    std::size_t size;
  };

  const std::uint8_t* message_;
  std::vector<std::vector<Place>> places_;  // of each tile
};

// How the two readers differ: a read copies each segment's data into the model and converts
// every profiling plan; a view refers to the data where it lies and leaves the plans in the
// message. Both check and charge exactly the same things in the same order.
class ModelConversion {
 public:
  using Plan = TileProfilePlan;

  explicit ModelConversion(const std::uint8_t* message) : bytes_(message) {}

  void tiles(std::size_t count) { bytes_.tiles(count); }

  void take_data(Segment& segment, capnp::Data::Reader data, std::size_t tile, std::size_t index) {
    static_cast<void>(segment);
    bytes_.note(tile, index, data);
  }

  static Result<void> read_plan(capnp::List<wire::TileProfilePlan>::Reader list, std::size_t index,
                                TileProfilePlan& plan, RecordBudget& budget) {
    const auto stored = list[static_cast<unsigned>(index)];
    plan = TileProfilePlan{.physical_tile = stored.getPhysicalTile(), .steps = {}};
    const auto steps = stored.getSteps();
    ZOR_TRY(budget.reserve(plan.steps, steps.size()));
    for (auto step : steps) {
      ZOR_TRY_ASSIGN(plan.steps.emplace_back(), read_profile_step(step, budget));
    }
    return {};
  }

  const SegmentBytes& bytes() const { return bytes_; }

 private:
  SegmentBytes bytes_;
};

class ViewConversion {
 public:
  // The record whose place a plan left in the message takes, for the budget.
  using Plan = PlanView;

  static void tiles(std::size_t) {}

  static void take_data(SegmentView& segment, capnp::Data::Reader data, std::size_t tile,
                        std::size_t index) {
    static_cast<void>(tile);
    static_cast<void>(index);
    segment.data = {data.begin(), data.size()};
  }

  // Each step is checked as a read converts it, so that a step a read would refuse fails the
  // view too.
  static Result<void> read_plan(capnp::List<wire::TileProfilePlan>::Reader list, std::size_t index,
                                PlanView& plan, RecordBudget& budget) {
    const auto stored = list[static_cast<unsigned>(index)];
    plan.physical_tile = stored.getPhysicalTile();
    plan.steps = stored.getSteps();
    ZOR_TRY(budget.charge<ProfileStep>(plan.steps.size()));
    for (auto step : plan.steps) {
      ZOR_TRY(check_profile_step(step, budget));
    }
    return {};
  }
};

// A list's records, given room and charged as the records of type Charged they are or stand for;
// each item read by read_one(list, index, record, budget) when the items are read in order.
template <class Charged, class T, class List, class ReadOne>
Result<std::vector<T>> read_list(List list, RecordBudget& budget, Items items, ReadOne read_one) {
  std::vector<T> records;
  ZOR_TRY(budget.reserve_as<Charged>(records, list.size()));
  records.resize(list.size());
  if (items == Items::InOrder) {
    for (std::size_t index = 0; index < records.size(); ++index) {
      ZOR_TRY(read_one(list, index, records[index], budget));
    }
  }
  return records;
}

template <class Tile, class Conversion>
Result<void> read_tile(capnp::List<wire::TileImage>::Reader list, std::size_t index, Tile& tile,
                       RecordBudget& budget, Conversion& conversion) {
  const auto stored = list[static_cast<unsigned>(index)];
  tile.physical_tile = stored.getPhysicalTile();
  tile.entry_point = stored.getEntryPoint();
  tile.command_address = stored.getCommandAddress();
  tile.diagnostic_address = stored.getDiagnosticAddress();
  const auto segments = stored.getSegments();
  ZOR_TRY(budget.reserve_as<Segment>(tile.segments, segments.size()));
  for (auto segment : segments) {
    auto& converted = tile.segments.emplace_back();
    converted.address = segment.getAddress();
    converted.memory_size = segment.getMemorySize();
    conversion.take_data(converted, segment.getData(), index, tile.segments.size() - 1);
    converted.flags = segment.getFlags();
  }
  return {};
}

template <class Tile, class Conversion>
Result<std::vector<Tile>> read_tiles(capnp::List<wire::TileImage>::Reader list,
                                     RecordBudget& budget, Conversion& conversion, Items items) {
  conversion.tiles(list.size());
  return read_list<TileImage, Tile>(
      list, budget, items,
      [&](capnp::List<wire::TileImage>::Reader from, std::size_t index, Tile& tile,
          RecordBudget& charged) { return read_tile(from, index, tile, charged, conversion); });
}

Result<void> read_binding(capnp::List<wire::Binding>::Reader list, std::size_t index,
                          Binding& binding, RecordBudget& budget) {
  const auto stored = list[static_cast<unsigned>(index)];
  ZOR_TRY_ASSIGN(binding.name, read_text(stored.getName()));
  ZOR_TRY_ASSIGN(binding.dtype, read_text(stored.getDtype()));
  ZOR_TRY_ASSIGN(binding.shape, read_u32_list(stored.getShape(), budget));
  const auto slices = stored.getSlices();
  ZOR_TRY(budget.reserve(binding.slices, slices.size()));
  for (auto slice : slices) {
    binding.slices.push_back(RegionSlice{.tile = slice.getTile(),
                                         .tile_address = slice.getTileAddress(),
                                         .file_offset = slice.getFileOffset(),
                                         .size = slice.getSize()});
  }
  return {};
}

Result<std::vector<Binding>> read_bindings(capnp::List<wire::Binding>::Reader list,
                                           RecordBudget& budget, Items items) {
  return read_list<Binding, Binding>(list, budget, items, read_binding);
}

Result<std::vector<HostSlice>> read_host_slices(capnp::List<wire::HostSlice>::Reader list,
                                                RecordBudget& budget) {
  std::vector<HostSlice> slices;
  ZOR_TRY(budget.reserve(slices, list.size()));
  for (auto slice : list) {
    slices.push_back(HostSlice{.page = slice.getPage(),
                               .page_offset = slice.getPageOffset(),
                               .file_offset = slice.getFileOffset(),
                               .size = slice.getSize()});
  }
  return slices;
}

Result<HostCall> read_host_call(wire::HostCall::Reader stored, RecordBudget& budget) {
  HostCall call;
  ZOR_TRY_ASSIGN(call.name, read_text(stored.getName()));
  call.command = stored.getCommand();
  call.phases = stored.getPhases();
  call.invocations = stored.getInvocations();
  ZOR_TRY_ASSIGN(call.inputs, read_host_slices(stored.getInputs(), budget));
  ZOR_TRY_ASSIGN(call.outputs, read_host_slices(stored.getOutputs(), budget));
  ZOR_TRY_ASSIGN(call.input_batch_ends, read_u32_list(stored.getInputBatchEnds(), budget));
  ZOR_TRY_ASSIGN(call.output_batch_ends, read_u32_list(stored.getOutputBatchEnds(), budget));
  return call;
}

Result<HostExchange> read_host_exchange(wire::HostExchange::Reader stored, RecordBudget& budget) {
  HostExchange exchange;
  exchange.startup_mark = stored.getStartupMark();
  exchange.command_page = stored.getCommandPage();
  exchange.command_offset = stored.getCommandOffset();
  const auto pages = stored.getPages();
  ZOR_TRY(budget.reserve(exchange.pages, pages.size()));
  for (auto page : pages) {
    exchange.pages.push_back(HostPage{.index = page.getIndex(), .size = page.getSize()});
  }
  ZOR_TRY_ASSIGN(exchange.attach_order, read_u32_list(stored.getAttachOrder(), budget));
  const auto calls = stored.getCalls();
  ZOR_TRY(budget.reserve(exchange.calls, calls.size()));
  for (auto call : calls) {
    ZOR_TRY_ASSIGN(exchange.calls.emplace_back(), read_host_call(call, budget));
  }
  return exchange;
}

Result<std::vector<EntryPoint>> read_entry_points(capnp::List<wire::EntryPoint>::Reader list,
                                                  RecordBudget& budget) {
  std::vector<EntryPoint> entry_points;
  ZOR_TRY(budget.reserve(entry_points, list.size()));
  for (auto stored : list) {
    EntryPoint& entry_point = entry_points.emplace_back();
    ZOR_TRY_ASSIGN(entry_point.name, read_text(stored.getName()));
    entry_point.command = stored.getCommand();
    entry_point.external_syncs = stored.getExternalSyncs();
  }
  return entry_points;
}

Result<std::vector<DeviceConfigWrite>> read_config_writes(
    capnp::List<wire::DeviceConfigWrite>::Reader list, RecordBudget& budget) {
  std::vector<DeviceConfigWrite> writes;
  ZOR_TRY(budget.reserve(writes, list.size()));
  for (auto stored : list) {
    writes.push_back(DeviceConfigWrite{.offset = stored.getOffset(), .value = stored.getValue()});
  }
  return writes;
}

Result<std::vector<DebugSymbol>> read_debug_symbols(capnp::List<wire::DebugSymbol>::Reader list,
                                                    RecordBudget& budget) {
  std::vector<DebugSymbol> symbols;
  ZOR_TRY(budget.reserve(symbols, list.size()));
  for (auto stored : list) {
    DebugSymbol& symbol = symbols.emplace_back();
    ZOR_TRY_ASSIGN(symbol.name, read_text(stored.getName()));
    symbol.address = stored.getAddress();
  }
  return symbols;
}

Result<std::vector<DebugRegion>> read_debug_regions(capnp::List<wire::DebugRegion>::Reader list,
                                                    RecordBudget& budget) {
  std::vector<DebugRegion> regions;
  ZOR_TRY(budget.reserve(regions, list.size()));
  for (auto stored : list) {
    DebugRegion& region = regions.emplace_back();
    region.physical_tile = stored.getPhysicalTile();
    region.address = stored.getAddress();
    region.size = stored.getSize();
    ZOR_TRY_ASSIGN(region.name, read_text(stored.getName()));
  }
  return regions;
}

// The target named by the root, judged before its header so that a foreign package is reported
// as such whatever its header holds.
Result<zor_target::Target> read_target(wire::Application::Reader root) {
  std::string name;
  ZOR_TRY_ASSIGN(name, read_text(root.getTarget()));
  auto target = zor_target::Target::from_str(name);
  if (!target) {
    return std::unexpected(PackageError::invalid("unsupported package target"));
  }
  return *target;
}

bool header_matches(wire::Application::Reader root, zor_target::Target target) {
  const zor_target::AddressRange window = target.tile_memory();
  return root.getSchemaVersion() == kPackageSchemaVersion &&
         root.getTileMemoryBase() == window.start && root.getTileMemorySize() == window.size();
}

Application empty_records(zor_target::Target target, const Application*) {
  return Application::create(target);
}

ViewRecords empty_records(zor_target::Target target, const ViewRecords*) {
  return ViewRecords{.target = target};
}

template <class Conversion>
auto read_plans(capnp::List<wire::TileProfilePlan>::Reader list, RecordBudget& budget,
                Items items) {
  return read_list<TileProfilePlan, typename Conversion::Plan>(list, budget, items,
                                                               Conversion::read_plan);
}

// The lists whose items may be read in parallel.
capnp::List<wire::TileImage>::Reader tiles_of(wire::Application::Reader root) {
  return root.getTiles();
}
capnp::List<wire::Binding>::Reader inputs_of(wire::Application::Reader root) {
  return root.getInputs();
}
capnp::List<wire::Binding>::Reader outputs_of(wire::Application::Reader root) {
  return root.getOutputs();
}
capnp::List<wire::Binding>::Reader weights_of(wire::Application::Reader root) {
  return root.getWeights();
}
capnp::List<wire::TileProfilePlan>::Reader plans_of(wire::Application::Reader root) {
  return root.getProfileTiles();
}

// Every record in the order of the root's fields, with the items of the tiles, bindings and
// plans read in place or left for later.
template <class Records, class Conversion>
Result<Records> read_root(wire::Application::Reader root, RecordBudget& budget,
                          Conversion& conversion, Items items) {
  zor_target::Target target = zor_target::Target::Zor21;
  ZOR_TRY_ASSIGN(target, read_target(root));
  if (!header_matches(root, target)) {
    return std::unexpected(PackageError::invalid("incompatible package header"));
  }
  Records app = empty_records(target, static_cast<const Records*>(nullptr));
  using Tile = typename decltype(app.tiles)::value_type;
  ZOR_TRY_ASSIGN(app.compiler_version, read_text(root.getCompilerVersion()));
  ZOR_TRY_ASSIGN(app.tiles, read_tiles<Tile>(tiles_of(root), budget, conversion, items));
  ZOR_TRY_ASSIGN(app.inputs, read_bindings(inputs_of(root), budget, items));
  ZOR_TRY_ASSIGN(app.outputs, read_bindings(outputs_of(root), budget, items));
  ZOR_TRY_ASSIGN(app.weights, read_bindings(weights_of(root), budget, items));
  ZOR_TRY_ASSIGN(app.host_exchange, read_host_exchange(root.getHostExchange(), budget));
  ZOR_TRY_ASSIGN(app.entry_points, read_entry_points(root.getEntryPoints(), budget));
  ZOR_TRY_ASSIGN(app.device_config_writes,
                 read_config_writes(root.getDeviceConfigWrites(), budget));
  ZOR_TRY_ASSIGN(app.profile_tiles, read_plans<Conversion>(plans_of(root), budget, items));
  ZOR_TRY_ASSIGN(app.debug_symbols, read_debug_symbols(root.getDebugSymbols(), budget));
  ZOR_TRY_ASSIGN(app.debug_regions, read_debug_regions(root.getDebugRegions(), budget));
  return app;
}

// Items of one list read on the library's threads into `records`, by read_one as in order.
template <class ListOf, class Record, class ReadOne>
bool read_items(items::ParallelReading& reading, std::size_t list, ListOf list_of,
                std::vector<Record>& records, ReadOne read_one) {
  return reading.read_items<wire::Application>(
      list, list_of, [&](auto stored, std::size_t index, RecordBudget& budget) {
        return read_one(stored, index, records[index], budget);
      });
}

// The reading with the items of the tiles, bindings and plans on the library's threads; false
// when any part fails, and then `conversion` may hold part of what it notes.
template <class Records, class Conversion>
bool read_in_parallel(const message::Parsed& parsed, Conversion& conversion, Records& app) {
  items::ParallelReading reading(parsed);
  using wire::Application;
  if (!reading.measure<Application>(tiles_of) || !reading.measure<Application>(inputs_of) ||
      !reading.measure<Application>(outputs_of) || !reading.measure<Application>(weights_of) ||
      !reading.measure<Application>(plans_of)) {
    return false;
  }
  const bool rest = reading.read_rest<Application>(
      [&](Application::Reader root, RecordBudget& budget) -> Result<void> {
        ZOR_TRY_ASSIGN(app, read_root<Records>(root, budget, conversion, Items::Later));
        return {};
      });
  const auto tile = [&](capnp::List<wire::TileImage>::Reader list, std::size_t index, auto& into,
                        RecordBudget& budget) {
    return read_tile(list, index, into, budget, conversion);
  };
  return rest && read_items(reading, 0, tiles_of, app.tiles, tile) &&
         read_items(reading, 1, inputs_of, app.inputs, read_binding) &&
         read_items(reading, 2, outputs_of, app.outputs, read_binding) &&
         read_items(reading, 3, weights_of, app.weights, read_binding) &&
         read_items(reading, 4, plans_of, app.profile_tiles, Conversion::read_plan);
}

// Every record of a parsed package: in parallel when that is worth it and succeeds, else in
// order, whose error is then the one reported. `fresh` gives a conversion as it was before.
template <class Records, class Conversion, class Fresh>
Result<Records> read_records(message::Parsed& parsed, RecordBudget& budget, Conversion& conversion,
                             Fresh fresh) {
  if (items::ParallelReading::worth_it(parsed)) {
    Records app = empty_records(zor_target::Target::Zor21, static_cast<const Records*>(nullptr));
    if (read_in_parallel(parsed, conversion, app)) {
      return app;
    }
    items::count_fallback();
    conversion = fresh();
  }
  return read_root<Records>(parsed.root<wire::Application>(), budget, conversion, Items::InOrder);
}

// The message and every record, before validation.
Result<Application> parse_and_convert(std::span<const std::uint8_t> input,
                                      std::uint64_t slack_words) {
  std::unique_ptr<message::Parsed> parsed;
  ZOR_TRY_ASSIGN(parsed, message::Parsed::parse(input, slack_words));
  ZOR_TRY(message::check_not_report(*parsed));
  RecordBudget budget = RecordBudget::for_traversal(parsed->traversal_limit());
  const std::uint8_t* bytes = parsed->message_bytes();
  ModelConversion conversion(bytes);
  Application app = Application::create(zor_target::Target::Zor21);
  ZOR_TRY_ASSIGN(app, read_records<Application>(*parsed, budget, conversion,
                                                [bytes] { return ModelConversion(bytes); }));
  parsed.reset();
  conversion.bytes().copy_into(app.tiles, input);
  return app;
}

}  // namespace

Result<ViewRecords> read_view_records(message::Parsed& parsed, RecordBudget& budget) {
  ViewConversion conversion;
  return read_records<ViewRecords>(parsed, budget, conversion, [] { return ViewConversion{}; });
}

Result<Application> Application::read(std::span<const std::uint8_t> input) {
  return read_application(input, message::Parsed::kSlackWords);
}

Result<Application> read_application(std::span<const std::uint8_t> input,
                                     std::uint64_t slack_words) {
  log::emit(log::Level::Info, "reading application package");
  Application app = Application::create(zor_target::Target::Zor21);
  ZOR_TRY_ASSIGN(app, guarded([&] { return parse_and_convert(input, slack_words); }));
  if (auto valid = app.validate(); !valid) {
    return std::unexpected(std::move(valid.error()));
  }
  log::emit(log::Level::Info, "application package read",
            {{"tiles", std::uint64_t{app.tiles.size()}}, {"compiler", app.compiler_version}});
  return app;
}

}  // namespace zor_package
