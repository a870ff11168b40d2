#include "loading.hpp"

#include "file_io.hpp"

namespace zorpkg {

Outcome<zor_package::MappedFile> map_input(const std::string& path) {
  auto file = zor_package::MappedFile::open(path);
  if (!file) {
    // As read_input words it: the operating system's reason after what was being done.
    return fail(path, "cannot open: " + file.error().reason());
  }
  return std::move(*file);
}

void read_package_ahead(const zor_package::MappedFile& file) {
  if (file.mapped()) {
    zor_package::read_records_ahead(file.bytes());
  }
}

Outcome<zor_package::PackageFile> open_package(const std::string& path) {
  auto file = map_input(path);
  if (!file) {
    return std::unexpected(file.error());
  }
  read_package_ahead(*file);
  auto view = zor_package::PackageView::open(file->bytes());
  if (!view) {
    return std::unexpected(library_failure(path, view.error()));
  }
  return zor_package::PackageFile{.file = std::move(*file), .view = std::move(*view)};
}

Outcome<zor_package::ProfileReport> load_report(const std::string& path) {
  auto bytes = read_input(path);
  if (!bytes) {
    return std::unexpected(bytes.error());
  }
  auto report = zor_package::ProfileReport::read(bytes->bytes());
  if (!report) {
    return std::unexpected(library_failure(path, report.error()));
  }
  return std::move(*report);
}

Outcome<zor_package::ReportFile> open_report(const std::string& path) {
  auto file = map_input(path);
  if (!file) {
    return std::unexpected(file.error());
  }
  auto view = zor_package::ReportView::open(file->bytes());
  if (!view) {
    return std::unexpected(library_failure(path, view.error()));
  }
  return zor_package::ReportFile{.file = std::move(*file), .view = std::move(*view)};
}

}  // namespace zorpkg
