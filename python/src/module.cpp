// The extension module zor._zor; the package `zor` re-exports it with its Python helpers.
#include "bindings.hpp"

// Runs once on import: it sets the module docstring and calls each binder in turn to add its
// classes, functions and constants to `m`. If any binder throws, the import fails with that
// exception.
PYBIND11_MODULE(_zor, m) {
  m.doc() = "Application packages and cycle profile reports of the many-tile processor.";
  zor_python::bind_errors(m);
  zor_python::bind_target(m);
  zor_python::bind_package_records(m);
  zor_python::bind_profile_records(m);
  zor_python::bind_application(m);
  zor_python::bind_profile_report(m);
  zor_python::bind_package_view(m);
  zor_python::bind_report_view(m);
  zor_python::bind_analysis(m);
  zor_python::bind_supersteps(m);
  zor_python::bind_memory(m);
  zor_python::bind_html(m);
  zor_python::bind_package_json(m);
  zor_python::bind_package_summary(m);
  zor_python::bind_threads(m);
}
