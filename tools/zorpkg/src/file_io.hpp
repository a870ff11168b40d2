// Reading the tool's inputs and writing its outputs. The name "-" stands for standard input or
// standard output.
//
// Both go through the library's file layer (zor_package/files.hpp): an output file is written to a
// temporary file in the directory of its destination and renamed over the destination only when
// the command commits it; an output that is dropped uncommitted removes its temporary file, so a
// failed command leaves no partial file behind and the previous file as it was.
#pragma once

#include <kj/io.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "failure.hpp"
#include "zor_package/files.hpp"
#include "zor_package/view.hpp"

namespace zorpkg {

inline constexpr std::string_view kStandardStream = "-";

// The whole content of `path` read into memory, or of standard input from its position for "-".
[[nodiscard]] Outcome<zor_package::MappedFile> read_input(const std::string& path);

enum class Compression : std::uint8_t { None, Gzip };

// Gzip for a path ending in ".gz", otherwise none.
[[nodiscard]] Compression compression_for(std::string_view path);

// A kj::OutputStream, so that the library's writers stream into it: the library's buffered
// OutputFileStream, gzip-compressed on the way when asked.
class Output final : public kj::OutputStream {
 public:
  // Opens `path` for writing: standard output for "-", otherwise a temporary file beside it.
  [[nodiscard]] static Outcome<Output> open(std::string path,
                                            Compression compression = Compression::None);

  Output(Output&& other) noexcept;
  Output& operator=(Output&& other) noexcept;
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  // Removes the temporary file of an output that was never committed.
  ~Output() override;

  // Appends bytes. A failure to write is remembered and reported by commit().
  using kj::OutputStream::write;
  void write(const void* data, std::size_t size) override;

  // Writes what is buffered, closes the file and renames it over the destination.
  [[nodiscard]] Outcome<void> commit();

  [[nodiscard]] const std::string& path() const { return path_; }
  [[nodiscard]] bool is_standard_output() const { return stream_.file().is_standard_output(); }

 private:
  struct Gzip;

  Output(std::string path, zor_package::OutputFileStream stream, std::unique_ptr<Gzip> gzip);

  std::string path_;
  zor_package::OutputFileStream stream_;
  std::unique_ptr<Gzip> gzip_;  // when compressing
};

// Writes `bytes` to `path` ("-": standard output) as one committed output.
[[nodiscard]] Outcome<void> write_file(const std::string& path,
                                       std::span<const std::uint8_t> bytes);
[[nodiscard]] Outcome<void> write_file(const std::string& path, std::string_view text);

// Creates `path` and its missing parents as directories.
[[nodiscard]] Outcome<void> make_directory(const std::string& path);

// Removes a file written by an earlier committed output; errors are ignored.
void remove_file(const std::string& path);

}  // namespace zorpkg
