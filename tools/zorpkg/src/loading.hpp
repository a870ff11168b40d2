// Opening a package or a profile report from a file ("-": standard input) with the library's
// views, so that every load checks what the library checks. Packages and reports are opened in
// place: the file is mapped where it can be, and only what a command asks for is read.
#pragma once

#include <string>

#include "failure.hpp"
#include "zor_package/report_view.hpp"
#include "zor_package/view.hpp"

namespace zorpkg {

// The bytes of `path`, mapped when it is a regular file and read otherwise. A failure is
// "cannot open: " and the operating system's reason.
[[nodiscard]] Outcome<zor_package::MappedFile> map_input(const std::string& path);

// `File` (PackageFile or ReportFile) opened over `path`: a file that cannot be opened fails as
// map_input does, one that holds no valid package or report with the library's error.
template <class File>
[[nodiscard]] Outcome<File> open_file(const std::string& path) {
  auto file = map_input(path);
  if (!file) {
    return std::unexpected(file.error());
  }
  auto opened = File::open(std::move(*file));
  if (!opened) {
    return std::unexpected(library_failure(path, opened.error()));
  }
  return std::move(*opened);
}

[[nodiscard]] inline Outcome<zor_package::PackageFile> open_package(const std::string& path) {
  return open_file<zor_package::PackageFile>(path);
}

[[nodiscard]] inline Outcome<zor_package::ReportFile> open_report(const std::string& path) {
  return open_file<zor_package::ReportFile>(path);
}

}  // namespace zorpkg
