// Opening any bytes as a view has the outcome of reading them: both fail with the same error, or
// both succeed and the view's records equal the package read, segment data included.
#include <cstdlib>
#include <sstream>
#include <string>

#include "zor_package/model.hpp"
#include "zor_package/view.hpp"

namespace {

std::string rendered(const zor_package::PackageError& error) {
  std::ostringstream text;
  text << error;
  return text.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using zor_package::Application;
  using zor_package::PackageView;
  const auto package = Application::read({data, size});
  const auto view = PackageView::open({data, size});
  if (package.has_value() != view.has_value()) {
    std::abort();
  }
  if (!package) {
    if (rendered(package.error()) != rendered(view.error())) {
      std::abort();
    }
    return 0;
  }
  const auto converted = view->to_application();
  if (!converted || *converted != *package || !view->validate()) {
    std::abort();
  }
  for (const auto& tile : package->tiles) {
    const auto image = package->tile_image(tile.physical_tile);
    const auto in_view = view->tile_image(tile.physical_tile);
    if (image.has_value() != in_view.has_value() || (image && *image != *in_view)) {
      std::abort();
    }
  }
  return 0;
}
