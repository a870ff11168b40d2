// Reads an application package and prints the length of each tile's memory image.
//
//   tile-lengths PACKAGE
#include <fstream>
#include <iostream>
#include <iterator>

#include "zor_package/model.hpp"
#include "zor_package/version.hpp"

// Exits with status 2 on a wrong argument count and with status 1 on any failure to open, read or
// image, so a script can tell usage errors from bad packages.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: tile-lengths PACKAGE\n";
    return 2;
  }
  std::ifstream file(argv[1], std::ios::binary);
  if (!file) {
    std::cerr << "tile-lengths: cannot open " << argv[1] << '\n';
    return 1;
  }
  // With std::ios::binary and stream-buffer iterators the buffer holds exactly the file's bytes,
  // newlines included, and nothing is skipped.
  const zor_package::Bytes bytes{std::istreambuf_iterator<char>(file),
                                 std::istreambuf_iterator<char>()};
  const auto package = zor_package::Application::read(bytes);
  if (!package) {
    std::cerr << "tile-lengths: " << argv[1] << ": " << package.error() << '\n';
    return 1;
  }
  std::cout << "zor " << zor_package::kVersion << ", " << package->tiles.size() << " tiles\n";
  for (const auto& tile : package->tiles) {
    // tile_image takes the physical tile number, not the tile's position in the list; the first
    // failing tile ends the program after the earlier lines were printed.
    const auto image = package->tile_image(tile.physical_tile);
    if (!image) {
      std::cerr << "tile-lengths: tile " << tile.physical_tile << ": " << image.error() << '\n';
      return 1;
    }
    std::cout << "tile " << tile.physical_tile << ": " << image->size() << " bytes\n";
  }
  return 0;
}
