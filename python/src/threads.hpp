// The keyword `threads` of the calls that open, check, analyse or export: how many threads the
// library works on during the call, from 1 to MAX_THREADS (None: the count in force). The count
// is a scope of the calling thread, so it holds while the call runs without the GIL; results are
// the same for every count.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

#include "zor_package/threads.hpp"

namespace zor_python {

namespace py = pybind11;

// The count `threads` gives: 0 for None (the count in force stays); else a whole number from 1
// to kMaxThreads, a ValueError with the library's reason otherwise (a TypeError for a non-int).
[[nodiscard]] std::size_t thread_count_of(const py::object& threads);

// The keyword of a call that takes `threads`, after py::kw_only().
[[nodiscard]] inline py::arg_v threads_arg() { return py::arg("threads") = py::none(); }

namespace detail {

template <class F>
struct CallOf : CallOf<decltype(&F::operator())> {};

template <class R, class... A>
struct CallOf<R (*)(A...)> {
  using Result = R;
  using Arguments = std::tuple<A...>;
};

template <class C, class R, class... A>
struct CallOf<R (C::*)(A...) const> {
  using Result = R;
  using Arguments = std::tuple<A...>;
};

template <class F, class R, class... A>
auto with_threads(F call, std::type_identity<R>, std::type_identity<std::tuple<A...>>) {
  return [call = std::move(call)](A... arguments, const py::object& threads) -> R {
    const zor_package::ThreadCountScope scope(thread_count_of(threads));
    return call(std::forward<A>(arguments)...);
  };
}

}  // namespace detail

// `call` (a function or a lambda) with one more parameter, `threads`, in force while it runs:
// bind it with the call's own arguments, then py::kw_only() (where none came before) and
// threads_arg().
template <class F>
auto threaded(F call) {
  using Call = detail::CallOf<std::decay_t<F>>;
  return detail::with_threads(std::move(call), std::type_identity<typename Call::Result>{},
                              std::type_identity<typename Call::Arguments>{});
}

}  // namespace zor_python
