// Opening a cycle profile report in place, and reading its samples where they lie.
#include "zor_package/report_view.hpp"

#include <cassert>
#include <limits>

#include "boundary.hpp"
#include "budget.hpp"
#include "profile_step.hpp"
#include "report_reader.hpp"
#include "report_view_state.hpp"
#include "wire.hpp"

namespace zor_package {
namespace {

using wire_support::view;

// Points the view at the unlimited reader of the checked words.
void attach(ReportView::State& state) {
  // The reader wraps the same checked words with an unlimited traversal limit. check_report has
  // already walked the whole message within the parse limit, so reads made later do not draw down
  // a shared limit.
  state.reader.emplace(state.parsed->words(), TileSamples::unlimited_options());
  state.root = state.reader->getRoot<wire::Profile>();
  const auto tiles = state.root.getTiles();
  // Caches one tile reader and one sample-list reader per tile, so tile(i) and the walks do not
  // re-walk the root. sample_count is the sum of the list sizes; for example, tiles of 3 and 5
  // samples give 8.
  state.tiles.reserve(tiles.size());
  state.samples.reserve(tiles.size());
  for (auto tile : tiles) {
    state.tiles.push_back(tile);
    state.samples.push_back(tile.getSamples());
    state.sample_count += state.samples.back().size();
  }
}

// The steps run in order: parse, refuse a package message, check the whole report within a budget
// taken from the parse's traversal limit, and only then attach the unlimited reader. Any failure
// returns early, and the unique_ptr frees the partly built state.
Result<std::unique_ptr<ReportView::State>> open_state(std::span<const std::uint8_t> input) {
  auto state = std::make_unique<ReportView::State>();
  ZOR_TRY_ASSIGN(state->parsed, message::Parsed::parse(input));
  ZOR_TRY(message::check_not_package(*state->parsed));
  RecordBudget budget = RecordBudget::for_traversal(state->parsed->traversal_limit());
  ZOR_TRY(check_report(*state->parsed, budget));
  attach(*state);
  return state;
}

// Copies the reader bytes that handle_of stored back into a typed step reader; the handle itself
// carries no type.
wire::ProfileStep::Reader step_reader(const WireHandle& handle) {
  return reader_of<wire::ProfileStep::Reader>(handle);
}

wire::CycleSample::Reader sample_reader(const WireHandle& handle) {
  return reader_of<wire::CycleSample::Reader>(handle);
}

// Samples convert in order. The first to_sample that fails ends the conversion with its error, and
// the samples converted so far are dropped.
Result<TileProfile> convert_tile(const TileProfileView& tile) {
  TileProfile converted{.physical_tile = tile.physical_tile(), .samples = {}};
  converted.samples.reserve(tile.sample_count());
  for (std::size_t i = 0; i < tile.sample_count(); ++i) {
    ZOR_TRY_ASSIGN(converted.samples.emplace_back(), tile.sample(i).to_sample());
  }
  return converted;
}

}  // namespace

// --- StepView ----------------------------------------------------------------------------------

std::uint32_t StepView::local_index() const { return step_reader(reader_).getLocalIndex(); }
std::uint32_t StepView::phase() const { return step_reader(reader_).getPhase(); }
std::uint32_t StepView::epoch() const { return step_reader(reader_).getEpoch(); }
std::string_view StepView::operation() const { return view(step_reader(reader_).getOperation()); }
// Opening refused any kind outside the schema.
StepKind StepView::kind() const { return static_cast<StepKind>(step_reader(reader_).getKind()); }
std::string_view StepView::kernel() const { return view(step_reader(reader_).getKernel()); }

std::size_t StepView::metadata_count() const { return step_reader(reader_).getMetadata().size(); }

// Out of range, this asserts in debug builds; with NDEBUG it returns an empty MetadataView.
MetadataView StepView::metadata(std::size_t index) const {
  const auto entries = step_reader(reader_).getMetadata();
  const bool in_range = index < entries.size();
  assert(in_range && "metadata: index out of range");
  if (!in_range) {
    return {};
  }
  // The index is already known to be below the list's unsigned size, so the cast loses nothing.
  const auto entry = entries[static_cast<unsigned>(index)];
  return {StoredStep::name(entry), StoredStep::value(entry)};
}

std::size_t StepView::exchange_activity_count() const {
  return step_reader(reader_).getExchangeActivities().size();
}

// Out of range, this asserts in debug builds and otherwise returns a default activity.
ProfileExchangeActivity StepView::exchange_activity(std::size_t index) const {
  const auto activities = step_reader(reader_).getExchangeActivities();
  const bool in_range = index < activities.size();
  assert(in_range && "exchange_activity: index out of range");
  // Opening refused any kind outside the schema.
  return in_range ? StoredStep::activity(activities[static_cast<unsigned>(index)])
                  : ProfileExchangeActivity{};
}

std::uint32_t StepView::exchange_event_cycles() const {
  return step_reader(reader_).getExchangeEventCycles();
}

// The budget is unlimited because opening has already checked every step within the parse budget.
Result<ProfileStep> StepView::to_step() const {
  return guarded([&]() -> Result<ProfileStep> {
    RecordBudget unbounded = RecordBudget::unlimited();
    return read_profile_step(step_reader(reader_), unbounded);
  });
}

// --- CycleSampleView ---------------------------------------------------------------------------

std::uint32_t CycleSampleView::start_cycle() const {
  return sample_reader(reader_).getStartCycle();
}

std::uint32_t CycleSampleView::end_cycle() const { return sample_reader(reader_).getEndCycle(); }

// The step view holds a copy of the reader that the sample's step pointer leads to. It reads the
// same words as the sample.
StepView CycleSampleView::step() const {
  StepView step;
  step.reader_ = handle_of(sample_reader(reader_).getStep());
  return step;
}

// The cycles are copied first; if the step conversion fails, its error is returned and the sample
// is dropped.
Result<CycleSample> CycleSampleView::to_sample() const {
  CycleSample sample{.step = {}, .start_cycle = start_cycle(), .end_cycle = end_cycle()};
  ZOR_TRY_ASSIGN(sample.step, step().to_step());
  return sample;
}

// --- TileProfileView ---------------------------------------------------------------------------

std::uint32_t TileProfileView::physical_tile() const {
  return reader_of<wire::TileProfile::Reader>(tile_).getPhysicalTile();
}

std::size_t TileProfileView::sample_count() const {
  return reader_of<capnp::List<wire::CycleSample>::Reader>(samples_).size();
}

// Out of range, this asserts in debug builds; otherwise the handle holds a default-constructed
// CycleSample reader.
CycleSampleView TileProfileView::sample(std::size_t index) const {
  const auto samples = reader_of<capnp::List<wire::CycleSample>::Reader>(samples_);
  const bool in_range = index < samples.size();
  assert(in_range && "sample: index out of range");
  CycleSampleView sample;
  sample.reader_ =
      handle_of(in_range ? samples[static_cast<unsigned>(index)] : wire::CycleSample::Reader());
  return sample;
}

Result<TileProfile> TileProfileView::to_tile() const {
  return guarded([&] { return convert_tile(*this); });
}

// --- ReportView --------------------------------------------------------------------------------

Result<ReportView> ReportView::open(std::span<const std::uint8_t> input) {
  std::unique_ptr<State> state;
  // open_state's result passes through guarded before the view takes ownership of the state.
  ZOR_TRY_ASSIGN(state, guarded([&] { return open_state(input); }));
  return ReportView(std::move(state));
}

ReportView::ReportView(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Every accessor below dereferences state_, so none may be called on a view that has been moved
// from.
ReportView::ReportView(ReportView&&) noexcept = default;
ReportView& ReportView::operator=(ReportView&&) noexcept = default;
ReportView::~ReportView() = default;

// schema_version and clock_hz read the root on each call; tile_count and sample_count come from
// the cache that attach builds.
std::uint32_t ReportView::schema_version() const { return state_->root.getSchemaVersion(); }
std::uint64_t ReportView::clock_hz() const { return state_->root.getClockHz(); }
std::size_t ReportView::tile_count() const { return state_->tiles.size(); }
std::uint64_t ReportView::sample_count() const { return state_->sample_count; }

TileProfileView ReportView::tile(std::size_t index) const {
  // Out of range, this asserts in debug builds; otherwise both handles hold default-constructed
  // readers.
  const bool in_range = index < state_->tiles.size();
  assert(in_range && "tile: index out of range");
  TileProfileView tile;
  tile.tile_ = handle_of(in_range ? state_->tiles[index] : wire::TileProfile::Reader());
  tile.samples_ =
      handle_of(in_range ? state_->samples[index] : capnp::List<wire::CycleSample>::Reader());
  return tile;
}

// Converts every tile in index order with convert_tile; the first failing tile's error is the
// result.
Result<ProfileReport> ReportView::to_report() const {
  return guarded([&]() -> Result<ProfileReport> {
    ProfileReport report{.clock_hz = clock_hz(), .tiles = {}};
    report.tiles.reserve(tile_count());
    for (std::size_t i = 0; i < tile_count(); ++i) {
      ZOR_TRY_ASSIGN(report.tiles.emplace_back(), convert_tile(tile(i)));
    }
    return report;
  });
}

Result<ReportFile> ReportFile::open(const std::filesystem::path& path) {
  auto file = MappedFile::open(path);
  if (!file) {
    return std::unexpected(std::move(file.error()));
  }
  return open(std::move(*file));
}

// The view is opened over file.bytes() before the file is moved into the result, which keeps the
// mapping alongside the view that reads it.
Result<ReportFile> ReportFile::open(MappedFile file) {
  auto view = ReportView::open(file.bytes());
  if (!view) {
    return std::unexpected(std::move(view.error()));
  }
  return ReportFile{.file = std::move(file), .view = std::move(*view)};
}

}  // namespace zor_package
