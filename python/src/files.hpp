// Files named by Python paths, through the library's file layer: read by mapping them (pipes and
// other files that cannot be mapped are read; "-" is standard input, from its position), written
// through a temporary file renamed over the destination. Failures are raised as Python's OSError
// of the errno (a missing file is FileNotFoundError), naming the file.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "zor_package/view.hpp"

namespace zor_python {

namespace py = pybind11;

// Whether `source` names a file (str or os.PathLike) rather than holding bytes.
[[nodiscard]] bool is_path(const py::handle& source);

// The file system path of a str or os.PathLike.
[[nodiscard]] std::string path_of(const py::handle& source);

// A whole file, as the library's MappedFile::open gives it. Opening may run without the GIL;
// raise() reports a failure once it is held again.
class MappedFile {
 public:
  explicit MappedFile(std::string path);

  [[nodiscard]] bool ok() const { return file_.has_value(); }
  // Raises the OSError of a failed open; call with the GIL held.
  [[noreturn]] void raise() const;

  [[nodiscard]] std::span<const std::uint8_t> bytes() const { return file_->bytes(); }

 private:
  std::string path_;
  zor_package::Result<zor_package::MappedFile> file_;
};

// Writes `bytes` to `path` with the library's write_file; returns 0 or the errno of the failure,
// after which the previous file is as it was and no temporary file is left behind. Runs without
// the GIL.
[[nodiscard]] int write_file(const std::string& path, std::span<const std::uint8_t> bytes);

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

// Runs `parse` without the GIL on the bytes of `source`: a path (str or os.PathLike), whose file
// is mapped, or a bytes-like object. Returns what parse returns; a file that cannot be opened
// raises its OSError.
template <class Parse>
auto parse_input(const py::handle& source, Parse&& parse)
    -> decltype(parse(std::span<const std::uint8_t>{})) {
  using Parsed = decltype(parse(std::span<const std::uint8_t>{}));
  std::optional<Parsed> parsed;
  if (is_path(source)) {
    std::string path = path_of(source);
    std::optional<MappedFile> file;
    {
      py::gil_scoped_release released;
      file.emplace(path);
      if (file->ok()) {
        parsed.emplace(parse(file->bytes()));
      }
    }
    if (!file->ok()) {
      file->raise();
    }
    return std::move(*parsed);
  }
  InputBuffer input(source);
  {
    py::gil_scoped_release released;
    parsed.emplace(parse(input.bytes()));
  }
  return std::move(*parsed);
}

}  // namespace zor_python
