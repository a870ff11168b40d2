// Opening a package in place, and the view's records and queries.
#include "zor_package/view.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <limits>
#include <optional>
#include <ostream>

#include "boundary.hpp"
#include "message.hpp"
#include "profile_step.hpp"
#include "reader.hpp"
#include "reason.hpp"
#include "render.hpp"
#include "view_records.hpp"
#include "zor_package/log.hpp"

namespace zor_package {

struct PackageView::State {
  // The message as opening parsed it, within the traversal limit; it owns the aligned copy of
  // misaligned input, into which the segment data then refers.
  std::unique_ptr<message::Parsed> parsed;
  // The same words read again without a traversal limit, for the profiling plans: the limit
  // counts every read a reader ever makes, and opening has already walked the whole message
  // within it, so a reader used for the life of the view must not have one.
  std::optional<capnp::FlatArrayMessageReader> plans_reader;
  // Members are destroyed in reverse order, so the records go before plans_reader and parsed,
  // whose words they refer to.
  ViewRecords records;
};

namespace {

capnp::ReaderOptions unlimited_options() {
  // Only the traversal limit is raised; the other options stay as reader_options sets them.
  capnp::ReaderOptions options = message::reader_options(0, 0);
  options.traversalLimitInWords = std::numeric_limits<std::uint64_t>::max();
  return options;
}

// The records read through the opening reader refer to its limit; the plans are pointed at the
// unlimited reader instead.
void attach_plans(PackageView::State& state) {
  // The reader reads parsed's words, so parsed must outlive it; both live in the same State.
  state.plans_reader.emplace(state.parsed->words(), unlimited_options());
  const auto plans = state.plans_reader->getRoot<wire::Application>().getProfileTiles();
  for (unsigned i = 0; i < plans.size(); ++i) {
    // Each plan's step list is replaced, by index, with the same list seen through the unlimited
    // reader.
    state.records.profile_tiles[i].steps = plans[i].getSteps();
  }
}

Result<std::unique_ptr<PackageView::State>> parse_records(std::span<const std::uint8_t> input,
                                                          std::uint64_t slack_words) {
  auto state = std::make_unique<PackageView::State>();
  // The order is: parse, refuse a profile report, read the records within a budget taken from the
  // parse's traversal limit, then repoint the plans.
  ZOR_TRY_ASSIGN(state->parsed, message::Parsed::parse(input, slack_words));
  ZOR_TRY(message::check_not_report(*state->parsed));
  RecordBudget budget = RecordBudget::for_traversal(state->parsed->traversal_limit());
  ZOR_TRY_ASSIGN(state->records, read_view_records(*state->parsed, budget));
  attach_plans(*state);
  return state;
}

Result<TileProfilePlan> convert_plan(const PlanView& plan) {
  TileProfilePlan converted{.physical_tile = plan.physical_tile, .steps = {}};
  converted.steps.reserve(plan.steps.size());
  // The steps are read through the unlimited reader, so their conversion uses an unbounded budget
  // as well.
  RecordBudget unbounded = RecordBudget::unlimited();
  for (auto step : plan.steps) {
    // The first step that fails to read ends the conversion with its error.
    ZOR_TRY_ASSIGN(converted.steps.emplace_back(), read_profile_step(step, unbounded));
  }
  return converted;
}

Segment copy_segment(const SegmentView& segment) {
  return Segment{.address = segment.address,
                 .memory_size = segment.memory_size,
                 .data = Bytes(segment.data.begin(), segment.data.end()),
                 .flags = segment.flags};
}

TileImage copy_tile(const TileView& tile) {
  TileImage copy{.physical_tile = tile.physical_tile,
                 .entry_point = tile.entry_point,
                 .command_address = tile.command_address,
                 .diagnostic_address = tile.diagnostic_address,
                 .segments = {}};
  copy.segments.reserve(tile.segments.size());
  std::transform(tile.segments.begin(), tile.segments.end(), std::back_inserter(copy.segments),
                 copy_segment);
  return copy;
}

}  // namespace

// Declared ahead because PackageView::open calls it before its definition.
Result<PackageView> open_view(std::span<const std::uint8_t> input, std::uint64_t slack_words);

Result<PackageView> PackageView::open(std::span<const std::uint8_t> input) {
  return open_view(input, message::Parsed::kSlackWords);
}

// Opening with the traversal slack as a parameter, as read_application takes it.
Result<PackageView> open_view(std::span<const std::uint8_t> input, std::uint64_t slack_words) {
  log::emit(log::Level::Info, "reading application package");
  std::unique_ptr<PackageView::State> state;
  // Parsing runs inside guarded, and validation only after the records are read; the second log
  // line is emitted only when both succeed.
  ZOR_TRY_ASSIGN(state, guarded([&] { return parse_records(input, slack_words); }));
  ZOR_TRY(validate_records(state->records));
  log::emit(log::Level::Info, "application package read",
            {{"tiles", std::uint64_t{state->records.tiles.size()}},
             {"compiler", state->records.compiler_version}});
  return PackageView(std::move(state));
}

// These are defined here, where State is complete, as the destructor of std::unique_ptr<State>
// requires.
PackageView::PackageView(std::unique_ptr<State> state) : state_(std::move(state)) {}
PackageView::PackageView(PackageView&&) noexcept = default;
PackageView& PackageView::operator=(PackageView&&) noexcept = default;
PackageView::~PackageView() = default;

zor_target::Target PackageView::target() const { return state_->records.target; }
std::string_view PackageView::compiler_version() const { return state_->records.compiler_version; }
std::span<const TileView> PackageView::tiles() const { return state_->records.tiles; }
std::span<const Binding> PackageView::inputs() const { return state_->records.inputs; }
std::span<const Binding> PackageView::outputs() const { return state_->records.outputs; }
std::span<const Binding> PackageView::weights() const { return state_->records.weights; }
const HostExchange& PackageView::host_exchange() const { return state_->records.host_exchange; }
std::span<const EntryPoint> PackageView::entry_points() const {
  return state_->records.entry_points;
}
std::span<const DeviceConfigWrite> PackageView::device_config_writes() const {
  return state_->records.device_config_writes;
}
std::span<const DebugSymbol> PackageView::debug_symbols() const {
  return state_->records.debug_symbols;
}
std::span<const DebugRegion> PackageView::debug_regions() const {
  return state_->records.debug_regions;
}

std::size_t PackageView::profile_plan_count() const { return state_->records.profile_tiles.size(); }

std::uint32_t PackageView::profile_plan_tile(std::size_t index) const {
  const auto& plans = state_->records.profile_tiles;
  assert(index < plans.size() && "profile_plan_tile: index out of range");
  // Out of range trips the assert in debug builds; where asserts are off, 0 is returned instead.
  return index < plans.size() ? plans[index].physical_tile : 0;
}

std::size_t PackageView::profile_plan_steps(std::size_t index) const {
  const auto& plans = state_->records.profile_tiles;
  assert(index < plans.size() && "profile_plan_steps: index out of range");
  return index < plans.size() ? plans[index].steps.size() : 0;
}

StepKind PackageView::profile_step_kind(std::size_t plan, std::size_t step) const {
  const auto& plans = state_->records.profile_tiles;
  const bool in_range = plan < plans.size() && step < plans[plan].steps.size();
  assert(in_range && "profile_step_kind: index out of range");
  if (!in_range) {
    // The fallback kind for an out-of-range request where asserts are off.
    return StepKind::Exchange;
  }
  // Cap'n Proto list indexes are unsigned, hence the narrowing cast.
  return static_cast<StepKind>(plans[plan].steps[static_cast<unsigned>(step)].getKind());
}

Result<TileProfilePlan> PackageView::profile_plan(std::size_t index) const {
  const auto& plans = state_->records.profile_tiles;
  if (index >= plans.size()) {
    return std::unexpected(reason::invalid("profile plan index ", index, " is out of range (",
                                           plans.size(), " plans)"));
  }
  return guarded([&] { return convert_plan(plans[index]); });
}

Result<std::vector<TileProfilePlan>> PackageView::profile_tiles() const {
  return guarded([&]() -> Result<std::vector<TileProfilePlan>> {
    std::vector<TileProfilePlan> plans;
    plans.reserve(state_->records.profile_tiles.size());
    for (const PlanView& plan : state_->records.profile_tiles) {
      // One failing plan fails the whole list.
      ZOR_TRY_ASSIGN(plans.emplace_back(), convert_plan(plan));
    }
    return plans;
  });
}

Result<void> PackageView::validate() const { return validate_records(state_->records); }

Result<OutputBinding> PackageView::output_binding(std::string_view name) const {
  return output_binding_of(state_->records.outputs, name);
}

Result<ProfileReport> PackageView::profile_report(std::span<const std::uint8_t> output,
                                                  std::uint64_t clock_hz) const {
  return profile_report_of(state_->records, output, clock_hz);
}

Result<void> PackageView::write_profile_report(std::span<const std::uint8_t> output,
                                               std::uint64_t clock_hz,
                                               std::vector<std::uint8_t>& sink) const {
  return write_profile_report_of(state_->records, output, clock_hz, sink);
}

Result<void> PackageView::write_profile_report(std::span<const std::uint8_t> output,
                                               std::uint64_t clock_hz,
                                               kj::OutputStream& sink) const {
  return write_profile_report_of(state_->records, output, clock_hz, sink);
}

Result<void> PackageView::write_profile_report(std::span<const std::uint8_t> output,
                                               std::uint64_t clock_hz, std::ostream& sink) const {
  return guarded([&] {
    // Adapts the std::ostream to the stream sink that write_profile_report_of takes.
    message::OstreamOutput stream(sink);
    return write_profile_report_of(state_->records, output, clock_hz, stream);
  });
}

Result<Bytes> PackageView::tile_image(std::uint32_t physical_tile) const {
  return tile_image_of(state_->records.tiles, physical_tile);
}

Result<TileImageExtent> PackageView::tile_image_extent(std::uint32_t physical_tile) const {
  return tile_image_extent_of(state_->records.tiles, physical_tile);
}

Result<TileImageExtent> PackageView::write_tile_image(std::uint32_t physical_tile,
                                                      std::span<std::uint8_t> image) const {
  return write_tile_image_of(state_->records.tiles, physical_tile, image);
}

Result<Application> PackageView::to_application() const {
  return guarded([&]() -> Result<Application> {
    const ViewRecords& records = state_->records;
    Application app = Application::create(records.target);
    app.compiler_version = records.compiler_version;
    app.tiles.reserve(records.tiles.size());
    // Tiles are copied through copy_tile so their segment data is owned; the other records are
    // assigned as they stand.
    std::transform(records.tiles.begin(), records.tiles.end(), std::back_inserter(app.tiles),
                   copy_tile);
    app.inputs = records.inputs;
    app.outputs = records.outputs;
    app.weights = records.weights;
    app.host_exchange = records.host_exchange;
    app.entry_points = records.entry_points;
    app.device_config_writes = records.device_config_writes;
    // The plans are converted from the wire, so this is the step that can fail, and its error is
    // returned.
    ZOR_TRY_ASSIGN(app.profile_tiles, profile_tiles());
    app.debug_symbols = records.debug_symbols;
    app.debug_regions = records.debug_regions;
    return app;
  });
}

bool SegmentView::operator==(const SegmentView& other) const {
  // Data is compared by content, so two views of equal bytes at different places are equal.
  return address == other.address && memory_size == other.memory_size && flags == other.flags &&
         std::ranges::equal(data, other.data);
}

namespace {

// Reads ahead in pieces no larger than the smallest readahead window a device may have: the system
// reads at most one window for each request.
constexpr std::size_t kReadAheadPiece = std::size_t{128} << 10;

// Where the records end in a package whose writer put them first: the offset of the first segment
// data in the bytes.
Result<std::size_t> records_end(std::span<const std::uint8_t> input) {
  std::unique_ptr<message::Parsed> parsed;
  // This parse is separate from the view's own, with its own parameters.
  ZOR_TRY_ASSIGN(parsed, message::Parsed::parse(input));
  for (auto tile : parsed->root<wire::Application>().getTiles()) {
    for (auto segment : tile.getSegments()) {
      const auto data = segment.getData();
      if (data.size() != 0) {
        // The offset of the first non-empty segment data from the start of the message bytes; with
        // no data at all the result is 0, and nothing is read ahead.
        return static_cast<std::size_t>(data.begin() - parsed->message_bytes());
      }
    }
  }
  return 0;
}

}  // namespace

void read_records_ahead(std::span<const std::uint8_t> mapped) {
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  // The alignment check uses the system page size read just above.
  if (mapped.empty() || reinterpret_cast<std::uintptr_t>(mapped.data()) % page != 0) {
    return;  // not a mapping, whose first byte starts a page
  }
  const std::size_t end =
      std::min(guarded([&] { return records_end(mapped); }).value_or(0), mapped.size());
  // The advice is only a hint: where the system refuses it, the file is read as it is touched.
  auto* first = const_cast<std::uint8_t*>(mapped.data());
  // For example, an end of 300 KiB gives advice for pieces at 0, 128 and 256 KiB, of 128, 128 and
  // 44 KiB.
  for (std::size_t at = 0; at < end; at += kReadAheadPiece) {
    static_cast<void>(::madvise(first + at, std::min(kReadAheadPiece, end - at), MADV_WILLNEED));
  }
}

Result<PackageFile> PackageFile::open(const std::filesystem::path& path) {
  auto file = MappedFile::open(path);
  if (!file) {
    return std::unexpected(std::move(file.error()));
  }
  return open(std::move(*file));
}

Result<PackageFile> PackageFile::open(MappedFile file) {
  if (file.mapped()) {
    // Read-ahead is asked for only on a real mapping, before the records are read.
    read_records_ahead(file.bytes());
  }
  auto view = PackageView::open(file.bytes());
  if (!view) {
    return std::unexpected(std::move(view.error()));
  }
  // The view refers into the file's bytes, so both are moved together into one PackageFile.
  return PackageFile{.file = std::move(file), .view = std::move(*view)};
}

std::ostream& operator<<(std::ostream& os, const SegmentView& segment) {
  render::Record(os, "SegmentView")
      .field("address", segment.address)
      .field("memory_size", segment.memory_size)
      .field("data", segment.data)
      .field("flags", segment.flags);
  return os;
}

std::ostream& operator<<(std::ostream& os, const TileView& tile) {
  render::Record(os, "TileView")
      .field("physical_tile", tile.physical_tile)
      .field("entry_point", tile.entry_point)
      .field("command_address", tile.command_address)
      .field("diagnostic_address", tile.diagnostic_address)
      .field("segments", tile.segments);
  return os;
}

std::ostream& operator<<(std::ostream& os, const TileImageExtent& extent) {
  render::Record(os, "TileImageExtent")
      .field("load_base", extent.load_base)
      .field("size", extent.size);
  return os;
}

}  // namespace zor_package
