// The self-check executable of the package library.
//
//   zor-package-selfcheck            runs every check
//   zor-package-selfcheck NAME...    runs the named checks
//   zor-package-selfcheck --list     prints the registered names
//   zor-package-selfcheck --version  prints the version
#include <iostream>
#include <string_view>
#include <vector>

#include "zor_package/version.hpp"
#include "zor_selfcheck/tests.hpp"

// Handles the three single-argument options only when they are the sole argument. Every other
// argument list, the empty one included, goes to run_checks as check names, so "--list" given
// together with a name counts as an unknown check. Exit status is 0 when every selected check
// passes, 1 when any fails and 2 for an unknown name.
int main(int argc, char** argv) {
  using zor_package::tests::registry;
  // Views into argv, which stay valid for all of main.
  const std::vector<std::string_view> args(argv + 1, argv + argc);

  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    std::cout << "usage: zor-package-selfcheck [--list | --version | NAME...]\n\n"
                 "Runs the named self-checks of the zor package library, or all of them, with a\n"
                 "line per check and a last line \"N passed, M failed\".\n\n"
                 "Options:\n"
                 "  --list      print the names of the checks\n"
                 "  --version   print the version\n"
                 "  -h, --help  print this help\n\n"
                 "Exit status: 0 when every check passed, 1 when one failed, 2 for an unknown "
                 "name.\n";
    return 0;
  }
  if (args.size() == 1 && args[0] == "--version") {
    std::cout << "zor-package-selfcheck " << zor_package::kVersion << '\n';
    return 0;
  }
  if (args.size() == 1 && args[0] == "--list") {
    for (const auto& check : registry()) {
      std::cout << check.name << '\n';
    }
    return 0;
  }
  const int failed = zor_package::tests::run_checks(registry(), args, std::cout);
  // A negative result means a name was not registered and nothing ran.
  if (failed < 0) {
    return 2;
  }
  return failed == 0 ? 0 : 1;
}
