// The subcommands of zorpkg: their options as the command line fills them, and the functions
// that carry them out. Each function reports success or the failure that ended it; validate
// returns its exit status, since its verdict is per file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "failure.hpp"
#include "zor_package/trace.hpp"

namespace zorpkg {

struct InfoOptions {
  std::string package;
  bool json = false;
  std::string output = "-";
};

struct ValidateOptions {
  std::vector<std::string> packages;
};

struct DumpOptions {
  std::string package;
  bool no_data = false;
  std::string output = "-";
};

struct AssembleOptions {
  std::string json;
  std::string output;
};

struct ImageOptions {
  std::string package;
  std::uint32_t tile = 0;  // the tile whose image goes into the file `output`
  bool all = false;        // instead, every tile's image into the directory `output`
  std::string output;
};

struct SampleOptions {
  std::string output;
  bool profiled = false;
  std::string run_output;  // where --profiled puts the run output; empty: OUTPUT.run
  // Instead, the report of a generated bulk-synchronous run, its tiles, supersteps and seed.
  bool bulk_synchronous = false;
  std::uint32_t tiles = 16;
  std::uint32_t supersteps = 20;
  std::uint64_t seed = 1;
};

struct ProfileOptions {
  std::string package;
  std::string run_output;
  std::uint64_t clock_hz = 0;
  std::string output;
};

enum class ReportFormat : std::uint8_t { Text, Json, Csv };

struct ReportOptions {
  std::string report;
  std::size_t top = 10;    // how many of each list, and of tiles in the per-tile table (0: all)
  bool all_tiles = false;  // every tile in the per-tile table, whatever `top` says
  ReportFormat format = ReportFormat::Text;
  bool html = false;  // instead of `format`, the self-contained HTML page
  std::string output = "-";
};

struct SuperstepsOptions {
  std::string report;
  ReportFormat format = ReportFormat::Text;
  std::string output = "-";
};

struct DiffOptions {
  std::string base;
  std::string next;
  std::size_t top = 10;              // how many tiles, kernels and operations to list (0: all)
  double threshold = 0;              // hide changes smaller than this many percent
  std::optional<double> fail_above;  // fail when something grew by more percent than this
  // Fail when the supersteps' load balance fell by more percentage points than this.
  std::optional<double> fail_balance_drop;
  // Fail when the supersteps' critical path grew by more percent than this.
  std::optional<double> fail_critical_path_above;
  ReportFormat format = ReportFormat::Text;
  bool html = false;  // instead of `format`, the self-contained HTML page
  std::string output = "-";
};

struct MemoryOptions {
  std::vector<std::string> packages;        // one package, or the base and the new build
  std::optional<std::uint32_t> tile;        // one package: this tile's map in address order
  std::size_t top = 10;                     // how many tiles and bindings to list (0: all)
  std::uint64_t threshold = 0;              // two packages: hide changes of fewer bytes
  std::optional<std::uint64_t> fail_above;  // fail when a tile's use grew by more bytes
  std::optional<std::uint64_t> min_free;    // fail when a tile of the new build has fewer free
  ReportFormat format = ReportFormat::Text;
  bool html = false;  // instead of `format`, the self-contained HTML page
  std::string output = "-";
};

struct TraceOptions {
  std::string report;
  std::string output;
  std::uint64_t clock_hz = 0;  // when not 0, replaces the report's clock rate
  // When empty, Perfetto's format for an output named *.pftrace or *.pftrace.gz, else JSON.
  std::optional<zor_package::TraceFormat> format;
  std::string tiles;                      // --tiles as given; empty: every tile
  std::string supersteps;                 // --supersteps as given; empty: every superstep
  zor_package::TraceSelection selection;  // the other parts of the selection
  zor_package::TraceAlignment alignment = zor_package::TraceAlignment::Counters;
  zor_package::TraceArguments arguments = zor_package::TraceArguments::Full;  // of a JSON trace
};

[[nodiscard]] Outcome<void> run_info(const InfoOptions& options);
[[nodiscard]] int run_validate(const ValidateOptions& options);
[[nodiscard]] Outcome<void> run_dump(const DumpOptions& options);
[[nodiscard]] Outcome<void> run_assemble(const AssembleOptions& options);
[[nodiscard]] Outcome<void> run_image(const ImageOptions& options);
[[nodiscard]] Outcome<void> run_sample(const SampleOptions& options);
[[nodiscard]] Outcome<void> run_profile(const ProfileOptions& options);
[[nodiscard]] Outcome<void> run_report(const ReportOptions& options);
[[nodiscard]] Outcome<void> run_supersteps(const SuperstepsOptions& options);
[[nodiscard]] Outcome<void> run_diff(const DiffOptions& options);
[[nodiscard]] Outcome<void> run_trace(const TraceOptions& options);
[[nodiscard]] Outcome<void> run_memory(const MemoryOptions& options);

}  // namespace zorpkg
