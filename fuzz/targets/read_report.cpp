// Reading any bytes as a profile report never crashes; a report that reads writes back to bytes
// that read as the same report; it reads alike on one thread and on two.
#include <cstdlib>
#include <sstream>
#include <string>

#include "parallel.hpp"
#include "zor_package/profile.hpp"
#include "zor_package/threads.hpp"

namespace {

std::string rendered(const zor_package::PackageError& error) {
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using zor_package::ProfileReport;
  const auto read = [&] { return ProfileReport::read({data, size}); };
  auto report = read();
  if (!same_on_two_threads(read, report)) {
    std::abort();
  }
  if (!report) {
    return 0;
  }
  std::vector<std::uint8_t> bytes;
  if (!report->write(bytes)) {
    std::abort();
  }
  auto again = ProfileReport::read(bytes);
  if (!again || *again != *report) {
    std::abort();
  }
  return 0;
}
