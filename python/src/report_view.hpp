// A report view with the bytes it refers into, as Python holds it.
#pragma once

#include <memory>
#include <optional>

#include "files.hpp"
#include "zor_package/report_view.hpp"

namespace zor_python {

// The bytes a view refers into (a mapped file or a kept bytes-like object), and the view. The
// view never changes, so it is read without the GIL and without marking it busy.
struct OpenedReport {
  std::unique_ptr<MappedFile> file;
  std::unique_ptr<InputBuffer> buffer;
  std::optional<zor_package::ReportView> view;
};

}  // namespace zor_python
