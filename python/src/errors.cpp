/*
 * Creates the zor.PackageError hierarchy for the module and turns RaisedPackageError, thrown out
 * of a binding, into a Python exception of the error's kind. bind_errors makes the classes, keeps
 * them in a struct that is never freed, and registers the translator. raise picks the class and
 * builds an instance whose str() is the library's rendering. It then sets that kind's payload
 * attributes on the instance before making it the pending error.
 */
#include "errors.hpp"

#include <sstream>
#include <string>

#include "bindings.hpp"

namespace zor_python {
namespace {

struct ErrorClasses {
  py::object base;
  py::object capnp;
  py::object io;
  py::object utf8;
  py::object schema_enum;
  py::object invalid;
};

// The classes live as long as the interpreter; they are never released so that no reference is
// dropped after the interpreter is gone.
ErrorClasses& classes() {
  static auto* instance = new ErrorClasses;
  return *instance;
}

py::object new_class(py::module_& m, const char* name, const py::object& base, const char* doc) {
  std::string qualified = std::string("zor.") + name;
  // PyErr_NewExceptionWithDoc returns a new reference, stolen here, or null with a Python error
  // set, which error_already_set carries out. The dotted name makes zor the class's module, while
  // the module attribute uses the short name.
  auto type = py::reinterpret_steal<py::object>(
      PyErr_NewExceptionWithDoc(qualified.c_str(), doc, base.ptr(), nullptr));
  if (!type) {
    throw py::error_already_set();
  }
  m.attr(name) = type;
  return type;
}

std::string rendering(const zor_package::PackageError& error) {
  std::ostringstream text;
  text << error;
  return text.str();
}

const py::object& class_of(zor_package::ErrorKind kind) {
  switch (kind) {
    case zor_package::ErrorKind::Capnp:
      return classes().capnp;
    case zor_package::ErrorKind::Io:
      return classes().io;
    case zor_package::ErrorKind::Utf8:
      return classes().utf8;
    case zor_package::ErrorKind::SchemaEnum:
      return classes().schema_enum;
    // Argument never reaches here from raise, which turns it into ValueError first. Invalid,
    // Argument and any kind outside the switch all map to InvalidError.
    case zor_package::ErrorKind::Invalid:
    case zor_package::ErrorKind::Argument:
      break;
  }
  return classes().invalid;
}

// Every instance gets kind, the streamed name of its kind, and message. Each kind then adds its
// own field; for Utf8, error_len is None when the position has no length.
void set_payload(py::object& exception, const zor_package::PackageError& error) {
  std::ostringstream kind;
  kind << error.kind();
  exception.attr("kind") = kind.str();
  exception.attr("message") = error.message();
  switch (error.kind()) {
    case zor_package::ErrorKind::Capnp:
      exception.attr("description") = error.reason();
      break;
    case zor_package::ErrorKind::Io:
      exception.attr("strerror") = error.reason();
      break;
    case zor_package::ErrorKind::Utf8: {
      auto position = *error.utf8();
      exception.attr("valid_up_to") = position.valid_up_to;
      exception.attr("error_len") =
          position.error_len ? py::object(py::int_(*position.error_len)) : py::object(py::none());
      break;
    }
    case zor_package::ErrorKind::SchemaEnum:
      exception.attr("value") = *error.raw_value();
      break;
    case zor_package::ErrorKind::Invalid:
    case zor_package::ErrorKind::Argument:
      exception.attr("reason") = error.reason();
      break;
  }
}

// A malformed argument is the caller's, not the file's: a ValueError with the reason text.
void raise(const zor_package::PackageError& error) {
  if (error.kind() == zor_package::ErrorKind::Argument) {
    PyErr_SetString(PyExc_ValueError, error.reason().c_str());
    return;
  }
  const py::object& type = class_of(error.kind());
  // Calling the class with the rendering makes that text the exception's str(). The attributes are
  // set on this instance before it becomes the pending error.
  py::object exception = type(rendering(error));
  set_payload(exception, error);
  PyErr_SetObject(type.ptr(), exception.ptr());
}

}  // namespace

void bind_errors(py::module_& m) {
  ErrorClasses& all = classes();
  all.base = new_class(m, "PackageError", py::reinterpret_borrow<py::object>(PyExc_Exception),
                       "An error of the package library; str() gives its rendering, as in "
                       "Invalid(\"application has no tiles\").");
  all.capnp = new_class(m, "CapnpError", all.base, "The message layer failed.");
  all.io = new_class(m, "IoError", all.base, "An input/output error of the library.");
  all.utf8 = new_class(m, "Utf8Error", all.base, "A text that is not UTF-8.");
  all.schema_enum =
      new_class(m, "SchemaEnumError", all.base, "An enumerant that the schema does not define.");
  all.invalid = new_class(m, "InvalidError", all.base, "A broken rule, with its reason text.");

  // Only RaisedPackageError is handled here. Any other exception escapes this translator and
  // passes on to pybind11's other translators.
  py::register_exception_translator([](std::exception_ptr raised) {
    try {
      if (raised) {
        std::rethrow_exception(raised);
      }
    } catch (const RaisedPackageError& failure) {
      raise(failure.error);
    }
  });
}

}  // namespace zor_python
