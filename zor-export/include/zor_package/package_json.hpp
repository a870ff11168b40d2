// The JSON form of a package: a package written out as a document people read, diff and edit,
// and such a document assembled back into a package.
//
// The document is an object with "version" (kPackageJsonVersion) followed by every field of
// Application under its model name, in declared order: records are objects, lists are arrays in
// order, numbers are JSON integers (exact for all 64 bits), the target is "zor21", step and
// activity kinds are their model names ("Compute", "PartnerBusy") and segment data is base64.
// The text is indented by two spaces and ends with a newline; the same package always gives the
// same bytes.
//
// Reading is strict: every field must be present with its type and range, and no other field may
// appear, so that the first mistake is reported with its path, as in
// "tiles[3].segments[0].address: 4294967296 is out of range (0 to 4294967295)". The assembled
// package is what the document says; it is validated when it is written.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "zor_package/error.hpp"
#include "zor_package/export.hpp"
#include "zor_package/model.hpp"
#include "zor_package/view.hpp"

namespace ZOR_PACKAGE_EXPORT zor_package {

inline constexpr std::uint64_t kPackageJsonVersion = 1;

// What a segment's "data" holds.
enum class SegmentData : std::uint8_t {
  Base64,  // its bytes, base64-encoded from where they lie in the view
  Size,    // "data_size", the byte count, in its place: a description that cannot be assembled
};

// The package's JSON text. Fails only when a profiling plan cannot be read (memory runs out).
[[nodiscard]] Result<std::string> package_json(const PackageView& package,
                                               SegmentData data = SegmentData::Base64);

// The JSON text of a package model: the text of the package it writes, so that a model that is
// not valid fails with its first broken rule.
[[nodiscard]] Result<std::string> package_json(const Application& package,
                                               SegmentData data = SegmentData::Base64);

// The package that a JSON text describes. A text that is not JSON fails with the Argument error
// "not JSON: " and the parser's description; a document that breaks a rule above with the path of
// its first mistake, a colon and what is wrong.
[[nodiscard]] Result<Application> package_from_json(std::string_view text);

}  // namespace zor_package
