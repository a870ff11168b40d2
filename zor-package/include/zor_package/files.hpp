// Files as every front end uses them: reading is MappedFile (zor_package/mapped_file.hpp), which
// maps a regular file and reads anything else (pipes, terminals, standard input as "-", from its
// current position); writing is OutputFile, which never leaves a partial file where a whole one
// was.
//
// An output to a path is written to a temporary file in the destination's directory and renamed
// over the destination only by commit(), so a write that fails half-way (a full disk, a file size
// limit) leaves the previous file as it was, and the temporary file is removed.
//
// The library's writers stream into an OutputFileStream, which gathers their many small writes
// into a buffer and writes the file in large pieces:
//   auto output = zor_package::OutputFileStream::create("run.json");
//   if (!output) { ... output.error() ... }
//   if (auto written = zor_package::write_trace(report, options, *output); !written) { ... }
//   if (auto committed = output->commit(); !committed) { ... }
#pragma once

#include <kj/io.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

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

// An OutputFile as a buffered kj::OutputStream, for the library's writers. Writes are gathered in
// a buffer of a fixed size and reach the file as whole buffers; a write that does not fit fills
// the buffer first, and what remains of it goes to the file as it is when it is no smaller than
// the buffer (standard output too is written a buffer at a time). The stream never throws: the
// first failure of a write is kept in the OutputFile, which then refuses further writes, and
// commit() reports it, so a writer runs to its end and the failure is the file's. Dropping the
// stream uncommitted removes the temporary file, as OutputFile does.
class OutputFileStream final : public kj::OutputStream {
 public:
  static constexpr std::size_t kDefaultBufferSize = std::size_t{1} << 18;

  // An OutputFile::create of `destination`, with its errors, buffered by `buffer_size` bytes
  // (at least one); fails with `Io` when memory runs out.
  [[nodiscard]] static Result<OutputFileStream> create(
      const std::filesystem::path& destination, std::size_t buffer_size = kDefaultBufferSize);

  OutputFileStream(OutputFileStream&&) noexcept;
  OutputFileStream& operator=(OutputFileStream&&) noexcept;
  ~OutputFileStream() override;

  using kj::OutputStream::write;
  void write(const void* buffer, std::size_t size) override;
  void write(std::span<const std::uint8_t> bytes) { write(bytes.data(), bytes.size()); }

  // Writes what is buffered and commits the file: fails with the first failure of any write, or
  // with that of OutputFile::commit.
  [[nodiscard]] Result<void> commit();

  [[nodiscard]] const OutputFile& file() const { return file_; }

 private:
  OutputFileStream(OutputFile file, std::size_t buffer_size);
  void drain();

  OutputFile file_;
  std::vector<std::uint8_t> buffer_;
  std::size_t used_ = 0;
};

// Writes `bytes` to `destination` as one committed OutputFile.
[[nodiscard]] Result<void> write_file(const std::filesystem::path& destination,
                                      std::span<const std::uint8_t> bytes);

}  // namespace zor_package
