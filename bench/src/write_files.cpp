// Writes the benchmark workload of one scale to files, for timing the command-line tool on them:
// DIR/package.zpkg, its run output DIR/package.zpkg.run, the report DIR/report.zprof, and
// DIR/package-next.zpkg, the package as a next build with a small change makes it (for comparing
// the memory of two builds).
//
// Usage: zor-bench-files DIR [SCALE]   (default 2)
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>

#include "workload.hpp"

namespace {

void write(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "zor-bench-files: cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: zor-bench-files DIR [SCALE]\n");
    return 2;
  }
  const std::filesystem::path directory(argv[1]);
  const int scale = argc == 3 ? std::atoi(argv[2]) : zor_bench::kMaxScale;
  if (scale < 0 || scale > zor_bench::kMaxScale) {
    std::fprintf(stderr, "zor-bench-files: the scale is 0 to %d\n", zor_bench::kMaxScale);
    return 2;
  }
  std::filesystem::create_directories(directory);
  zor_bench::Workload workload = zor_bench::generate(scale);
  write(directory / "package.zpkg", workload.package_bytes);
  write(directory / "package.zpkg.run", workload.run_output);
  write(directory / "report.zprof", workload.report_bytes);
  if (scale > 0) {
    workload.package_bytes = {};
    zor_bench::rebuild_package(workload.package);
    if (auto written = workload.package.write(workload.package_bytes); !written) {
      std::fprintf(stderr, "zor-bench-files: %s\n", written.error().message().c_str());
      return 1;
    }
    write(directory / "package-next.zpkg", workload.package_bytes);
  }
  return 0;
}
