// A cycle profile report used where it lies: a read-only view over the bytes of a report, for
// tools that analyse, compare or export the millions of samples of a whole run in memory that
// does not grow with the run.
//
// Opening a view runs every check of ProfileReport::read in the same order, so it succeeds
// exactly when ProfileReport::read would and otherwise fails with the same error (kind and
// reason). The samples are then read in place: a tile's samples, each with its counters and its
// step's fields, the texts as std::string_view into the bytes. Nothing is copied per sample, and
// no number of accesses ever fails on the message's traversal limit.
//
// An accessor that takes an index states its precondition beside it ("index < sample_count()").
// Debug builds check it by an assertion; other builds give an empty value (zeros and empty
// texts) for an index out of range. No call of a view throws.
//
// Example:
//   auto report = zor_package::ReportFile::open("run.zprof");
//   if (!report) { ... report.error() ... }
//   for (std::size_t t = 0; t < report->view.tile_count(); ++t) {
//     zor_package::TileProfileView tile = report->view.tile(t);
//     for (std::size_t s = 0; s < tile.sample_count(); ++s) {
//       zor_package::CycleSampleView sample = tile.sample(s);
//       std::cout << sample.step().kernel() << ' ' << sample.duration() << '\n';
//     }
//   }
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>

#include "zor_package/error.hpp"
#include "zor_package/export.hpp"
#include "zor_package/profile.hpp"
#include "zor_package/view.hpp"

namespace ZOR_PACKAGE_EXPORT zor_package {

struct ReportViewAccess;  // the library's own way into a view's internals

// A reader of the message layer, held by value so that the views below take no allocation. Its
// contents are private to the library.
struct alignas(8) WireHandle {
  std::array<std::byte, 48> bytes{};
};

// One metadata entry of a step, its texts in place.
struct MetadataView {
  std::string_view name;
  std::string_view value;

  bool operator==(const MetadataView&) const = default;
};

// A step of a sample, its texts in place. Valid while the report's bytes and view are.
class StepView {
 public:
  [[nodiscard]] std::uint32_t local_index() const;
  [[nodiscard]] std::uint32_t phase() const;
  [[nodiscard]] std::uint32_t epoch() const;
  [[nodiscard]] std::string_view operation() const;
  [[nodiscard]] StepKind kind() const;
  [[nodiscard]] std::string_view kernel() const;
  [[nodiscard]] std::size_t metadata_count() const;
  // Entry `index`. Precondition: index < metadata_count().
  [[nodiscard]] MetadataView metadata(std::size_t index) const;
  [[nodiscard]] std::size_t exchange_activity_count() const;
  // Activity `index`. Precondition: index < exchange_activity_count().
  [[nodiscard]] ProfileExchangeActivity exchange_activity(std::size_t index) const;
  [[nodiscard]] std::uint32_t exchange_event_cycles() const;

  // The step as a record of its own; fails only when memory runs out.
  [[nodiscard]] Result<ProfileStep> to_step() const;

 private:
  friend class CycleSampleView;
  WireHandle reader_;
};

// One sample where it lies.
class CycleSampleView {
 public:
  [[nodiscard]] std::uint32_t start_cycle() const;
  [[nodiscard]] std::uint32_t end_cycle() const;
  // end_cycle - start_cycle modulo 2^32, as the analyses count it.
  [[nodiscard]] std::uint32_t duration() const { return end_cycle() - start_cycle(); }
  [[nodiscard]] StepView step() const;

  // The sample as a record of its own; fails only when memory runs out.
  [[nodiscard]] Result<CycleSample> to_sample() const;

 private:
  friend class TileProfileView;
  WireHandle reader_;
};

// The samples of one tile, in step order.
class TileProfileView {
 public:
  [[nodiscard]] std::uint32_t physical_tile() const;
  [[nodiscard]] std::size_t sample_count() const;
  // Sample `index`. Precondition: index < sample_count().
  [[nodiscard]] CycleSampleView sample(std::size_t index) const;

  // The tile as a record of its own; fails only when memory runs out.
  [[nodiscard]] Result<TileProfile> to_tile() const;

 private:
  friend class ReportView;
  friend struct ReportViewAccess;
  WireHandle tile_;
  WireHandle samples_;
};

// A validated report over bytes that the caller keeps alive and unchanged for as long as the view
// or anything taken from it is in use. Views are move-only; every const operation may run on
// several threads at once.
class ReportView {
 public:
  // Opens the first message of `input` with the checks and errors of ProfileReport::read.
  // 8-byte aligned input is used in place; other input is copied once into an aligned buffer that
  // the view owns.
  [[nodiscard]] static Result<ReportView> open(std::span<const std::uint8_t> input);

  ReportView(ReportView&&) noexcept;
  ReportView& operator=(ReportView&&) noexcept;
  ~ReportView();

  [[nodiscard]] std::uint32_t schema_version() const;
  [[nodiscard]] std::uint64_t clock_hz() const;
  [[nodiscard]] std::size_t tile_count() const;
  // Tile `index`. Precondition: index < tile_count().
  [[nodiscard]] TileProfileView tile(std::size_t index) const;
  [[nodiscard]] std::uint64_t sample_count() const;  // over all tiles

  // The whole report as a model of its own, equal to what ProfileReport::read gives.
  [[nodiscard]] Result<ProfileReport> to_report() const;

  // The view's internals, opaque to callers.
  struct State;

 private:
  friend struct ReportViewAccess;
  explicit ReportView(std::unique_ptr<State> state);

  std::unique_ptr<State> state_;
};

// A report file and the view of it, kept together: the view refers into the file's bytes.
struct ReportFile {
  MappedFile file;
  ReportView view;

  // Maps `path` (reads it when it cannot be mapped; "-" is standard input) and opens the view
  // over it; fails with the file's `Io` error or the view's error.
  [[nodiscard]] static Result<ReportFile> open(const std::filesystem::path& path);

  // Opens the view over a file already opened; fails with the view's error (see PackageFile).
  [[nodiscard]] static Result<ReportFile> open(MappedFile file);
};

}  // namespace zor_package
