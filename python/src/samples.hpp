// The samples of a report as one numpy structured array, built in C++ without a Python object
// per sample.
#pragma once

#include <pybind11/numpy.h>

#include <string>
#include <vector>

#include "zor_package/profile.hpp"
#include "zor_package/report_view.hpp"

namespace zor_python {

namespace py = pybind11;

// One row of the array. Kernels and operations are codes into the sorted tables of their names.
struct SampleRow {
  std::uint32_t tile;       // physical tile
  std::uint32_t index;      // position of the sample within its tile
  std::uint16_t kind;       // StepKind value
  std::uint32_t kernel;     // code into the kernel names
  std::uint32_t operation;  // code into the operation names
  std::uint32_t phase;
  std::uint32_t epoch;
  std::uint32_t start_cycle;  // counter values as the run reported them
  std::uint32_t end_cycle;
  std::uint32_t cycles;  // end_cycle - start_cycle modulo 2^32
  double time_ns;        // cycles at the report's clock; NaN when the clock is unknown
};

struct SampleTable {
  py::array samples;
  std::vector<std::string> kernels;
  std::vector<std::string> operations;
};

// Builds the table; the report must not change meanwhile (the caller marks it busy). Runs its
// loops without the GIL.
[[nodiscard]] SampleTable sample_table(const zor_package::ProfileReport& report);
// The same over a report read in place, which never changes.
[[nodiscard]] SampleTable sample_table(const zor_package::ReportView& report);

void register_sample_dtype();

}  // namespace zor_python
