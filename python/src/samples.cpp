/*
 * Turns a report's samples into one numpy structured array of SampleRow, plus sorted lists of
 * kernel and operation names. build_table walks the report tile by tile through ReportWalk and
 * writes rows straight into the array's memory while the GIL is released. While it walks,
 * NameCodes gives each name a code in order of first appearance. After the walk, both name sets
 * are sorted and every row's codes are rewritten to index the sorted lists. The same template
 * serves a ProfileReport and a ReportView.
 */
#include "samples.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <string_view>
#include <unordered_map>

#include "zor_package/report_walk.hpp"

namespace zor_python {
namespace {

// Codes names in order of first appearance, then renumbers them in sorted order.
class NameCodes {
 public:
  std::uint32_t code(std::string_view name) {
    // A new name gets the next code, the count so far, and a repeated name gets its first code.
    // Keys are string_views into the report's strings, so the report must outlive this object, as
    // it does in build_table.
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
    // Sorting positions rather than names leaves the first-appearance codes intact. For names_ =
    // [mul, add, sub], order becomes [1, 0, 2], names becomes [add, mul, sub] and place becomes
    // [1, 0, 2], so old code 0 (mul) becomes 1.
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

template <class Report>
SampleTable build_table(const Report& report) {
  const zor_package::ReportWalk walk(report);
  // The array is allocated, and its pointer taken, while the GIL is still held; the rows are
  // written only after it is released.
  py::array_t<SampleRow> samples(static_cast<py::ssize_t>(walk.sample_count()));
  SampleRow* rows = samples.mutable_data();
  SampleTable table;
  {
    py::gil_scoped_release released;
    // A clock of 0 gives NaN times instead of a division by zero; at 1 GHz, each cycle is 1 ns.
    double ns_per_cycle = walk.clock_hz() == 0 ? std::numeric_limits<double>::quiet_NaN()
                                               : 1e9 / static_cast<double>(walk.clock_hz());
    NameCodes kernels;
    NameCodes operations;
    SampleRow* row = rows;
    for (std::size_t t = 0; t < walk.tile_count(); ++t) {
      const std::uint32_t tile = walk.physical_tile(t);
      std::uint32_t index = 0;
      walk.for_each_sample(t, [&](const auto& sample) {
        const auto& step = sample.step;
        // Unsigned subtraction wraps, so a counter that rolled over still gives the right length:
        // a start of 4294967290 and an end of 5 give 11.
        std::uint32_t cycles = sample.end_cycle - sample.start_cycle;
        *row++ = SampleRow{
            .tile = tile,
            .index = index++,
            .kind = static_cast<std::uint16_t>(step.kind),
            .kernel = kernels.code(step.kernel),
            .operation = operations.code(step.operation),
            .phase = step.phase,
            .epoch = step.epoch,
            .start_cycle = sample.start_cycle,
            .end_cycle = sample.end_cycle,
            .cycles = cycles,
            .time_ns = static_cast<double>(cycles) * ns_per_cycle,
        };
      });
    }
    auto [kernel_names, kernel_place] = kernels.sorted();
    auto [operation_names, operation_place] = operations.sorted();
    // Only the rows actually written, up to row, are recoded.
    for (SampleRow* r = rows; r != row; ++r) {
      r->kernel = kernel_place[r->kernel];
      r->operation = operation_place[r->operation];
    }
    table.kernels = std::move(kernel_names);
    table.operations = std::move(operation_names);
  }
  // The array is moved into the table after the block, once the GIL is taken back.
  table.samples = std::move(samples);
  return table;
}

}  // namespace

SampleTable sample_table(const zor_package::ProfileReport& report) { return build_table(report); }

SampleTable sample_table(const zor_package::ReportView& report) { return build_table(report); }

}  // namespace zor_python
