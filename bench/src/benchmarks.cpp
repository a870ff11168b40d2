// The benchmark suite: every operation at every scale, each reporting the bytes it processes.
// Each scale's workload is generated once per process, on the first benchmark that needs it.
#include <benchmark/benchmark.h>
#include <kj/io.h>
#include <malloc.h>

#include <algorithm>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "operations.hpp"
#include "whole_run.hpp"
#include "workload.hpp"
#include "zor_package/analysis.hpp"
#include "zor_package/report_view.hpp"
#include "zor_package/supersteps.hpp"
#include "zor_package/threads.hpp"
#include "zor_package/trace.hpp"

namespace {

void run_at(benchmark::State& state, const zor_bench::Operation& operation, int scale) {
  const zor_bench::Workload& workload = zor_bench::cached_workload(scale);
  zor_bench::Scratch scratch;
  if (operation.prepare != nullptr) {
    operation.prepare(workload, scratch);
  }
  for (auto _ : state) {
    operation.run(workload, scratch);
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(operation.bytes(workload)));
}

void run(benchmark::State& state, const zor_bench::Operation& operation) {
  run_at(state, operation, static_cast<int>(state.range(0)));
}

// The operation of that name at `scale`.
void run_named(benchmark::State& state, std::string_view name, int scale) {
  const auto operations = zor_bench::operations();
  const auto found = std::ranges::find(operations, name, &zor_bench::Operation::name);
  if (found == operations.end()) {
    state.SkipWithError("no such operation");
    return;
  }
  run_at(state, *found, scale);
}

// NAME/threads:1 and NAME/threads:2: `body` with the library on one thread, then on two.
template <class Body>
void register_thread_pair(const std::string& name, Body body) {
  for (const std::size_t threads : {1U, 2U}) {
    benchmark::RegisterBenchmark((name + "/threads:" + std::to_string(threads)).c_str(),
                                 [threads, body](benchmark::State& state) {
                                   const zor_package::ThreadCountScope scope(threads);
                                   body(state);
                                 })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
}

const zor_package::Bytes& whole_run() {
  static const zor_package::Bytes bytes = zor_bench::whole_run_report_bytes(false);
  return bytes;
}

// The baseline of the whole-run targets: reading the report into records. (The report is
// generated before the timing, on the first use.)
void whole_run_read(benchmark::State& state) {
  const zor_package::Bytes& bytes = whole_run();
  for (auto _ : state) {
    auto report = zor_package::ProfileReport::read(bytes);
    benchmark::DoNotOptimize(report.has_value());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(whole_run().size()));
}

// What zorpkg report does in memory: opening the view and summarising it.
// Opening a view of the whole run: every sample checked and charged, no records made.
void whole_run_view_open(benchmark::State& state) {
  const zor_package::Bytes& bytes = whole_run();
  for (auto _ : state) {
    auto view = zor_package::ReportView::open(bytes);
    benchmark::DoNotOptimize(view.has_value());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(whole_run().size()));
}

void whole_run_view_summary(benchmark::State& state) {
  const zor_package::Bytes& bytes = whole_run();
  for (auto _ : state) {
    auto view = zor_package::ReportView::open(bytes);
    auto summary = zor_package::summarise_report(*view);
    benchmark::DoNotOptimize(summary.has_value());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(whole_run().size()));
}

// The Perfetto trace of the whole run, from a view opened before the timing, to a sink that counts
// the bytes.
void whole_run_perfetto(benchmark::State& state) {
  class Counter final : public kj::OutputStream {
   public:
    void write(const void*, std::size_t size) override { written += size; }
    std::size_t written = 0;
  };
  auto view = zor_package::ReportView::open(whole_run());
  if (!view) {
    state.SkipWithError("the whole-run report does not open");
    return;
  }
  for (auto _ : state) {
    Counter sink;
    auto written = zor_package::write_trace(*view, {}, sink);
    benchmark::DoNotOptimize(written.has_value());
    benchmark::DoNotOptimize(sink.written);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(whole_run().size()));
}

const zor_package::Bytes& bulk_synchronous() {
  static const zor_package::Bytes bytes = zor_bench::bulk_synchronous_report_bytes(false);
  return bytes;
}

// The baseline of the bulk-synchronous targets, as for the whole run.
void bulk_synchronous_read(benchmark::State& state) {
  const zor_package::Bytes& bytes = bulk_synchronous();
  for (auto _ : state) {
    auto report = zor_package::ProfileReport::read(bytes);
    benchmark::DoNotOptimize(report.has_value());
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(bulk_synchronous().size()));
}

// One analysis over a view of the bulk-synchronous run that is opened once, before the timing:
// what a caller that holds the view (zor.open_report in Python) pays for the analysis alone.
template <class Analyse>
void bulk_synchronous_view(benchmark::State& state, Analyse analyse) {
  auto view = zor_package::ReportView::open(bulk_synchronous());
  if (!view) {
    state.SkipWithError("the bulk-synchronous report does not open");
    return;
  }
  for (auto _ : state) {
    auto result = analyse(*view);
    benchmark::DoNotOptimize(result.has_value());
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(bulk_synchronous().size()));
}

}  // namespace

int main(int argc, char** argv) {
  // glibc raises its mmap threshold as large blocks are freed, up to 32 MiB: from the second
  // iteration on, the 32 MiB buffers of scale 1 would come back warm from the heap while the
  // 500 MiB buffers of scale 2 are always mapped fresh. A fixed threshold treats both scales
  // alike, so that time can be compared across them.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  const auto summarise = [](const zor_package::ReportView& view) {
    return zor_package::summarise_report(view);
  };
  const auto supersteps = [](const zor_package::ReportView& view) {
    return zor_package::analyse_supersteps(view);
  };
  for (const zor_bench::Operation& operation : zor_bench::operations()) {
    benchmark::RegisterBenchmark(std::string(operation.name).c_str(), run, operation)
        ->DenseRange(0, zor_bench::kMaxScale)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  benchmark::RegisterBenchmark("BM_ReportRead/whole_run", whole_run_read)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("BM_ReportViewSummary/whole_run", whole_run_view_summary)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("BM_ReportRead/bulk_synchronous", bulk_synchronous_read)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("BM_ReportViewSummary/bulk_synchronous",
                               bulk_synchronous_view<decltype(summarise)>, summarise)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("BM_Supersteps/bulk_synchronous",
                               bulk_synchronous_view<decltype(supersteps)>, supersteps)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  // The targets on one thread and on two, each pair's ratio in the results table.
  register_thread_pair("BM_Open/2", [](auto& state) { run_named(state, "BM_Open", 2); });
  register_thread_pair("BM_ReportViewOpen/whole_run", whole_run_view_open);
  register_thread_pair("BM_ReportViewSummary/whole_run", whole_run_view_summary);
  register_thread_pair("BM_Supersteps/bulk_synchronous",
                       [&](auto& state) { bulk_synchronous_view(state, supersteps); });
  register_thread_pair("BM_MemoryMap/2", [](auto& state) { run_named(state, "BM_MemoryMap", 2); });
  register_thread_pair("BM_TracePerfetto/whole_run", whole_run_perfetto);
  // --every-thread-pair: every operation at the smallest and the largest scale on one thread and
  // on two as well, to show that no path is slower on two (with
  // --benchmark_enable_random_interleaving, so that the machine's drift falls on both alike).
  char** const end = argv + argc;
  char** const every_pair = std::find(argv, end, std::string_view("--every-thread-pair"));
  if (every_pair != end) {
    std::rotate(every_pair, every_pair + 1, end);
    --argc;
    for (const zor_bench::Operation& operation : zor_bench::operations()) {
      for (const int scale : {0, zor_bench::kMaxScale}) {
        register_thread_pair(std::string(operation.name) + "/" + std::to_string(scale),
                             [&operation, scale](auto& state) { run_at(state, operation, scale); });
      }
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
