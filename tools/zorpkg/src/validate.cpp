// zorpkg validate: opens each package, which checks and validates it without touching segment
// data, and prints one verdict line per file on standard output.
#include <iostream>
#include <sstream>

#include "commands.hpp"
#include "loading.hpp"
#include "zor_package/view.hpp"

namespace zorpkg {

namespace {

// Registers the validate subcommand and runs it later. add_validate binds the PKG paths into a
// shared ValidateOptions, and its callback only stores a closure in run. run_validate maps each
// path, opens it as a package, and prints one verdict line per file. A file that cannot be mapped
// sets the usage status outright. A package that fails to open sets the failure status only while
// the status is still ok, so the usage status is never lowered.
struct ValidateOptions {
  std::vector<std::string> packages;
};

int run_validate(const ValidateOptions& options) {
  int status = kExitOk;
  for (const std::string& path : options.packages) {
    auto file = map_input(path);
    if (!file) {
      // Flushing first puts the verdicts already printed ahead of this error when both streams go
      // to one place.
      std::cout.flush();
      std::cerr << file.error().line() << '\n';
      status = kExitUsage;
      continue;
    }
    auto package = zor_package::PackageFile::open(std::move(*file));
    std::ostringstream line;
    line << path << ": ";
    if (package) {
      line << "ok";
    } else {
      line << "error: " << library_failure(path, package.error()).text;
      if (status == kExitOk) {
        status = kExitFailure;
      }
    }
    std::cout << line.str() << '\n';
  }
  std::cout.flush();
  return status;
}

}  // namespace

void add_validate(CLI::App& app, CommandRun& run) {
  auto options = std::make_shared<ValidateOptions>();
  CLI::App* command = app.add_subcommand("validate", "Read and validate packages");
  command->add_option("PKG", options->packages, "package files")->required();
  command->footer(wrapped(
      "\nReads each package, which checks and validates it, and prints one line a file: "
      "\"FILE: ok\" or \"FILE: error: \" followed by the error. Exit status 0 when every file is "
      "valid, 1 when any is not, 2 when a file cannot be opened.\n\n"
      "Example:\n  zorpkg validate a.zpkg b.zpkg"));
  // Nothing runs here: run_validate executes only when the caller invokes run after parsing, which
  // is why options is held by shared_ptr in both lambdas.
  command->callback(
      [options, &run] { run = [options]() -> Outcome<int> { return run_validate(*options); }; });
}

}  // namespace zorpkg
