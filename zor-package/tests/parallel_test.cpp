// Every loop over tiles on 1, 2 and 7 threads: the same records, figures, errors and bytes, and
// the same first error, as one thread gives. The thread-sanitizer build (preset `thread`) runs
// these too, and so watches every parallel path.
#include "parallel.hpp"

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "generated_reports.hpp"
#include "profiled_sample.hpp"
#include "result_text.hpp"
#include "rich_package.hpp"
#include "workload.hpp"
#include "zor_package/analysis.hpp"
#include "zor_package/memory_map.hpp"
#include "zor_package/model.hpp"
#include "zor_package/report_view.hpp"
#include "zor_package/supersteps.hpp"
#include "zor_package/threads.hpp"
#include "zor_package/trace.hpp"
#include "zor_package/view.hpp"
#include "zor_samples/bulk_synchronous.hpp"

namespace zor_package {
namespace {

// The inputs here are small, and the floors on work would keep most of them on one thread: every
// test of this program runs its loops on the threads it is given, as large inputs do.
const parallel::FloorsScope kEveryLoopOnItsThreads(false);

// Equal texts, or where they first differ (the texts of a whole package are too long to print).
testing::AssertionResult same_text(const std::string& one_thread, const std::string& threads) {
  if (one_thread == threads) {
    return testing::AssertionSuccess();
  }
  const auto [at, unused] = std::ranges::mismatch(one_thread, threads);
  const auto offset = static_cast<std::size_t>(at - one_thread.begin());
  const std::size_t from = offset < 80 ? 0 : offset - 80;
  return testing::AssertionFailure()
         << "first difference at byte " << offset << " of " << one_thread.size() << " and "
         << threads.size() << ":\n  one thread: " << one_thread.substr(from, 200)
         << "\n  threads:    " << threads.substr(from, 200);
}

// Runs `outcome` on one thread, then on 2 and on 7, and compares.
void expect_same_on_every_count(const std::string& what,
                                const std::function<std::string()>& outcome) {
  std::string one_thread;
  {
    const ThreadCountScope scope(1);
    one_thread = outcome();
  }
  for (const std::size_t threads : {std::size_t{2}, std::size_t{7}}) {
    const ThreadCountScope scope(threads);
    EXPECT_TRUE(same_text(one_thread, outcome())) << what << " on " << threads << " threads";
  }
}

// The report's traces in every format with `options`.
std::string trace_bytes(const ReportView& report, TraceOptions options) {
  std::string traces;
  for (const TraceFormat format :
       {TraceFormat::Json, TraceFormat::Perfetto, TraceFormat::Speedscope}) {
    options.format = format;
    std::vector<std::uint8_t> bytes;
    const auto written = write_trace(report, options, bytes);
    traces += render(written) + std::string(bytes.begin(), bytes.end());
  }
  return traces;
}

// Every operation over a report's tiles, on the model and on a view of its bytes.
void expect_report_operations_agree(const std::string& name, const ProfileReport& report,
                                    const ProfileReport& next) {
  Bytes bytes;
  ASSERT_TRUE(report.write(bytes));
  Bytes next_bytes;
  ASSERT_TRUE(next.write(next_bytes));
  expect_same_on_every_count(name + ": read", [&] { return render(ProfileReport::read(bytes)); });
  expect_same_on_every_count(name + ": view", [&] {
    auto view = ReportView::open(bytes);
    return view ? render(view->to_report()) : render(view);
  });
  const auto view = ReportView::open(bytes);
  ASSERT_TRUE(view) << render(view);
  const auto next_view = ReportView::open(next_bytes);
  ASSERT_TRUE(next_view) << render(next_view);
  expect_same_on_every_count(name + ": summary", [&] {
    return render(summarise_report(report)) + render(summarise_report(*view));
  });
  expect_same_on_every_count(name + ": comparison", [&] {
    return render(compare_reports(report, next)) + render(compare_reports(*view, *next_view));
  });
  expect_same_on_every_count(name + ": supersteps", [&] {
    return render(analyse_supersteps(report)) + render(analyse_supersteps(*view)) +
           render(compare_supersteps(report, next));
  });
  expect_same_on_every_count(name + ": traces", [&] { return trace_bytes(*view, {}); });
  expect_same_on_every_count(name + ": traces of a selection", [&] {
    return trace_bytes(*view,
                       {.selection = {.tiles = {{0, 4}, {9, 30}}, .kernel = ".", .slowest = 9}});
  });
  expect_same_on_every_count(name + ": traces aligned by synchronisation", [&] {
    return trace_bytes(*view, {.alignment = TraceAlignment::Synchronization});
  });
  expect_same_on_every_count(name + ": traces with grouped arguments", [&] {
    return trace_bytes(*view, {.arguments = TraceArguments::Grouped});
  });
}

TEST(Parallel, ReportOperationsGiveTheSameOnEveryThreadCount) {
  for (std::uint32_t seed = 1; seed <= 12; ++seed) {
    tests::ReportGenerator generator(seed);
    const ProfileReport report = generator.report();
    expect_report_operations_agree("generated report " + std::to_string(seed), report,
                                   generator.report());
  }
  const auto run = samples::bulk_synchronous_run({.tiles = 40, .supersteps = 12});
  const auto next = samples::bulk_synchronous_run({.tiles = 37, .supersteps = 13, .seed = 2});
  expect_report_operations_agree("bulk-synchronous run", run.report, next.report);
  // Exchanges of two activities that overlap, on two lanes of their tile: enough track uuids
  // that those of a batch of tiles reach two bytes.
  auto exchanging = samples::bulk_synchronous_run({.tiles = 60, .supersteps = 6});
  for (TileProfile& tile : exchanging.report.tiles) {
    for (CycleSample& sample : tile.samples) {
      if (sample.step.kind == StepKind::Exchange) {
        sample.step.exchange_activities = {{.start_cycle = 0, .end_cycle = 40},
                                           {.fanout = 2, .start_cycle = 10, .end_cycle = 50}};
      }
    }
  }
  expect_report_operations_agree("bulk-synchronous run with exchange activities", exchanging.report,
                                 next.report);
}

// Six tiles of 60,000 samples of random kinds, 3,000 kernels and 500 operations: enough samples
// that the report-wide sorts of a summary are split in parts on 2 and on 7 threads.
ProfileReport many_samples() {
  std::mt19937 random(7);
  ProfileReport report{.clock_hz = 1'000'000'000, .tiles = {}};
  for (std::uint32_t t = 0; t < 6; ++t) {
    TileProfile& tile = report.tiles.emplace_back();
    tile.physical_tile = t;
    std::uint32_t cycle = 0;
    for (std::uint32_t i = 0; i < 60'000; ++i) {
      CycleSample& sample = tile.samples.emplace_back();
      sample.step.local_index = i;
      sample.step.kind = static_cast<StepKind>(random() % 4);
      sample.step.kernel = std::to_string(random() % 3000);
      sample.step.operation = std::to_string(random() % 500);
      sample.step.operation.insert(0, "op");
      sample.start_cycle = cycle;
      cycle += 1 + static_cast<std::uint32_t>(random() % 1000);
      sample.end_cycle = cycle;
    }
  }
  return report;
}

TEST(Parallel, ASummaryOfManySamplesIsTheSameOnEveryThreadCount) {
  const ProfileReport report = many_samples();
  Bytes bytes;
  ASSERT_TRUE(report.write(bytes));
  const auto view = ReportView::open(bytes);
  ASSERT_TRUE(view) << render(view);
  expect_same_on_every_count("summary of 360,000 samples", [&] {
    return render(summarise_report(report)) + render(summarise_report(*view));
  });
}

// A package of many tiles and bindings; the segments' data is cut short (which keeps it valid),
// since no loop over tiles reads it and the thread-sanitizer build would take long to write it.
const Application& many_tiles() {
  static const Application package = [] {
    Application generated = zor_bench::generate_package(1);
    for (TileImage& tile : generated.tiles) {
      for (Segment& segment : tile.segments) {
        segment.data.resize(std::min<std::size_t>(segment.data.size(), 16));
      }
    }
    return generated;
  }();
  return package;
}

void expect_package_operations_agree(const std::string& name, const Application& package,
                                     const Application& next) {
  Bytes bytes;
  ASSERT_TRUE(package.write(bytes));
  expect_same_on_every_count(name + ": validation", [&] { return render(package.validate()); });
  expect_same_on_every_count(name + ": read", [&] { return render(Application::read(bytes)); });
  expect_same_on_every_count(name + ": view", [&] {
    auto view = PackageView::open(bytes);
    return view ? render(memory_map(*view)) : render(view);
  });
  expect_same_on_every_count(name + ": memory maps", [&] {
    const auto map = memory_map(package);
    const auto next_map = memory_map(next);
    return render(map) + (map && next_map ? render(compare_memory(*map, *next_map)) : "");
  });
  const Bytes run_output = zor_bench::generate_run_output(package, 7);
  const auto view = PackageView::open(bytes);
  ASSERT_TRUE(view) << render(view);
  expect_same_on_every_count(name + ": profile construction", [&] {
    std::vector<std::uint8_t> written;
    const auto result = view->write_profile_report(run_output, tests::kProfiledClockHz, written);
    return render(package.profile_report(run_output, tests::kProfiledClockHz)) + render(result) +
           std::string(written.begin(), written.end());
  });
}

TEST(Parallel, PackageOperationsGiveTheSameOnEveryThreadCount) {
  Application next = many_tiles();
  zor_bench::rebuild_package(next);
  expect_package_operations_agree("many tiles", many_tiles(), next);
  expect_package_operations_agree("profiled sample", tests::profiled_sample(),
                                  tests::rich_package());
}

// Faults planted on several tiles and bindings at once: every thread count reports the one that
// a single thread meets first.
TEST(Parallel, TheFirstErrorIsTheSameOnEveryThreadCount) {
  struct Fault {
    const char* name;
    std::function<void(Application&)> plant;
  };
  const auto overlap = [](TileImage& tile) { tile.segments.push_back(tile.segments.front()); };
  const Fault faults[] = {
      {"overlaps on three tiles",
       [&](Application& p) {
         overlap(p.tiles[70]);
         overlap(p.tiles[9]);
         overlap(p.tiles[40]);
       }},
      {"a segment beyond memory and an overlap after it",
       [&](Application& p) {
         p.tiles[12].segments.back().address = 0xfffffff0;
         overlap(p.tiles[50]);
       }},
      {"slices on missing tiles in two bindings",
       [](Application& p) {
         p.weights[100].slices[5].tile = 9999;
         p.inputs[3].slices[80].tile = 9999;
       }},
      {"a slice on a missing tile before a duplicate binding name",
       [](Application& p) {
         p.inputs[2].slices[7].tile = 9999;
         p.weights[40].name = p.weights[10].name;
       }},
      {"a duplicate binding name before a slice on a missing tile",
       [](Application& p) {
         p.weights[40].slices[7].tile = 9999;
         p.inputs[5].name = p.inputs[1].name;
       }},
      {"a profiling plan out of order",
       [](Application& p) {
         std::swap(p.profile_tiles[60].steps[0], p.profile_tiles[60].steps[1]);
         std::swap(p.profile_tiles[20].steps[2], p.profile_tiles[20].steps[3]);
       }},
  };
  for (const Fault& fault : faults) {
    Application package = many_tiles();
    fault.plant(package);
    ASSERT_FALSE(package.validate()) << fault.name;
    expect_same_on_every_count(
        fault.name, [&] { return render(package.validate()) + render(memory_map(package)); });
  }
}

// The names of the bindings are judged before their slices are checked in parallel; the error is
// still that of the first binding at fault, its name before its slices.
TEST(Parallel, BindingsAreJudgedInOrderNameFirst) {
  Application slice_first = many_tiles();
  slice_first.inputs[2].slices[7].tile = 9999;
  slice_first.weights[40].name = slice_first.weights[10].name;
  Application name_first = many_tiles();
  name_first.weights[40].slices[7].tile = 9999;
  name_first.inputs[5].name = name_first.inputs[1].name;
  Application both_on_one = many_tiles();
  both_on_one.outputs[3].slices[0].tile = 9999;
  both_on_one.outputs[3].name = "";
  for (const std::size_t threads : {std::size_t{1}, std::size_t{2}, std::size_t{7}}) {
    const ThreadCountScope scope(threads);
    EXPECT_EQ(slice_first.validate().error().reason(),
              "binding " + slice_first.inputs[2].name + " references invalid tile memory");
    EXPECT_EQ(name_first.validate().error().reason(),
              "empty or duplicate binding " + name_first.inputs[5].name);
    EXPECT_EQ(both_on_one.validate().error().reason(), "empty or duplicate binding ");
  }
}

TEST(Parallel, TheFirstFailingPlanIsTheSameOnEveryThreadCount) {
  Application package = many_tiles();
  const Bytes run_output = zor_bench::generate_run_output(package, 7);
  auto cycles = std::ranges::find(package.outputs, "profile.cycles", &Binding::name);
  ASSERT_NE(cycles, package.outputs.end());
  cycles->slices[60].size += 4;
  cycles->slices[10].size += 4;
  const auto report = package.profile_report(run_output, tests::kProfiledClockHz);
  ASSERT_FALSE(report);
  EXPECT_NE(report.error().reason().find("tile 10 "), std::string::npos) << report.error();
  expect_same_on_every_count("slices of the wrong size", [&] {
    return render(package.profile_report(run_output, tests::kProfiledClockHz));
  });
}

std::size_t threads_of_this_process() {
  std::size_t count = 0;
  if (DIR* tasks = opendir("/proc/self/task"); tasks != nullptr) {
    while (const dirent* entry = readdir(tasks)) {
      count += entry->d_name[0] != '.' ? 1 : 0;
    }
    closedir(tasks);
  }
  return count;
}

// In a process of its own, so that no earlier test has started the pool.
TEST(ParallelDeathTest, OneThreadStartsNoPool) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto summarise_on = [](std::size_t threads) {
    const ThreadCountScope scope(threads);
    const auto run = samples::bulk_synchronous_run({.tiles = 40, .supersteps = 4});
    return summarise_report(run.report).has_value();
  };
  EXPECT_EXIT(
      {
        const std::size_t before = threads_of_this_process();
        const bool one_ok = summarise_on(1);
        const bool no_pool = threads_of_this_process() == before;
        const bool two_ok = summarise_on(2);
        const bool pool = threads_of_this_process() > before;  // the count does see a pool
        std::exit(one_ok && no_pool && two_ok && pool ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// With the floors in force, a summary of a few hundred samples and the check of a small package
// stay on the calling thread, however many threads they are given; a loop of many items starts
// threads only once its first items have taken some time, which the summary of many tiles does.
TEST(ParallelDeathTest, SmallWorkStartsNoPool) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const parallel::FloorsScope floors(true);
        const ThreadCountScope scope(2);
        const std::size_t before = threads_of_this_process();
        const auto small = samples::bulk_synchronous_run({.tiles = 40, .supersteps = 4});
        const bool small_ok = summarise_report(small.report).has_value() &&
                              tests::profiled_sample().validate().has_value();
        const bool no_pool = threads_of_this_process() == before;
        const auto large = samples::bulk_synchronous_run({.tiles = 256, .supersteps = 64});
        const bool large_ok = summarise_report(large.report).has_value();
        const bool pool = threads_of_this_process() > before;
        std::exit(small_ok && no_pool && large_ok && pool ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// Spins until `ready` holds or ten seconds have passed: a test whose threads wait for each other
// fails rather than hangs when they do not run side by side.
template <class Ready>
void wait_until(Ready ready) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!ready() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
}

// An item whose check is still running when a lower item fails does not give the error, even
// when it fails after the lower one: item 1 starts, item 0 fails, then item 1 fails.
TEST(Parallel, TheLowestFailingItemGivesTheErrorWhateverFinishesLast) {
  const ThreadCountScope two(2);
  std::atomic<bool> higher_started{false};
  std::atomic<bool> lower_failed{false};
  const Result<void> result = parallel::first_error(2, [&](std::size_t index) -> Result<void> {
    if (index == 1) {
      higher_started = true;
      wait_until([&] { return lower_failed.load(); });
      std::this_thread::sleep_for(std::chrono::milliseconds(50));  // item 0's error is kept
      return std::unexpected(PackageError::invalid("item 1"));
    }
    wait_until([&] { return higher_started.load(); });
    lower_failed = true;
    return std::unexpected(PackageError::invalid("item 0"));
  });
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is_invalid("item 0")) << result.error();
}

// A count above the processor count is taken as it is: seven items that wait for each other run
// on seven threads, whatever the machine has.
TEST(Parallel, ACountAboveTheProcessorsIsNotCapped) {
  constexpr std::size_t kThreads = 7;
  const ThreadCountScope seven(kThreads);
  EXPECT_EQ(thread_count(), kThreads);
  std::atomic<std::size_t> arrived{0};
  std::mutex mutex;
  std::set<std::thread::id> threads;
  parallel::for_each(kThreads, [&](std::size_t) {
    {
      const std::lock_guard lock(mutex);
      threads.insert(std::this_thread::get_id());
    }
    ++arrived;
    wait_until([&] { return arrived.load() == kThreads; });
  });
  EXPECT_EQ(threads.size(), kThreads);
}

TEST(Parallel, ThreadCountsComeFromScopesThenTheProcessThenTheDefault) {
  const std::size_t standard = thread_count();
  EXPECT_GE(standard, 1U);
  set_thread_count(3);
  EXPECT_EQ(thread_count(), 3U);
  {
    const ThreadCountScope outer(5);
    EXPECT_EQ(thread_count(), 5U);
    {
      const ThreadCountScope unchanged(0);
      EXPECT_EQ(thread_count(), 5U);
      const ThreadCountScope capped(kMaxThreads + 1);
      EXPECT_EQ(thread_count(), kMaxThreads);
    }
    EXPECT_EQ(thread_count(), 5U);
  }
  EXPECT_EQ(thread_count(), 3U);
  set_thread_count(0);
  EXPECT_EQ(thread_count(), standard);
}

TEST(Parallel, ThreadCountTextsAreWholeNumbersWithinTheLimit) {
  EXPECT_EQ(parse_thread_count("1"), 1U);
  EXPECT_EQ(parse_thread_count("1024"), kMaxThreads);
  for (const char* text : {"", "0", "-1", "1025", "2x", " 2", "two", "99999999999999999999999"}) {
    SCOPED_TRACE(text);
    const auto parsed = parse_thread_count(text);
    ASSERT_FALSE(parsed);
    EXPECT_TRUE(parsed.error().is_argument(std::string("malformed thread count: ") + text));
  }
}

}  // namespace
}  // namespace zor_package
