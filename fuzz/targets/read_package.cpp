// Reading any bytes as a package never crashes; a package that reads writes back to bytes that
// read as the same package; it reads alike on one thread and on two.
#include <cstdlib>
#include <sstream>
#include <string>

#include "parallel.hpp"
#include "zor_package/model.hpp"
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
  using zor_package::Application;
  const auto read = [&] { return Application::read({data, size}); };
  auto package = read();
  if (!same_on_two_threads(read, package)) {
    std::abort();
  }
  if (!package) {
    return 0;
  }
  std::vector<std::uint8_t> bytes;
  if (!package->write(bytes)) {
    std::abort();  // a package that passed validation on reading must write
  }
  auto again = Application::read(bytes);
  if (!again || *again != *package) {
    std::abort();
  }
  return 0;
}
