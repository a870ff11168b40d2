// Files as every front end uses them: reading is MappedFile (zor_package/view.hpp), which maps a
// regular file and reads anything else (pipes, terminals, standard input as "-", from its current
// position); writing is OutputFile, which never leaves a partial file where a whole one was.
//
// An output to a path is written to a temporary file in the destination's directory and renamed
// over the destination only by commit(), so a write that fails half-way (a full disk, a file size
// limit) leaves the previous file as it was, and the temporary file is removed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include "zor_package/error.hpp"
#include "zor_package/export.hpp"

namespace ZOR_PACKAGE_EXPORT zor_package {

class OutputFile {
 public:
  // Starts an output to `destination`: "-" is standard output, written as it comes; any other
  // path gets a temporary file ".<name>.XXXXXX" beside it, with the permissions a new file gets
  // (0666 less the umask). Fails with the `Io` error of creating the temporary file.
  [[nodiscard]] static Result<OutputFile> create(const std::filesystem::path& destination);

  OutputFile(OutputFile&&) noexcept;
  OutputFile& operator=(OutputFile&&) noexcept;
  // Removes the temporary file of an output that was not committed.
  ~OutputFile();

  // Appends all of `bytes`. After a failure (an `Io` error) the output refuses further writes
  // and commit() fails with the same error.
  [[nodiscard]] Result<void> write(std::span<const std::uint8_t> bytes);

  // Closes the temporary file and renames it over the destination. On any failure the temporary
  // file is removed and the destination is left as it was.
  [[nodiscard]] Result<void> commit();

  [[nodiscard]] bool is_standard_output() const;

  // The temporary file being written; empty for standard output.
  [[nodiscard]] const std::filesystem::path& temporary_path() const;

  // The output's internals, opaque to callers.
  struct State;

 private:
  explicit OutputFile(std::unique_ptr<State> state);

  std::unique_ptr<State> state_;
};

// Writes `bytes` to `destination` as one committed OutputFile.
[[nodiscard]] Result<void> write_file(const std::filesystem::path& destination,
                                      std::span<const std::uint8_t> bytes);

}  // namespace zor_package
