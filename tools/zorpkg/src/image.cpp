// zorpkg image: writes the memory image of one tile, or of every tile, and tells where it loads.
// Images are rebuilt into one buffer of the tool's, reused from tile to tile, from segment data
// read where it lies in the package file.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "commands.hpp"
#include "file_io.hpp"
#include "loading.hpp"
#include "zor_package/analysis.hpp"
#include "zor_package/view.hpp"

namespace zorpkg {

using namespace zor_package;

namespace {

struct ImageOptions {
  std::string package;
  std::uint32_t tile = 0;  // the tile whose image goes into the file `output`
  bool all = false;        // instead, every tile's image into the directory `output`
  std::string output;
};

std::string describe(std::uint32_t physical_tile, std::uint32_t base, std::size_t size) {
  std::ostringstream out;
  out << "tile " << physical_tile << ": load base 0x" << std::hex << base << std::dec << ", "
      << size << (size == 1 ? " byte" : " bytes");
  return out.str();
}

// Image files are named by zero-padded tile number, so that name order is tile order.
std::string image_name(std::uint32_t physical_tile, std::size_t width) {
  return "tile-" + tile_number_text(physical_tile, width) + ".bin";
}

// The image of one tile, rebuilt into `buffer`, which grows to hold it.
Outcome<std::span<const std::uint8_t>> rebuild(const PackageView& package, std::uint32_t tile,
                                               const std::string& path,
                                               std::vector<std::uint8_t>& buffer,
                                               TileImageExtent& extent) {
  auto found = package.tile_image_extent(tile);
  if (!found) {
    return std::unexpected(library_failure(path, found.error()));
  }
  if (buffer.size() < found->size) {
    buffer.resize(found->size);
  }
  auto written = package.write_tile_image(tile, buffer);
  if (!written) {
    return std::unexpected(library_failure(path, written.error()));
  }
  extent = *written;
  return std::span<const std::uint8_t>(buffer).first(written->size);
}

Outcome<void> write_one(const PackageView& package, const ImageOptions& options) {
  std::vector<std::uint8_t> buffer;
  TileImageExtent extent;
  auto image = rebuild(package, options.tile, options.package, buffer, extent);
  if (!image) {
    return std::unexpected(image.error());
  }
  if (auto written = write_file(options.output, *image); !written) {
    return written;
  }
  // The image itself may be on standard output; the description then goes to standard error.
  std::ostream& out = options.output == kStandardStream ? std::cerr : std::cout;
  out << describe(options.tile, extent.load_base, extent.size) << " -> " << options.output << '\n';
  return {};
}

Outcome<void> write_all(const PackageView& package, const ImageOptions& options) {
  if (options.output == kStandardStream) {
    return fail("-", "--all writes a file per tile and needs a directory, not standard output",
                kExitUsage);
  }
  if (auto made = make_directory(options.output); !made) {
    return made;
  }
  std::size_t width = tile_name_width_of(package.tiles(), &TileView::physical_tile);
  std::vector<std::string> written;
  std::string lines;
  auto undo = [&] {
    for (const std::string& path : written) {
      remove_file(path);
    }
  };
  std::vector<std::uint8_t> buffer;
  for (const TileView& tile : package.tiles()) {
    if (tile.segments.empty()) {
      lines += "tile " + std::to_string(tile.physical_tile) + ": no loadable segments, skipped\n";
      continue;
    }
    TileImageExtent extent;
    auto image = rebuild(package, tile.physical_tile, options.package, buffer, extent);
    if (!image) {
      undo();
      return std::unexpected(image.error());
    }
    std::string path =
        (std::filesystem::path(options.output) / image_name(tile.physical_tile, width)).string();
    if (auto done = write_file(path, *image); !done) {
      undo();
      return done;
    }
    written.push_back(path);
    lines += describe(tile.physical_tile, extent.load_base, extent.size) + " -> " + path + "\n";
  }
  std::cout << lines;
  return {};
}

Outcome<void> run_image(const ImageOptions& options) {
  auto package = open_package(options.package);
  if (!package) {
    return std::unexpected(package.error());
  }
  return options.all ? write_all(package->view, options) : write_one(package->view, options);
}

}  // namespace

void add_image(CLI::App& app, CommandRun& run) {
  auto options = std::make_shared<ImageOptions>();
  CLI::App* command =
      app.add_subcommand("image", "Write the memory image of a tile, or of every tile");
  command->add_option("PKG", options->package, "package file")->required();
  CLI::Option* tile = command->add_option("--tile", options->tile, "the tile to write");
  CLI::Option* all =
      command->add_flag("--all", options->all, "write every tile's image into the directory -o");
  tile->excludes(all);
  command
      ->add_option("-o,--output", options->output,
                   "image file, or with --all a directory of tile-NNNN.bin files")
      ->required();
  command->footer(wrapped(
      "\nAn image runs from the tile's lowest segment address to its highest segment end, zero "
      "where no segment data lies; its load base and length are printed.\n\n"
      "Examples:\n  zorpkg image sample.zpkg --tile 0 -o tile0.bin\n"
      "  zorpkg image sample.zpkg --all -o images"));
  command->callback([options, tile, &run] {
    if (tile->count() == 0 && !options->all) {
      throw CLI::RequiredError("--tile or --all");
    }
    run = [options] { return finished(run_image(*options)); };
  });
}

}  // namespace zorpkg
