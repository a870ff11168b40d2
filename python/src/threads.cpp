// zor.set_threads and the `threads=` keyword: how many threads the library works on. The module's
// calls take the keyword through threaded() (threads.hpp); the Python analyses through a
// _ThreadScope, a scope of the calling thread, so it holds on that thread while the call runs
// without the GIL.
#include "threads.hpp"

#include <cstddef>
#include <optional>
#include <string>

#include "bindings.hpp"

namespace zor_python {

std::size_t thread_count_of(const py::object& threads) {
  if (threads.is_none()) {
    return 0;
  }
  if (!py::isinstance<py::int_>(threads) || py::isinstance<py::bool_>(threads)) {
    throw py::type_error("threads must be an int or None, not " +
                         py::str(py::type::of(threads).attr("__name__")).cast<std::string>());
  }
  auto count = zor_package::parse_thread_count(py::str(py::int_(threads)).cast<std::string>());
  if (!count) {
    throw py::value_error(count.error().reason());
  }
  return *count;
}

namespace {

// A context manager holding a ThreadCountScope of the thread that enters it.
class ThreadScope {
 public:
  explicit ThreadScope(const py::object& threads) : count_(thread_count_of(threads)) {}

  void enter() { scope_.emplace(count_); }
  void exit() { scope_.reset(); }

 private:
  std::size_t count_ = 0;
  std::optional<zor_package::ThreadCountScope> scope_;
};

}  // namespace

void bind_threads(py::module_& m) {
  m.attr("MAX_THREADS") = zor_package::kMaxThreads;
  m.def(
      "set_threads",
      [](const py::object& threads) { zor_package::set_thread_count(thread_count_of(threads)); },
      py::arg("threads"),
      "Sets how many threads the library works on in this process, from 1 to MAX_THREADS; None "
      "restores the default (ZOR_THREADS, else the processors the process may run on). A call's "
      "threads= keyword wins over it. Results are the same for every count.");
  m.def("thread_count", &zor_package::thread_count,
        "How many threads the library works on for calls made on this thread.");
  py::class_<ThreadScope>(m, "_ThreadScope")
      .def(py::init<const py::object&>(), py::arg("threads"))
      .def("__enter__", &ThreadScope::enter)
      .def("__exit__", [](ThreadScope& self, const py::args&) { self.exit(); });
}

}  // namespace zor_python
