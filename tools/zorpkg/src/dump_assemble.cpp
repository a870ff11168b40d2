// zorpkg dump and zorpkg assemble: a package to its JSON form and back.
#include <memory>
#include <string>
#include <vector>

#include "commands.hpp"
#include "file_io.hpp"
#include "loading.hpp"
#include "zor_package/package_json.hpp"

namespace zorpkg {

namespace {

struct DumpOptions {
  std::string package;
  bool no_data = false;
  std::string output = "-";
};

struct AssembleOptions {
  std::string json;
  std::string output;
};

Outcome<void> run_dump(const DumpOptions& options) {
  auto package = open_package(options.package);
  if (!package) {
    return std::unexpected(package.error());
  }
  auto text =
      zor_package::package_json(package->view, options.no_data ? zor_package::SegmentData::Size
                                                               : zor_package::SegmentData::Base64);
  if (!text) {
    return std::unexpected(library_failure(options.package, text.error()));
  }
  return write_file(options.output, *text);
}

Outcome<void> run_assemble(const AssembleOptions& options) {
  auto input = read_input(options.json);
  if (!input) {
    return std::unexpected(input.error());
  }
  const auto bytes = input->bytes();
  auto package =
      zor_package::package_from_json({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
  if (!package) {
    // A mistake in the document is named by its path alone, as the document's own.
    if (package.error().kind() == zor_package::ErrorKind::Argument) {
      return fail(options.json, package.error().reason());
    }
    return std::unexpected(library_failure(options.json, package.error()));
  }
  std::vector<std::uint8_t> written;
  if (auto result = package->write(written); !result) {
    return std::unexpected(library_failure(options.json, result.error()));
  }
  return write_file(options.output, written);
}

}  // namespace

void add_dump(CLI::App& app, CommandRun& run) {
  auto options = std::make_shared<DumpOptions>();
  CLI::App* command = app.add_subcommand("dump", "Write a whole package as JSON");
  command->add_option("PKG", options->package, "package file")->required();
  command->add_flag("--no-data", options->no_data,
                    "leave out segment data (each segment then shows its data_size)");
  add_output_option(*command, options->output);
  command->footer(wrapped(
      "\nEvery field under its model name, numbers as exact integers, segment data as base64; "
      "\"zorpkg assemble\" turns it back into the same file.\n\n"
      "Example:\n  zorpkg dump sample.zpkg -o sample.json"));
  command->callback([options, &run] { run = [options] { return finished(run_dump(*options)); }; });
}

void add_assemble(CLI::App& app, CommandRun& run) {
  auto options = std::make_shared<AssembleOptions>();
  CLI::App* command =
      app.add_subcommand("assemble", "Build a package from the JSON of \"zorpkg dump\"");
  command->add_option("JSON", options->json, "dump JSON file")->required();
  command->add_option("-o,--output", options->output, "package file to write")->required();
  command->footer(wrapped(
      "\nWrites the package with the library's writer, which validates it. An error names its "
      "place in the JSON, for example tiles[3].segments[0].address, and nothing is written.\n\n"
      "Example:\n  zorpkg assemble sample.json -o sample.zpkg"));
  command->callback(
      [options, &run] { run = [options] { return finished(run_assemble(*options)); }; });
}

}  // namespace zorpkg
