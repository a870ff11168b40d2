// Prints the sizes of the JSON and the Perfetto trace of profile reports, uncompressed, as one
// JSON object: the full-scale benchmark report, a whole run of TILES tiles with STEPS samples
// each (by default 1,472 x 2,000), and its 16 slowest tiles.
//
// The whole run is the generated report with names as a real program has them: every tile runs
// the same program, so the step at one index has one kernel and operation name on every tile,
// drawn from 48 kernels and 160 operations with names of 20 to 40 bytes.
//
// Usage: zor-bench-trace-sizes [TILES STEPS]
//
// The traces are counted as they are written, not kept.
#include <kj/io.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "splitmix64.hpp"
#include "workload.hpp"
#include "zor_package/trace.hpp"

namespace {

class CountingSink final : public kj::OutputStream {
 public:
  void write(const void* /*data*/, std::size_t size) override { written_ += size; }
  [[nodiscard]] std::size_t written() const { return written_; }

 private:
  std::size_t written_ = 0;
};

std::size_t trace_size(const zor_package::ProfileReport& report,
                       const zor_package::TraceOptions& options) {
  CountingSink sink;
  if (auto written = zor_package::write_trace(report, options, sink); !written) {
    std::fprintf(stderr, "trace: %s\n", written.error().message().c_str());
    std::exit(1);
  }
  return sink.written();
}

void print_sizes(const char* name, const zor_package::ProfileReport& report,
                 const zor_package::TraceSelection& selection, bool last) {
  std::size_t samples = 0;
  std::size_t activities = 0;
  for (const zor_package::TileProfile& tile : report.tiles) {
    samples += tile.samples.size();
    for (const zor_package::CycleSample& sample : tile.samples) {
      activities += sample.step.exchange_activities.size();
    }
  }
  zor_package::TraceOptions options{.format = zor_package::TraceFormat::Json,
                                    .selection = selection};
  const std::size_t json = trace_size(report, options);
  options.format = zor_package::TraceFormat::Perfetto;
  const std::size_t perfetto = trace_size(report, options);
  std::printf(
      "  \"%s\": {\"tiles\": %zu, \"samples\": %zu, \"activities\": %zu, \"json_bytes\": %zu, "
      "\"perfetto_bytes\": %zu, \"json_per_sample\": %.1f, \"perfetto_per_sample\": %.1f, "
      "\"perfetto_over_json\": %.3f}%s\n",
      name, report.tiles.size(), samples, activities, json, perfetto,
      static_cast<double>(json) / static_cast<double>(samples),
      static_cast<double>(perfetto) / static_cast<double>(samples),
      static_cast<double>(perfetto) / static_cast<double>(json), last ? "" : ",");
}

// A name of 20 to 40 bytes: `stem` and a number, padded with a path of layer names.
std::string realistic_name(zor_bench::SplitMix64& random, const char* stem, unsigned number) {
  static const std::vector<std::string> parts{"encoder", "attention", "ffn",  "norm", "proj",
                                              "embed",   "decoder",   "head", "mlp",  "residual"};
  std::string name = stem + std::to_string(number);
  const std::size_t length = random.between(20, 40);
  while (name.size() < length) {
    name = parts[random.between(0, static_cast<std::uint32_t>(parts.size() - 1))] + "/" + name;
  }
  return name.substr(name.size() - length);
}

// The generated report with the names of one program on every tile.
zor_package::ProfileReport whole_run(std::uint32_t tiles, std::uint32_t steps) {
  zor_package::ProfileReport report =
      zor_bench::generate_report(tiles, steps, zor_bench::kSeed + 0x200);
  zor_bench::SplitMix64 random(zor_bench::kSeed + 0x201);
  std::vector<std::string> kernels;
  for (unsigned i = 0; i < 48; ++i) {
    kernels.push_back(realistic_name(random, "kernel_", i));
  }
  std::vector<std::string> operations;
  for (unsigned i = 0; i < 160; ++i) {
    operations.push_back(realistic_name(random, "op_", i));
  }
  std::vector<std::pair<std::uint32_t, std::uint32_t>> program;
  for (std::uint32_t i = 0; i < steps; ++i) {
    program.emplace_back(random.between(0, 47), random.between(0, 159));
  }
  for (zor_package::TileProfile& tile : report.tiles) {
    for (std::size_t i = 0; i < tile.samples.size(); ++i) {
      tile.samples[i].step.kernel = kernels[program[i].first];
      tile.samples[i].step.operation = operations[program[i].second];
    }
  }
  return report;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 1 && argc != 3) {
    std::fprintf(stderr, "usage: zor-bench-trace-sizes [TILES STEPS]\n");
    return 2;
  }
  const auto tiles =
      static_cast<std::uint32_t>(argc == 3 ? std::strtoul(argv[1], nullptr, 10) : 1472);
  const auto steps =
      static_cast<std::uint32_t>(argc == 3 ? std::strtoul(argv[2], nullptr, 10) : 2000);
  std::printf("{\n");
  print_sizes("full scale", zor_bench::cached_workload(zor_bench::kMaxScale).report, {}, false);
  const zor_package::ProfileReport run = whole_run(tiles, steps);
  const std::string name = "whole run " + std::to_string(tiles) + " x " + std::to_string(steps);
  print_sizes(name.c_str(), run, {}, false);
  print_sizes((name + ", slowest 16").c_str(), run, {.slowest = 16}, true);
  std::printf("}\n");
  return 0;
}
