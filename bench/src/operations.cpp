/*
 * Defines each benchmarked operation and the table that lists them. Each entry pairs a name, the
 * workload parts it reads, a byte count for throughput, an optional setup step and the timed body.
 * A setup function fills the Scratch that its run function then reads, so a run is only meaningful
 * after its own prepare. Every library failure goes through check and aborts, so no benchmark
 * times a failed path. FreshMemory gives the baseline copy pages that no earlier run has touched.
 */
#include "operations.hpp"

#include <benchmark/benchmark.h>
#include <kj/io.h>
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "zor_package/analysis.hpp"
#include "zor_package/memory_map.hpp"
#include "zor_package/trace.hpp"

namespace zor_bench {
namespace {

using zor_package::Application;
using zor_package::Bytes;
using zor_package::ProfileReport;
using zor_package::Result;

// Prints the operation's name and the library's message, then aborts: one failing call ends the
// whole process, not just the one benchmark.
template <typename T>
void check(std::string_view operation, const Result<T>& result) {
  if (!result) {
    std::fprintf(stderr, "%.*s failed: %s\n", static_cast<int>(operation.size()), operation.data(),
                 result.error().message().c_str());
    std::abort();
  }
}

// Each function is the throughput divisor of its operation; the tile-image operations count image
// bytes, not the package's size.
std::size_t package_bytes(const Workload& workload) { return workload.package_bytes.size(); }
std::size_t image_bytes(const Workload& workload) { return workload.image_bytes; }
std::size_t run_output_bytes(const Workload& workload) { return workload.run_output.size(); }
std::size_t report_bytes(const Workload& workload) { return workload.report_bytes.size(); }

// The baseline: the package's bytes copied into memory that nothing has touched yet.
void copy_to_fresh_memory(const Workload& workload, Scratch&) {
  const std::size_t size = workload.package_bytes.size();
  // A new mapping on each run, unmapped when the run ends, so the timing includes first-touch page
  // faults and the unmapping, as the header's note on releasing requires.
  const FreshMemory copy(size);
  std::memcpy(copy.data(), workload.package_bytes.data(), size);
  benchmark::DoNotOptimize(copy.data());
  // Without these, the copy into memory that is never read could be dropped as dead stores.
  benchmark::ClobberMemory();
}

void touch_buffer(const Workload& workload, Scratch& scratch) {
  // Every byte is written once before timing, so the timed copy lands on pages already faulted in;
  // the gap between BM_Memcpy and BM_MemcpyWarm is the cost of first touch.
  scratch.buffer.assign(workload.package_bytes.size(), 0);
}

void copy_to_touched_memory(const Workload& workload, Scratch& scratch) {
  // The buffer already has the package's size from touch_buffer, so the copy neither allocates nor
  // grows it.
  std::memcpy(scratch.buffer.data(), workload.package_bytes.data(), workload.package_bytes.size());
  benchmark::DoNotOptimize(scratch.buffer.data());
  benchmark::ClobberMemory();
}

void write_package(const Workload& workload, Scratch&) {
  Bytes output;
  // A new Bytes on each run, so the output's growth is timed with the write.
  check("BM_Write", workload.package.write(output));
  benchmark::DoNotOptimize(output.data());
}

void read_package(const Workload& workload, Scratch&) {
  const Result<Application> package = Application::read(workload.package_bytes);
  check("BM_Read", package);
  benchmark::DoNotOptimize(&*package);
}

// The package's bytes one byte past a 16-byte boundary.
void misalign_package(const Workload& workload, Scratch& scratch) {
  // One extra leading byte shifts the copy: a 100-byte package gives a 101-byte buffer with the
  // package at offsets 1 to 100.
  scratch.buffer.assign(workload.package_bytes.size() + 1, 0);
  std::memcpy(scratch.buffer.data() + 1, workload.package_bytes.data(),
              workload.package_bytes.size());
}

void read_unaligned_package(const Workload&, Scratch& scratch) {
  // Skips the leading byte that misalign_package added, so the span is exactly the package again.
  const std::span<const std::uint8_t> input(scratch.buffer.data() + 1, scratch.buffer.size() - 1);
  const Result<Application> package = Application::read(input);
  check("BM_ReadUnaligned", package);
  benchmark::DoNotOptimize(&*package);
}

void validate_package(const Workload& workload, Scratch&) {
  check("BM_Validate", workload.package.validate());
}

// Every tile's image in tile order, each released before the next, as a loader would.
void build_tile_images(const Workload& workload, Scratch&) {
  // Each image is scoped to one loop pass and is freed before the next tile's image is built, so
  // at most one image is alive at a time.
  for (const zor_package::TileImage& tile : workload.package.tiles) {
    const Result<Bytes> image = workload.package.tile_image(tile.physical_tile);
    check("BM_TileImages", image);
    benchmark::DoNotOptimize(image->data());
  }
}

void build_profile_report(const Workload& workload, Scratch&) {
  const Result<ProfileReport> report =
      workload.package.profile_report(workload.run_output, kClockHz);
  check("BM_ProfileReport", report);
  benchmark::DoNotOptimize(&*report);
}

void write_report(const Workload& workload, Scratch&) {
  Bytes output;
  check("BM_ReportWrite", workload.report.write(output));
  benchmark::DoNotOptimize(output.data());
}

// Opening runs every check of a read, validation included, without copying segment data.
void open_package(const Workload& workload, Scratch&) {
  const Result<zor_package::PackageView> view =
      zor_package::PackageView::open(workload.package_bytes);
  check("BM_Open", view);
  benchmark::DoNotOptimize(&*view);
}

// A view opened beforehand, and one buffer that holds the largest tile image.
void open_view_and_buffer(const Workload& workload, Scratch& scratch) {
  auto view = zor_package::PackageView::open(workload.package_bytes);
  check("BM_ViewTileImages", view);
  // Sizing the buffer to the largest extent lets every tile be written into it; extents of 4, 9
  // and 6 KiB give a 9 KiB buffer.
  std::size_t largest = 0;
  for (const zor_package::TileView& tile : view->tiles()) {
    const auto extent = view->tile_image_extent(tile.physical_tile);
    check("BM_ViewTileImages", extent);
    largest = std::max<std::size_t>(largest, extent->size);
  }
  scratch.buffer.assign(largest, 0);
  // Moved into scratch so the view outlives prepare and every timed run reuses it without
  // reopening.
  scratch.view.emplace(std::move(*view));
}

// Every tile's image into the one buffer, as a loader that places tiles one after another.
void write_view_tile_images(const Workload&, Scratch& scratch) {
  for (const zor_package::TileView& tile : scratch.view->tiles()) {
    // Each tile overwrites the one before it from the start of the same buffer, so no run
    // allocates.
    const auto extent = scratch.view->write_tile_image(tile.physical_tile, scratch.buffer);
    check("BM_ViewTileImages", extent);
    benchmark::DoNotOptimize(scratch.buffer.data());
  }
  benchmark::ClobberMemory();
}

// A view opened beforehand, as for the tile images.
void open_view(const Workload& workload, Scratch& scratch) {
  auto view = zor_package::PackageView::open(workload.package_bytes);
  check("BM_MemoryMap", view);
  scratch.view.emplace(std::move(*view));
}

// The memory map from the view: records only, no segment data.
void map_memory(const Workload&, Scratch& scratch) {
  // Relies on the view that open_view stored in scratch.
  const Result<zor_package::MemoryMap> map = zor_package::memory_map(*scratch.view);
  check("BM_MemoryMap", map);
  benchmark::DoNotOptimize(&*map);
}

void read_report(const Workload& workload, Scratch&) {
  const Result<ProfileReport> report = ProfileReport::read(workload.report_bytes);
  check("BM_ReportRead", report);
  benchmark::DoNotOptimize(&*report);
}

// Takes a trace's bytes as zorpkg's Output does before it writes them to a file: copied into a
// 1 MiB buffer that is reused, and counted.
class BufferSink final : public kj::OutputStream {
 public:
  // Counts every byte, then copies in chunks and wraps to the buffer's start when it is full: with
  // 100 bytes left and 300 to write, 100 are copied, used_ wraps to 0, 200 more are copied and
  // used_ ends at 200.
  void write(const void* data, std::size_t size) override {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    written_ += size;
    while (size > 0) {
      if (used_ == buffer_.size()) {
        used_ = 0;
      }
      const std::size_t chunk = std::min(size, buffer_.size() - used_);
      std::memcpy(buffer_.data() + used_, bytes, chunk);
      used_ += chunk;
      bytes += chunk;
      size -= chunk;
    }
  }

  [[nodiscard]] std::size_t written() const { return written_; }

 private:
  // 1 MiB, allocated anew for each sink.
  std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(std::size_t{1} << 20);
  std::size_t used_ = 0;
  std::size_t written_ = 0;
};

// The trace formats of the report; their throughput is the report's bytes per second, so
// that the two compare as samples per second.
void write_trace(const Workload& workload, zor_package::TraceFormat format, const char* name) {
  // A new sink on each run, so its buffer's allocation and release are part of the timing.
  BufferSink sink;
  check(name,
        zor_package::write_trace(workload.report, {.format = format, .clock_hz = kClockHz}, sink));
  benchmark::DoNotOptimize(sink.written());
}

void write_json_trace(const Workload& workload, Scratch&) {
  write_trace(workload, zor_package::TraceFormat::Json, "BM_TraceJson");
}

void write_perfetto_trace(const Workload& workload, Scratch&) {
  write_trace(workload, zor_package::TraceFormat::Perfetto, "BM_TracePerfetto");
}

void write_speedscope_trace(const Workload& workload, Scratch&) {
  write_trace(workload, zor_package::TraceFormat::Speedscope, "BM_TraceSpeedscope");
}

void summarise_report(const Workload& workload, Scratch&) {
  const auto summary = zor_package::summarise_report(workload.report);
  benchmark::DoNotOptimize(&summary);
}

void derive_slower_report(const Workload& workload, Scratch& scratch) {
  // Stores the report that slower_report derives, so the timed run only compares it with the
  // workload's report.
  scratch.report = slower_report(workload.report);
}

void compare_reports(const Workload& workload, Scratch& scratch) {
  const auto comparison = zor_package::compare_reports(workload.report, scratch.report);
  benchmark::DoNotOptimize(&comparison);
}

// The order is the results table's order, with the two copies first. BM_ReadUnaligned declares no
// uses because its timed run reads only the buffer that its prepare filled.
constexpr std::array<Operation, 18> kOperations = {{
    {"BM_Memcpy", kUsesPackageBytes, package_bytes, nullptr, copy_to_fresh_memory},
    {"BM_MemcpyWarm", kUsesPackageBytes, package_bytes, touch_buffer, copy_to_touched_memory},
    {"BM_Write", kUsesPackage, package_bytes, nullptr, write_package},
    {"BM_Read", kUsesPackageBytes, package_bytes, nullptr, read_package},
    {"BM_ReadUnaligned", 0, package_bytes, misalign_package, read_unaligned_package},
    {"BM_Open", kUsesPackageBytes, package_bytes, nullptr, open_package},
    {"BM_Validate", kUsesPackage, package_bytes, nullptr, validate_package},
    {"BM_TileImages", kUsesPackage, image_bytes, nullptr, build_tile_images},
    {"BM_ViewTileImages", kUsesPackageBytes, image_bytes, open_view_and_buffer,
     write_view_tile_images},
    {"BM_MemoryMap", kUsesPackageBytes, package_bytes, open_view, map_memory},
    {"BM_ProfileReport", kUsesPackage | kUsesRunOutput, run_output_bytes, nullptr,
     build_profile_report},
    {"BM_ReportWrite", kUsesReport, report_bytes, nullptr, write_report},
    {"BM_ReportRead", kUsesReportBytes, report_bytes, nullptr, read_report},
    {"BM_TraceJson", kUsesReport, report_bytes, nullptr, write_json_trace},
    {"BM_TracePerfetto", kUsesReport, report_bytes, nullptr, write_perfetto_trace},
    {"BM_TraceSpeedscope", kUsesReport, report_bytes, nullptr, write_speedscope_trace},
    {"BM_Summary", kUsesReport, report_bytes, nullptr, summarise_report},
    {"BM_Compare", kUsesReport, report_bytes, derive_slower_report, compare_reports},
}};

}  // namespace

// A size of zero maps nothing and leaves data null, which the destructor checks; a failed mapping
// aborts with the system's message.
FreshMemory::FreshMemory(std::size_t size) : size_(size) {
  if (size == 0) {
    return;
  }
  void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) {
    std::perror("mapping fresh memory");
    std::abort();
  }
  data_ = static_cast<std::uint8_t*>(mapped);
}

FreshMemory::~FreshMemory() {
  if (data_ != nullptr) {
    // Unmaps with the size given at construction, the same length that was mapped.
    munmap(data_, size_);
  }
}

// A span over the constant array, which lives for the whole program, so callers may keep it.
std::span<const Operation> operations() { return kOperations; }

}  // namespace zor_bench
