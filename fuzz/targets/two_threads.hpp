// What the package and report targets check of a reading on two threads.
#pragma once

#include <sstream>
#include <string>

#include "parallel.hpp"
#include "zor_package/error.hpp"
#include "zor_package/threads.hpp"

namespace zor_fuzz {

inline std::string rendered(const zor_package::PackageError& error) {
  std::ostringstream text;
  text << error;
  return text.str();
}

// The same bytes read on two threads, with every list's items read in parallel first however
// small the input, give the same outcome as the reading in order: the same records or the same
// error.
template <class Read>
bool same_on_two_threads(const Read& read, const decltype(read())& in_order) {
  const zor_package::parallel::FloorsScope every_input(false);
  const zor_package::ThreadCountScope two(2);
  const auto in_parallel = read();
  if (in_parallel.has_value() != in_order.has_value()) {
    return false;
  }
  return in_order ? *in_parallel == *in_order
                  : rendered(in_parallel.error()) == rendered(in_order.error());
}

}  // namespace zor_fuzz
