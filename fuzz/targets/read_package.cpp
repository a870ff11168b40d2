// Reading any bytes as a package never crashes; a package that reads writes back to bytes that
// read as the same package; it reads alike on one thread and on two.
#include <cstdlib>

#include "two_threads.hpp"
#include "zor_package/model.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using zor_package::Application;
  const auto read = [&] { return Application::read({data, size}); };
  auto package = read();
  if (!zor_fuzz::same_on_two_threads(read, package)) {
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
