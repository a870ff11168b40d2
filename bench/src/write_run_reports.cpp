// Writes the two whole-run reports, for timing the command-line tool on them:
// DIR/run.zprof and DIR/run-slower.zprof (the same run, slower in a few kernels).
//
// Usage: zor-bench-run-reports DIR
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "whole_run.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: zor-bench-run-reports DIR\n");
    return 2;
  }
  const std::filesystem::path directory(argv[1]);
  std::filesystem::create_directories(directory);
  for (const bool slower : {false, true}) {
    const zor_package::Bytes bytes = zor_bench::whole_run_report_bytes(slower);
    const auto path = directory / (slower ? "run-slower.zprof" : "run.zprof");
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
      std::fprintf(stderr, "zor-bench-run-reports: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
