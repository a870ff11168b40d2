// Opening a package or reading a profile report from a file ("-": standard input) with the
// library's readers, so that every load checks what the library checks. Packages and reports are
// opened in place: the file is mapped where it can be, and only what a command asks for is read.
#pragma once

#include <string>

#include "failure.hpp"
#include "zor_package/model.hpp"
#include "zor_package/profile.hpp"
#include "zor_package/report_view.hpp"
#include "zor_package/view.hpp"

namespace zorpkg {

// The bytes of `path`, mapped when it is a regular file and read otherwise.
[[nodiscard]] Outcome<zor_package::MappedFile> map_input(const std::string& path);

// Reads the records of a mapped package file ahead, before a view opens it.
void read_package_ahead(const zor_package::MappedFile& file);

[[nodiscard]] Outcome<zor_package::PackageFile> open_package(const std::string& path);
[[nodiscard]] Outcome<zor_package::ProfileReport> load_report(const std::string& path);
// A report opened in place, as packages are: mapped where it can be, read otherwise.
[[nodiscard]] Outcome<zor_package::ReportFile> open_report(const std::string& path);

}  // namespace zorpkg
