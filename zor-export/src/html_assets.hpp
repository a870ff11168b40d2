// What the HTML pages carry: Chart.js (Debian's libjs-chart.js), the pages' own script and style,
// put into the library at build time by cmake/embed_files.cmake.
#pragma once

#include <string_view>

namespace zor_package::html_assets {

extern const std::string_view kChartJs;
extern const std::string_view kPageJs;
extern const std::string_view kPageCss;

}  // namespace zor_package::html_assets
