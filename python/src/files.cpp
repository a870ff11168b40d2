/*
 * Helpers behind the bindings' file handling. They tell paths from bytes-like sources, write files
 * with the GIL released, and raise OSError from an errno.
 */
#include "files.hpp"

#include <cerrno>

#include "zor_package/files.hpp"

namespace zor_python {

bool is_path(const py::handle& source) {
  return py::isinstance<py::str>(source) || py::hasattr(source, "__fspath__");
}

std::string path_of(const py::handle& source) {
  return py::module_::import("os").attr("fsdecode")(source).cast<std::string>();
}

int errno_of(const zor_package::PackageError& error) {
  auto code = error.io_code();
  // A missing or zero code becomes EIO, so the raised OSError always has a nonzero errno.
  return code && code->value() != 0 ? code->value() : EIO;
}

void write_file(const std::string& path, std::span<const std::uint8_t> bytes) {
  // The failure is kept as a number inside the released scope. It is raised only once the GIL is
  // held again.
  int error = 0;
  {
    py::gil_scoped_release released;
    auto written = zor_package::write_file(path, bytes);
    error = written ? 0 : errno_of(written.error());
  }
  if (error != 0) {
    raise_os_error(error, path);
  }
}

void raise_os_error(int error, const std::string& path) {
  // PyErr_SetFromErrnoWithFilename reads errno, so errno is set first. It also picks the subclass,
  // such as FileNotFoundError for ENOENT.
  errno = error;
  PyErr_SetFromErrnoWithFilename(PyExc_OSError, path.c_str());
  throw py::error_already_set();
}

}  // namespace zor_python

namespace zor_python {

InputBuffer::InputBuffer(const py::handle& source) {
  if (PyObject_GetBuffer(source.ptr(), &view_, PyBUF_SIMPLE) != 0) {
    // The buffer protocol's own error is cleared so that only this TypeError is raised.
    PyErr_Clear();
    throw py::type_error("expected a path or a bytes-like object, not " +
                         py::str(py::type::handle_of(source).attr("__name__")).cast<std::string>());
  }
}

}  // namespace zor_python
