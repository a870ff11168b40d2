// A package model seen through a view of the bytes it writes, for operations made for views: the
// model is validated as it is written, so one that is not valid fails with its first broken rule.
#pragma once

#include <cstdint>
#include <expected>
#include <utility>
#include <vector>

#include "zor_package/model.hpp"
#include "zor_package/view.hpp"

namespace zor_package {

// `use(view)` of a view of `package`'s bytes, which live until `use` returns; its Result, or the
// error of writing or opening.
template <class Use>
auto through_written_view(const Application& package, Use&& use)
    -> decltype(use(std::declval<const PackageView&>())) {
  std::vector<std::uint8_t> bytes;
  if (auto written = package.write(bytes); !written) {
    return std::unexpected(std::move(written.error()));
  }
  auto view = PackageView::open(bytes);
  if (!view) {
    return std::unexpected(std::move(view.error()));
  }
  return std::forward<Use>(use)(*view);
}

}  // namespace zor_package
