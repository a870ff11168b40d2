// A package used where it lies: a read-only view over the bytes of a package file, for loaders
// and tools that place a tile or answer one question without copying the package.
//
// Opening a view runs every check of Application::read in the same order, so it succeeds exactly
// when Application::read would and otherwise fails with the same error. The view then offers the
// package's records, with each segment's data as a span into the input, and the queries of
// Application. Only the bytes a query needs are touched: opening reads the records and validates
// them but never a segment's data, and a tile's image reads only that tile's segments.
//
// Files written by this version hold every record before any segment's data, so that opening a
// mapped file reads only the front of it, its records, and touches nothing past them. Files of the
// earlier layout, with each tile's data among the records, still open to the same view, but their
// records are spread over the whole file, and the pages read for them bring in data too.
//
// An accessor that takes an index states its precondition beside it ("index <
// profile_plan_count()"). Debug builds check it by an assertion; other builds give an empty value
// (0, StepKind::Exchange) for an index out of range. A query that returns a Result reports an
// index out of range as its error instead. No call of a view throws.
//
// Example:
//   auto package = zor_package::PackageFile::open("model.zpkg");
//   if (!package) { ... package.error() ... }
//   auto extent = package->view.tile_image_extent(7);
//   std::vector<std::uint8_t> memory(extent->size);
//   auto written = package->view.write_tile_image(7, memory);
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "zor_package/error.hpp"
#include "zor_package/export.hpp"
#include "zor_package/mapped_file.hpp"
#include "zor_package/model.hpp"
#include "zor_package/profile.hpp"

namespace kj {
class OutputStream;
}

namespace ZOR_PACKAGE_EXPORT zor_package {

// A segment whose data lies in the viewed bytes.
struct SegmentView {
  std::uint32_t address = 0;
  std::uint32_t memory_size = 0;
  std::span<const std::uint8_t> data;  // refers into the view's bytes
  std::uint32_t flags = 0;

  // Compares the data byte for byte, not by where it lies.
  bool operator==(const SegmentView& other) const;
};

struct TileView {
  std::uint32_t physical_tile = 0;
  std::uint32_t entry_point = 0;
  std::uint32_t command_address = 0;
  std::uint32_t diagnostic_address = 0;
  std::vector<SegmentView> segments;

  bool operator==(const TileView&) const = default;
};

// Where a tile's image starts in tile memory and how long it is.
struct TileImageExtent {
  std::uint32_t load_base = 0;  // the lowest segment address
  std::uint32_t size = 0;       // in bytes, up to the highest segment end

  bool operator==(const TileImageExtent&) const = default;
};

// A validated package over bytes that the caller keeps alive and unchanged for as long as the
// view or anything taken from it (a segment's data, an output binding) is in use. Views are
// move-only; every const operation may run on several threads at once.
class PackageView {
 public:
  // Opens the first message of `input`, with the checks and errors of Application::read, and
  // emits the same log events. 8-byte aligned input is used in place; other input is copied
  // once into an aligned buffer that the view owns, and the segment data then refers into it.
  [[nodiscard]] static Result<PackageView> open(std::span<const std::uint8_t> input);

  PackageView(PackageView&&) noexcept;
  PackageView& operator=(PackageView&&) noexcept;
  ~PackageView();

  [[nodiscard]] zor_target::Target target() const;
  [[nodiscard]] std::string_view compiler_version() const;
  [[nodiscard]] std::span<const TileView> tiles() const;
  [[nodiscard]] std::span<const Binding> inputs() const;
  [[nodiscard]] std::span<const Binding> outputs() const;
  [[nodiscard]] std::span<const Binding> weights() const;
  [[nodiscard]] const HostExchange& host_exchange() const;
  [[nodiscard]] std::span<const EntryPoint> entry_points() const;
  [[nodiscard]] std::span<const DeviceConfigWrite> device_config_writes() const;
  [[nodiscard]] std::span<const DebugSymbol> debug_symbols() const;
  [[nodiscard]] std::span<const DebugRegion> debug_regions() const;

  // The profiling plans are read from the message when asked for, so that a package's plans
  // take no memory until they are used.
  [[nodiscard]] std::size_t profile_plan_count() const;
  // The physical tile of plan `index` and its number of steps. Precondition: index <
  // profile_plan_count().
  [[nodiscard]] std::uint32_t profile_plan_tile(std::size_t index) const;
  [[nodiscard]] std::size_t profile_plan_steps(std::size_t index) const;
  // The kind of step `step` of plan `plan`, read from the message without converting the step;
  // opening has checked that every kind is one of the schema's. Precondition: plan <
  // profile_plan_count() and step < profile_plan_steps(plan).
  [[nodiscard]] StepKind profile_step_kind(std::size_t plan, std::size_t step) const;
  // Plan `index` as a record. Fails with "profile plan index {index} is out of range ({count}
  // plans)" when index >= profile_plan_count(), and with `Io` when memory runs out.
  [[nodiscard]] Result<TileProfilePlan> profile_plan(std::size_t index) const;
  [[nodiscard]] Result<std::vector<TileProfilePlan>> profile_tiles() const;

  // The queries of Application, with the same results and errors.
  [[nodiscard]] Result<void> validate() const;
  [[nodiscard]] Result<OutputBinding> output_binding(std::string_view name) const;
  [[nodiscard]] Result<ProfileReport> profile_report(std::span<const std::uint8_t> output,
                                                     std::uint64_t clock_hz) const;
  [[nodiscard]] Result<Bytes> tile_image(std::uint32_t physical_tile) const;

  // The report of profile_report(output, clock_hz) written straight to `sink`: exactly the bytes
  // that ProfileReport::write of that report appends, with the same errors, but without building
  // the report's records (the steps are copied from the package's bytes). On failure the vector
  // is left as it was; a stream sink may hold the beginning of the report.
  [[nodiscard]] Result<void> write_profile_report(std::span<const std::uint8_t> output,
                                                  std::uint64_t clock_hz,
                                                  std::vector<std::uint8_t>& sink) const;
  [[nodiscard]] Result<void> write_profile_report(std::span<const std::uint8_t> output,
                                                  std::uint64_t clock_hz, std::ostream& sink) const;
  [[nodiscard]] Result<void> write_profile_report(std::span<const std::uint8_t> output,
                                                  std::uint64_t clock_hz,
                                                  kj::OutputStream& sink) const;

  // The load base and length of a tile's image, with the errors of tile_image.
  [[nodiscard]] Result<TileImageExtent> tile_image_extent(std::uint32_t physical_tile) const;

  // Writes a tile's image into the first extent.size bytes of `image`, which the caller
  // provides, with no allocation; the bytes after them are left alone. Fails with the errors
  // of tile_image, or with "tile image buffer holds {size} bytes, the image needs {needed}" when
  // `image` is too short (and then writes nothing).
  [[nodiscard]] Result<TileImageExtent> write_tile_image(std::uint32_t physical_tile,
                                                         std::span<std::uint8_t> image) const;

  // The whole package as a model of its own, holding no reference into the view's bytes.
  [[nodiscard]] Result<Application> to_application() const;

  // The view's internals, opaque to callers.
  struct State;

 private:
  friend Result<PackageView> open_view(std::span<const std::uint8_t>, std::uint64_t);
  explicit PackageView(std::unique_ptr<State> state);

  std::unique_ptr<State> state_;
};

// A package file and the view of it, kept together: the view refers into the file's bytes.
struct PackageFile {
  MappedFile file;
  PackageView view;

  // Maps `path` (reads it when it cannot be mapped) and opens the view over it; fails with the
  // file's `Io` error or the view's error.
  [[nodiscard]] static Result<PackageFile> open(const std::filesystem::path& path);

  // Opens the view over a file already opened, reading its records ahead when it is mapped; fails
  // with the view's error. For callers that tell a file they cannot open from one that holds no
  // valid package: they open the file with MappedFile and give it here.
  [[nodiscard]] static Result<PackageFile> open(MappedFile file);
};

// Asks the system to read, in the background and in large reads, the front of a mapped package
// file that holds its records when they come first (files written by this version), so that
// opening the package afterwards waits for few reads and reads nothing past its records.
// `mapped` is the whole mapping of a file, from its page-aligned first byte; anything else,
// bytes that are no package and packages of the earlier layout are left to the usual readahead.
// PackageFile::open does this; so should a caller that maps a package file itself.
void read_records_ahead(std::span<const std::uint8_t> mapped);

std::ostream& operator<<(std::ostream& os, const SegmentView& segment);
std::ostream& operator<<(std::ostream& os, const TileView& tile);
std::ostream& operator<<(std::ostream& os, const TileImageExtent& extent);

}  // namespace zor_package
