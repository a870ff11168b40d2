// Prints the sizes of the JSON and the Perfetto trace of profile reports, uncompressed, as one
// JSON object: the full-scale benchmark report and a report of TILES tiles with STEPS samples
// each (by default 1,500 x 2,000).
//
// Usage: zor-bench-trace-sizes [TILES STEPS]
//
// The traces are counted as they are written, not kept.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "trace_writers.hpp"
#include "workload.hpp"

namespace {

class CountingSink final : public zorpkg::ByteSink {
 public:
  void write(const void* /*data*/, std::size_t size) override { written_ += size; }
  [[nodiscard]] std::size_t written() const { return written_; }

 private:
  std::size_t written_ = 0;
};

void print_sizes(const char* name, const zor_package::ProfileReport& report, bool last) {
  std::size_t samples = 0;
  std::size_t activities = 0;
  for (const zor_package::TileProfile& tile : report.tiles) {
    samples += tile.samples.size();
    for (const zor_package::CycleSample& sample : tile.samples) {
      activities += sample.step.exchange_activities.size();
    }
  }
  CountingSink json;
  zorpkg::write_json_trace(report, report.clock_hz, "cycle profile", json);
  CountingSink perfetto;
  zorpkg::write_perfetto_trace(report, report.clock_hz, "cycle profile", perfetto);
  std::printf(
      "  \"%s\": {\"tiles\": %zu, \"samples\": %zu, \"activities\": %zu, \"json_bytes\": %zu, "
      "\"perfetto_bytes\": %zu, \"json_per_sample\": %.1f, \"perfetto_per_sample\": %.1f, "
      "\"json_over_perfetto\": %.2f}%s\n",
      name, report.tiles.size(), samples, activities, json.written(), perfetto.written(),
      static_cast<double>(json.written()) / static_cast<double>(samples),
      static_cast<double>(perfetto.written()) / static_cast<double>(samples),
      static_cast<double>(json.written()) / static_cast<double>(perfetto.written()),
      last ? "" : ",");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 1 && argc != 3) {
    std::fprintf(stderr, "usage: zor-bench-trace-sizes [TILES STEPS]\n");
    return 2;
  }
  const auto tiles =
      static_cast<std::uint32_t>(argc == 3 ? std::strtoul(argv[1], nullptr, 10) : 1500);
  const auto steps =
      static_cast<std::uint32_t>(argc == 3 ? std::strtoul(argv[2], nullptr, 10) : 2000);
  std::printf("{\n");
  print_sizes("full scale", zor_bench::cached_workload(zor_bench::kMaxScale).report, false);
  const std::string name = std::to_string(tiles) + " x " + std::to_string(steps);
  print_sizes(name.c_str(), zor_bench::generate_report(tiles, steps, zor_bench::kSeed + 0x200),
              true);
  std::printf("}\n");
  return 0;
}
