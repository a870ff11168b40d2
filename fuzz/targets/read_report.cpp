// Reading any bytes as a profile report never crashes; a report that reads writes back to bytes
// that read as the same report; it reads alike on one thread and on two.
#include <cstdlib>

#include "two_threads.hpp"
#include "zor_package/profile.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using zor_package::ProfileReport;
  const auto read = [&] { return ProfileReport::read({data, size}); };
  auto report = read();
  if (!zor_fuzz::same_on_two_threads(read, report)) {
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
