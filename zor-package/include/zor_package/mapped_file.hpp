// Reading a file as every front end does: MappedFile maps a regular file and reads anything else.
// Writing is OutputFile's (zor_package/files.hpp).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include "zor_package/error.hpp"
#include "zor_package/export.hpp"

namespace ZOR_PACKAGE_EXPORT zor_package {

// The bytes of a file, mapped read-only when the file is a regular file, and read into memory
// otherwise (pipes, terminals...). Writing files is OutputFile's (zor_package/files.hpp). Mapping
// reads nothing until a byte is used; the mapping is page-aligned, so a view opens it in place.
//
// A mapped file must not shrink or change while it is mapped: as with any mapping, reading a page
// that the file no longer holds ends the process with SIGBUS. Tools that open files other
// programs may be writing should read them instead (MappedFile::read).
class MappedFile {
 public:
  // Maps `path`. "-" is standard input: mapped when it is a regular file at its start, read from
  // its current position otherwise. A missing file or any other failure of the operating system
  // is an `Io` error with its code.
  [[nodiscard]] static Result<MappedFile> open(const std::filesystem::path& path);

  // Reads `path` into memory, never mapping it.
  [[nodiscard]] static Result<MappedFile> read(const std::filesystem::path& path);

  MappedFile(MappedFile&&) noexcept;
  MappedFile& operator=(MappedFile&&) noexcept;
  ~MappedFile();

  [[nodiscard]] std::span<const std::uint8_t> bytes() const;
  [[nodiscard]] bool mapped() const;

  // The file's internals, opaque to callers.
  struct State;

 private:
  explicit MappedFile(std::unique_ptr<State> state);

  std::unique_ptr<State> state_;
};

}  // namespace zor_package
