#include "samples.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <string_view>
#include <unordered_map>

namespace zor_python {
namespace {

// Codes names in order of first appearance, then renumbers them in sorted order.
class NameCodes {
 public:
  std::uint32_t code(std::string_view name) {
    auto [entry, added] = codes_.try_emplace(name, static_cast<std::uint32_t>(names_.size()));
    if (added) {
      names_.push_back(name);
    }
    return entry->second;
  }

  // The sorted names, and for each first-appearance code its place among them.
  std::pair<std::vector<std::string>, std::vector<std::uint32_t>> sorted() const {
    std::vector<std::uint32_t> order(names_.size());
    std::iota(order.begin(), order.end(), 0U);
    std::sort(order.begin(), order.end(),
              [this](std::uint32_t a, std::uint32_t b) { return names_[a] < names_[b]; });
    std::vector<std::string> names;
    std::vector<std::uint32_t> place(names_.size());
    names.reserve(order.size());
    for (std::uint32_t k = 0; k < order.size(); ++k) {
      names.emplace_back(names_[order[k]]);
      place[order[k]] = k;
    }
    return {std::move(names), std::move(place)};
  }

 private:
  std::unordered_map<std::string_view, std::uint32_t> codes_;
  std::vector<std::string_view> names_;
};

}  // namespace

void register_sample_dtype() {
  PYBIND11_NUMPY_DTYPE(SampleRow, tile, index, kind, kernel, operation, phase, epoch, start_cycle,
                       end_cycle, cycles, time_ns);
}

namespace {

// What a row takes from a sample, alike from the model and from a view (names in place).
struct SampleFields {
  std::uint32_t tile = 0;
  std::uint16_t kind = 0;
  std::string_view kernel;
  std::string_view operation;
  std::uint32_t phase = 0;
  std::uint32_t epoch = 0;
  std::uint32_t start_cycle = 0;
  std::uint32_t end_cycle = 0;
};

std::uint64_t clock_of(const zor_package::ProfileReport& report) { return report.clock_hz; }
std::uint64_t clock_of(const zor_package::ReportView& report) { return report.clock_hz(); }

std::size_t count_of(const zor_package::ProfileReport& report) {
  std::size_t count = 0;
  for (const auto& tile : report.tiles) {
    count += tile.samples.size();
  }
  return count;
}

std::size_t count_of(const zor_package::ReportView& report) {
  return static_cast<std::size_t>(report.sample_count());
}

// Calls each(fields, index within the tile) for every sample in report order.
template <class Each>
void each_sample(const zor_package::ProfileReport& report, Each&& each) {
  for (const auto& tile : report.tiles) {
    std::uint32_t index = 0;
    for (const auto& sample : tile.samples) {
      each(SampleFields{tile.physical_tile, static_cast<std::uint16_t>(sample.step.kind),
                        sample.step.kernel, sample.step.operation, sample.step.phase,
                        sample.step.epoch, sample.start_cycle, sample.end_cycle},
           index++);
    }
  }
}

template <class Each>
void each_sample(const zor_package::ReportView& report, Each&& each) {
  for (std::size_t t = 0; t < report.tile_count(); ++t) {
    const zor_package::TileProfileView tile = report.tile(t);
    const std::uint32_t physical_tile = tile.physical_tile();
    for (std::size_t i = 0; i < tile.sample_count(); ++i) {
      const zor_package::CycleSampleView sample = tile.sample(i);
      const zor_package::StepView step = sample.step();
      each(SampleFields{physical_tile, static_cast<std::uint16_t>(step.kind()), step.kernel(),
                        step.operation(), step.phase(), step.epoch(), sample.start_cycle(),
                        sample.end_cycle()},
           static_cast<std::uint32_t>(i));
    }
  }
}

template <class Report>
SampleTable build_table(const Report& report) {
  py::array_t<SampleRow> samples(static_cast<py::ssize_t>(count_of(report)));
  SampleRow* rows = samples.mutable_data();
  SampleTable table;
  {
    py::gil_scoped_release released;
    const std::uint64_t clock_hz = clock_of(report);
    double ns_per_cycle = clock_hz == 0 ? std::numeric_limits<double>::quiet_NaN()
                                        : 1e9 / static_cast<double>(clock_hz);
    NameCodes kernels;
    NameCodes operations;
    SampleRow* row = rows;
    each_sample(report, [&](const SampleFields& sample, std::uint32_t index) {
      std::uint32_t cycles = sample.end_cycle - sample.start_cycle;
      *row++ = SampleRow{
          .tile = sample.tile,
          .index = index,
          .kind = sample.kind,
          .kernel = kernels.code(sample.kernel),
          .operation = operations.code(sample.operation),
          .phase = sample.phase,
          .epoch = sample.epoch,
          .start_cycle = sample.start_cycle,
          .end_cycle = sample.end_cycle,
          .cycles = cycles,
          .time_ns = static_cast<double>(cycles) * ns_per_cycle,
      };
    });
    auto [kernel_names, kernel_place] = kernels.sorted();
    auto [operation_names, operation_place] = operations.sorted();
    for (SampleRow* r = rows; r != row; ++r) {
      r->kernel = kernel_place[r->kernel];
      r->operation = operation_place[r->operation];
    }
    table.kernels = std::move(kernel_names);
    table.operations = std::move(operation_names);
  }
  table.samples = std::move(samples);
  return table;
}

}  // namespace

SampleTable sample_table(const zor_package::ProfileReport& report) { return build_table(report); }

SampleTable sample_table(const zor_package::ReportView& report) { return build_table(report); }

}  // namespace zor_python
