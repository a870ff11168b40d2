#include "zor_package/numbers.hpp"

#include <array>
#include <charconv>
#include <iomanip>
#include <sstream>

namespace zor_package {
namespace {

// A "+" before positive numbers. Appended to, not prepended: GCC 12 at -O3 reports a false
// -Wrestrict overlap for `"+" + std::string&&`.
std::string with_sign(bool positive, const std::string& digits) {
  std::string text = positive ? "+" : "";
  text += digits;
  return text;
}

}  // namespace

std::string number_text(double value) {
  std::array<char, 400> buffer{};  // the longest: 309 digits of the largest double
  auto [end, error] =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
  return error == std::errc{} ? std::string(buffer.data(), end) : std::string("0");
}

std::string fixed_text(double value, int decimals) {
  std::ostringstream out;
  out << std::fixed << std::setprecision(decimals) << value;
  return out.str();
}

std::string signed_text(double value, int decimals) {
  return with_sign(value > 0, fixed_text(value, decimals));
}

std::string signed_text(std::int64_t value) { return with_sign(value > 0, std::to_string(value)); }

std::string signed_percent_text(double percent) { return signed_text(percent, 2) + "%"; }

}  // namespace zor_package
