// Writes the reports of two runs, for timing the command-line tool on them: the whole run,
// DIR/run.zprof and DIR/run-slower.zprof (the same run, slower in a few kernels), and the
// bulk-synchronous run, DIR/bulk-synchronous.zprof and DIR/bulk-synchronous-next.zprof (the same
// run, its planted stragglers later).
//
// Usage: zor-bench-run-reports DIR
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "whole_run.hpp"

namespace {

bool write(const std::filesystem::path& path, const zor_package::Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "zor-bench-run-reports: cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: zor-bench-run-reports DIR\n");
    return 2;
  }
  const std::filesystem::path directory(argv[1]);
  std::filesystem::create_directories(directory);
  for (const bool later : {false, true}) {
    if (!write(directory / (later ? "run-slower.zprof" : "run.zprof"),
               zor_bench::whole_run_report_bytes(later)) ||
        !write(directory / (later ? "bulk-synchronous-next.zprof" : "bulk-synchronous.zprof"),
               zor_bench::bulk_synchronous_report_bytes(later))) {
      return 1;
    }
  }
  return 0;
}
