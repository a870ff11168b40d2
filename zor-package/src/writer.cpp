// Writing a package: validation, then the message built field by field in a fixed order, so
// that a package always gives the same bytes.
//
// Layout: the message is one segment (up to 4 GiB) in which the builder places each object at the
// end of what is already allocated. Every record is allocated first, in the order of the fields
// below, and the data of every segment last, in tile order and segment order. The records then
// form one run at the front of the file, which a reader that opens the package reads alone; the
// data follows, each tile's segments together, for the reader that places a tile.
#include <ostream>

#include "boundary.hpp"
#include "encoding.hpp"
#include "message.hpp"
#include "profile_step.hpp"
#include "zor_package/log.hpp"
#include "zor_package/model.hpp"
#include "zor_package/schema/application.capnp.h"

namespace zor_package {
namespace {

using encoding::struct_size;
using wire_support::text;

// List sizes in the builder are unsigned, so this cast narrows. Build only runs after measure has
// accepted every list of the package.
unsigned count(std::size_t size) { return static_cast<unsigned>(size); }

// This gives a Data reader over the vector's bytes without copying them. setData copies the bytes
// into the message, so the vector only needs to outlive that call.
capnp::Data::Reader data(const Bytes& bytes) { return {bytes.data(), bytes.size()}; }

// The words of the message, measured before anything is built; fails when the encoding cannot
// hold a list, blob or text of the package.
Result<std::size_t> measure(const Application& app) {
  // Every text, list, blob and struct that build allocates needs a matching add here. The total
  // becomes the size of the single segment, so anything left out would make build allocate more
  // words than were measured.
  encoding::EncodedSize size;
  // The root pointer counts as a struct with no data words and one pointer.
  size.add_struct({0, 1});  // the root pointer
  size.add_struct(struct_size<wire::Application>());
  size.add_text(app.compiler_version);
  // This is the same string that build copies out of the target name before it sets it as text.
  size.add_text(std::string(app.target.name()));
  size.add_struct_list(app.tiles.size(), struct_size<wire::TileImage>());
  for (const TileImage& tile : app.tiles) {
    size.add_struct_list(tile.segments.size(), struct_size<wire::Segment>());
    for (const Segment& segment : tile.segments) {
      // Segment data is counted together with its tile because only the total matters here. The
      // order of placement is decided in build.
      size.add_data(segment.data);
    }
  }
  // One loop covers inputs, outputs and weights, matching the three write_bindings calls in build.
  for (const auto* bindings : {&app.inputs, &app.outputs, &app.weights}) {
    size.add_struct_list(bindings->size(), struct_size<wire::Binding>());
    for (const Binding& binding : *bindings) {
      size.add_text(binding.name);
      size.add_text(binding.dtype);
      size.add_u32_list(binding.shape.size());
      size.add_struct_list(binding.slices.size(), struct_size<wire::RegionSlice>());
    }
  }
  const HostExchange& exchange = app.host_exchange;
  // The host exchange is a separate struct that the root points to, so it takes its own words
  // besides its lists.
  size.add_struct(struct_size<wire::HostExchange>());
  size.add_struct_list(exchange.pages.size(), struct_size<wire::HostPage>());
  size.add_u32_list(exchange.attach_order.size());
  size.add_struct_list(exchange.calls.size(), struct_size<wire::HostCall>());
  for (const HostCall& call : exchange.calls) {
    size.add_text(call.name);
    size.add_u32_list(call.input_batch_ends.size());
    size.add_u32_list(call.output_batch_ends.size());
    size.add_struct_list(call.inputs.size(), struct_size<wire::HostSlice>());
    size.add_struct_list(call.outputs.size(), struct_size<wire::HostSlice>());
  }
  size.add_struct_list(app.entry_points.size(), struct_size<wire::EntryPoint>());
  for (const EntryPoint& entry_point : app.entry_points) {
    size.add_text(entry_point.name);
  }
  size.add_struct_list(app.device_config_writes.size(), struct_size<wire::DeviceConfigWrite>());
  size.add_struct_list(app.profile_tiles.size(), struct_size<wire::TileProfilePlan>());
  for (const TileProfilePlan& plan : app.profile_tiles) {
    size.add_struct_list(plan.steps.size(), struct_size<wire::ProfileStep>());
    for (const ProfileStep& step : plan.steps) {
      // add_profile_step counts whatever a step's own write allocates, so the two must change
      // together.
      encoding::add_profile_step(size, step);
    }
  }
  size.add_struct_list(app.debug_symbols.size(), struct_size<wire::DebugSymbol>());
  for (const DebugSymbol& symbol : app.debug_symbols) {
    size.add_text(symbol.name);
  }
  size.add_struct_list(app.debug_regions.size(), struct_size<wire::DebugRegion>());
  for (const DebugRegion& region : app.debug_regions) {
    size.add_text(region.name);
  }
  // write_to passes this count to write_message as the words to reserve for the message.
  return size.words();
}

// Only the fixed fields are set here. Each segment's data is left unset until write_segment_data
// runs after every record, so the data lands behind the records.
void write_segments(capnp::List<wire::Segment>::Builder list,
                    const std::vector<Segment>& segments) {
  // The list was initialised from segments.size(), so indexing segments by i stays in range.
  for (unsigned i = 0; i < list.size(); ++i) {
    const Segment& segment = segments[i];
    auto out = list[i];
    out.setAddress(segment.address);
    out.setMemorySize(segment.memory_size);
    out.setFlags(segment.flags);
  }
}

// The data of every segment, allocated after every record so that it lies behind them.
void write_segment_data(capnp::List<wire::TileImage>::Builder list,
                        const std::vector<TileImage>& tiles) {
  // This second pass reaches the segment lists already built by write_tiles. Tile i and segment j
  // match because both lists were sized from these same vectors.
  for (unsigned i = 0; i < list.size(); ++i) {
    auto segments = list[i].getSegments();
    for (unsigned j = 0; j < segments.size(); ++j) {
      // Each setData allocates at the end of the message, so the data blobs follow one another in
      // tile order and then segment order.
      segments[j].setData(data(tiles[i].segments[j].data));
    }
  }
}

void write_tiles(capnp::List<wire::TileImage>::Builder list, const std::vector<TileImage>& tiles) {
  for (unsigned i = 0; i < list.size(); ++i) {
    const TileImage& tile = tiles[i];
    auto out = list[i];
    out.setPhysicalTile(tile.physical_tile);
    out.setEntryPoint(tile.entry_point);
    out.setCommandAddress(tile.command_address);
    out.setDiagnosticAddress(tile.diagnostic_address);
    // The segment list is allocated right after its tile's fields, and each segment's data is left
    // for later.
    write_segments(out.initSegments(count(tile.segments.size())), tile.segments);
  }
}

void write_bindings(capnp::List<wire::Binding>::Builder list,
                    const std::vector<Binding>& bindings) {
  for (unsigned i = 0; i < list.size(); ++i) {
    const Binding& binding = bindings[i];
    auto out = list[i];
    // The name and dtype texts were already checked by check_encodable before the build started.
    out.setName(text(binding.name));
    out.setDtype(text(binding.dtype));
    // The shape is written dimension by dimension into a u32 list sized from the binding.
    auto shape = out.initShape(count(binding.shape.size()));
    for (unsigned d = 0; d < shape.size(); ++d) {
      shape.set(d, binding.shape[d]);
    }
    auto slices = out.initSlices(count(binding.slices.size()));
    for (unsigned s = 0; s < slices.size(); ++s) {
      const RegionSlice& slice = binding.slices[s];
      slices[s].setTile(slice.tile);
      slices[s].setTileAddress(slice.tile_address);
      slices[s].setFileOffset(slice.file_offset);
      slices[s].setSize(slice.size);
    }
  }
}

void write_u32_list(capnp::List<std::uint32_t>::Builder list,
                    const std::vector<std::uint32_t>& values) {
  // The list was sized from values, so i never runs past the vector.
  for (unsigned i = 0; i < list.size(); ++i) {
    list.set(i, values[i]);
  }
}

void write_host_slices(capnp::List<wire::HostSlice>::Builder list,
                       const std::vector<HostSlice>& slices) {
  for (unsigned i = 0; i < list.size(); ++i) {
    const HostSlice& slice = slices[i];
    auto out = list[i];
    out.setPage(slice.page);
    out.setPageOffset(slice.page_offset);
    out.setFileOffset(slice.file_offset);
    out.setSize(slice.size);
  }
}

void write_host_exchange(wire::HostExchange::Builder out, const HostExchange& exchange) {
  out.setStartupMark(exchange.startup_mark);
  out.setCommandPage(exchange.command_page);
  out.setCommandOffset(exchange.command_offset);
  // Each page is written as its index and size, in the order the vector holds them.
  auto pages = out.initPages(count(exchange.pages.size()));
  for (unsigned i = 0; i < pages.size(); ++i) {
    pages[i].setIndex(exchange.pages[i].index);
    pages[i].setSize(exchange.pages[i].size);
  }
  write_u32_list(out.initAttachOrder(count(exchange.attach_order.size())), exchange.attach_order);
  auto calls = out.initCalls(count(exchange.calls.size()));
  for (unsigned i = 0; i < calls.size(); ++i) {
    const HostCall& call = exchange.calls[i];
    auto call_out = calls[i];
    call_out.setName(text(call.name));
    call_out.setCommand(call.command);
    call_out.setPhases(call.phases);
    call_out.setInvocations(call.invocations);
    // The batch-end lists and the slice lists of each call are allocated in this order. measure
    // counts the same lists for each call.
    write_u32_list(call_out.initInputBatchEnds(count(call.input_batch_ends.size())),
                   call.input_batch_ends);
    write_u32_list(call_out.initOutputBatchEnds(count(call.output_batch_ends.size())),
                   call.output_batch_ends);
    write_host_slices(call_out.initInputs(count(call.inputs.size())), call.inputs);
    write_host_slices(call_out.initOutputs(count(call.outputs.size())), call.outputs);
  }
}

void write_profile_tiles(capnp::List<wire::TileProfilePlan>::Builder list,
                         const std::vector<TileProfilePlan>& plans) {
  for (unsigned i = 0; i < list.size(); ++i) {
    const TileProfilePlan& plan = plans[i];
    list[i].setPhysicalTile(plan.physical_tile);
    auto steps = list[i].initSteps(count(plan.steps.size()));
    for (unsigned j = 0; j < steps.size(); ++j) {
      // ProfileStep::write fills each step itself. Its allocations are the ones counted by
      // encoding::add_profile_step.
      plan.steps[j].write(steps[j]);
    }
  }
}

// The order of the calls below is the order of allocation in the single segment. Moving
// write_segment_data up, or writing data inside write_tiles, would interleave data with records
// and break the run of records at the front.
void build(const Application& app, capnp::MessageBuilder& message) {
  auto root = message.initRoot<wire::Application>();
  // The schema version is the writer's constant, not a field of the application.
  root.setSchemaVersion(kPackageSchemaVersion);
  root.setCompilerVersion(text(app.compiler_version));
  const std::string target_name(app.target.name());
  root.setTarget(text(target_name));
  // The tile memory base and size come from the target's window, not from the application.
  const zor_target::AddressRange window = app.target.tile_memory();
  root.setTileMemoryBase(window.start);
  root.setTileMemorySize(window.size());

  write_tiles(root.initTiles(count(app.tiles.size())), app.tiles);
  write_bindings(root.initInputs(count(app.inputs.size())), app.inputs);
  write_bindings(root.initOutputs(count(app.outputs.size())), app.outputs);
  write_bindings(root.initWeights(count(app.weights.size())), app.weights);
  write_host_exchange(root.initHostExchange(), app.host_exchange);

  auto entry_points = root.initEntryPoints(count(app.entry_points.size()));
  for (unsigned i = 0; i < entry_points.size(); ++i) {
    entry_points[i].setName(text(app.entry_points[i].name));
    entry_points[i].setCommand(app.entry_points[i].command);
    entry_points[i].setExternalSyncs(app.entry_points[i].external_syncs);
  }
  auto config_writes = root.initDeviceConfigWrites(count(app.device_config_writes.size()));
  for (unsigned i = 0; i < config_writes.size(); ++i) {
    config_writes[i].setOffset(app.device_config_writes[i].offset);
    config_writes[i].setValue(app.device_config_writes[i].value);
  }
  write_profile_tiles(root.initProfileTiles(count(app.profile_tiles.size())), app.profile_tiles);
  auto symbols = root.initDebugSymbols(count(app.debug_symbols.size()));
  for (unsigned i = 0; i < symbols.size(); ++i) {
    symbols[i].setName(text(app.debug_symbols[i].name));
    symbols[i].setAddress(app.debug_symbols[i].address);
  }
  auto regions = root.initDebugRegions(count(app.debug_regions.size()));
  for (unsigned i = 0; i < regions.size(); ++i) {
    const DebugRegion& region = app.debug_regions[i];
    regions[i].setPhysicalTile(region.physical_tile);
    regions[i].setAddress(region.address);
    regions[i].setSize(region.size);
    regions[i].setName(text(region.name));
  }
  // This comes last so that every segment's data lies after all records.
  write_segment_data(root.getTiles(), app.tiles);
}

Result<void> check_bindings_encodable(const std::vector<Binding>& bindings) {
  for (const Binding& binding : bindings) {
    // Only the texts can fail this check. Shape and slices hold plain numbers.
    ZOR_TRY(check_encodable_text(binding.name));
    ZOR_TRY(check_encodable_text(binding.dtype));
  }
  return {};
}

// What the reader checks while it converts a message, in its order, so that the writer never
// stores a package that its own reader refuses: every text is UTF-8, every kind in the schema.
Result<void> check_encodable(const Application& app) {
  ZOR_TRY(check_encodable_text(app.compiler_version));
  for (const auto* bindings : {&app.inputs, &app.outputs, &app.weights}) {
    ZOR_TRY(check_bindings_encodable(*bindings));
  }
  for (const HostCall& call : app.host_exchange.calls) {
    ZOR_TRY(check_encodable_text(call.name));
  }
  for (const EntryPoint& entry_point : app.entry_points) {
    ZOR_TRY(check_encodable_text(entry_point.name));
  }
  for (const TileProfilePlan& plan : app.profile_tiles) {
    for (const ProfileStep& step : plan.steps) {
      // Profile steps have their own check, which is where a step's kind is tested against the
      // schema.
      ZOR_TRY(check_encodable(step));
    }
  }
  for (const DebugSymbol& symbol : app.debug_symbols) {
    ZOR_TRY(check_encodable_text(symbol.name));
  }
  for (const DebugRegion& region : app.debug_regions) {
    ZOR_TRY(check_encodable_text(region.name));
  }
  return {};
}

// The steps every sink shares: the reader's checks, validate, announce, measure, build and
// serialise, announce.
template <class Sink>
Result<void> write_to(const Application& app, Sink& sink) {
  // The reader's checks run before validate. A text or kind the reader would refuse is reported
  // ahead of any broken rule.
  ZOR_TRY(check_encodable(app));
  // The Result of validate is returned unchanged, so the caller sees the first broken rule.
  if (auto valid = app.validate(); !valid) {
    return valid;
  }
  log::emit(log::Level::Info, "writing application package",
            {{"tiles", std::uint64_t{app.tiles.size()}}});
  // Measuring happens before anything is written to the sink, so a package the encoding cannot
  // hold fails before any output.
  auto words = measure(app);
  if (!words) {
    return std::unexpected(std::move(words.error()));
  }
  // build runs inside write_message, inside a message sized from the measured words.
  auto written =
      message::write_message(sink, *words, [&](capnp::MessageBuilder& m) { build(app, m); });
  if (!written) {
    return written;
  }
  log::emit(log::Level::Info, "application package written");
  return {};
}

}  // namespace

// Each overload hands its own sink to write_to inside guarded.
Result<void> Application::write(std::vector<std::uint8_t>& output) const {
  return guarded([&] { return write_to(*this, output); });
}

Result<void> Application::write(kj::OutputStream& output) const {
  return guarded([&] { return write_to(*this, output); });
}

Result<void> Application::write(std::ostream& output) const {
  return guarded([&] {
    // The adapter lives only inside the guarded call and writes through to the caller's ostream.
    message::OstreamOutput stream(output);
    return write_to(*this, stream);
  });
}

}  // namespace zor_package
