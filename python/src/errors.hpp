// The library's errors in Python: zor.PackageError and a subclass per kind, raised from a
// PackageError with its payload as attributes and str() giving the C++ rendering.
#pragma once

#include <utility>

#include "zor_package/error.hpp"

namespace zor_python {

// Carries a PackageError out of a binding; the module turns it into the exception of its kind.
struct RaisedPackageError {
  zor_package::PackageError error;
};

// The value of `result`, or RaisedPackageError. Call it with the GIL held.
template <class T>
T value_or_raise(zor_package::Result<T>&& result) {
  if (!result) {
    throw RaisedPackageError{std::move(result.error())};
  }
  if constexpr (!std::is_void_v<T>) {
    return std::move(*result);
  }
}

}  // namespace zor_python
