// Files named by Python paths, through the library's file layer: read by mapping them (pipes and
// other files that cannot be mapped are read; "-" is standard input, from its position), written
// through a temporary file renamed over the destination. Failures are raised as Python's OSError
// of the errno (a missing file is FileNotFoundError), naming the file.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "arrays.hpp"
#include "borrows.hpp"
#include "errors.hpp"
#include "zor_package/view.hpp"

namespace zor_python {

namespace py = pybind11;

// Whether `source` names a file (str or os.PathLike) rather than holding bytes.
[[nodiscard]] bool is_path(const py::handle& source);

// The file system path of a str or os.PathLike.
[[nodiscard]] std::string path_of(const py::handle& source);

// Writes `bytes` to `path` with the library's write_file, without the GIL; call with it held. A
// failure raises its OSError, after which the previous file is as it was and no temporary file is
// left behind.
void write_file(const std::string& path, std::span<const std::uint8_t> bytes);

// The errno of a failure of the library's file layer (EIO for one without a code).
[[nodiscard]] int errno_of(const zor_package::PackageError& error);

// Raises the OSError of `error` for `path`; call with the GIL held.
[[noreturn]] void raise_os_error(int error, const std::string& path);

}  // namespace zor_python

namespace zor_python {

// A contiguous read-only view of a bytes-like object, released with the object.
class InputBuffer {
 public:
  explicit InputBuffer(const py::handle& source);
  ~InputBuffer() { PyBuffer_Release(&view_); }
  InputBuffer(const InputBuffer&) = delete;
  InputBuffer& operator=(const InputBuffer&) = delete;

  [[nodiscard]] std::span<const std::uint8_t> bytes() const {
    return {static_cast<const std::uint8_t*>(view_.buf), static_cast<std::size_t>(view_.len)};
  }

 private:
  Py_buffer view_{};
};

// Runs use(file) without the GIL on the library's MappedFile of `path` and returns what it
// returns; a file that cannot be opened raises its OSError.
template <class Use>
auto with_file(const std::string& path, Use&& use)
    -> decltype(use(std::declval<zor_package::MappedFile&>())) {
  std::optional<zor_package::Result<zor_package::MappedFile>> file;
  std::optional<decltype(use(std::declval<zor_package::MappedFile&>()))> used;
  {
    py::gil_scoped_release released;
    file.emplace(zor_package::MappedFile::open(path));
    if (file->has_value()) {
      used.emplace(use(**file));
    }
  }
  if (!file->has_value()) {
    raise_os_error(errno_of(file->error()), path);
  }
  return std::move(*used);
}

// Runs `parse` without the GIL on the bytes of `source`: a path (str or os.PathLike), whose file
// is mapped, or a bytes-like object. Returns what parse returns; a file that cannot be opened
// raises its OSError.
template <class Parse>
auto parse_input(const py::handle& source, Parse&& parse)
    -> decltype(parse(std::span<const std::uint8_t>{})) {
  if (is_path(source)) {
    return with_file(path_of(source),
                     [&](const zor_package::MappedFile& file) { return parse(file.bytes()); });
  }
  InputBuffer input(source);
  py::gil_scoped_release released;
  return parse(input.bytes());
}

// Writes `value` (an Application or a ProfileReport) to the path `path` with write_file, or
// returns its bytes when `path` is None.
template <class T>
py::object write_to(const T& value, const py::object& path) {
  zor_package::Bytes bytes;
  zor_package::Result<void> written;
  {
    BusyScope busy(value);
    py::gil_scoped_release released;
    written = value.write(bytes);
  }
  value_or_raise(std::move(written));
  if (path.is_none()) {
    return bytes_object(bytes);
  }
  write_file(path_of(path), bytes);
  return py::none();
}

// A view (PackageView or ReportView) with the bytes it refers into: a mapped file or a kept
// bytes-like object. Destroyed with the GIL held, the view first.
template <class View>
struct OpenedView {
  std::optional<zor_package::MappedFile> file;
  std::unique_ptr<InputBuffer> buffer;
  std::optional<View> view;
};

// `File` (PackageFile or ReportFile) opened without the GIL over a path, whose file is mapped, or
// the view of a bytes-like object. A file that cannot be opened raises its OSError; one that holds
// no valid package or report raises the library's error.
template <class File>
OpenedView<decltype(File::view)> open_view(const py::object& source) {
  using View = decltype(File::view);
  OpenedView<View> opened;
  if (is_path(source)) {
    File file = value_or_raise(with_file(path_of(source), [](zor_package::MappedFile& mapped) {
      return File::open(std::move(mapped));
    }));
    opened.file.emplace(std::move(file.file));
    opened.view.emplace(std::move(file.view));
    return opened;
  }
  opened.buffer = std::make_unique<InputBuffer>(source);
  std::optional<zor_package::Result<View>> view;
  {
    py::gil_scoped_release released;
    view.emplace(View::open(opened.buffer->bytes()));
  }
  opened.view.emplace(value_or_raise(std::move(*view)));
  return opened;
}

}  // namespace zor_python
