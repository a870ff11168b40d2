#include "file_io.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "zor_package/files.hpp"

namespace zorpkg {
namespace {

constexpr std::size_t kBufferSize = std::size_t{1} << 20;

// The operating system's reason after what was being done, as in "cannot open: No such file or
// directory".
std::string describe(std::string_view action, const zor_package::PackageError& error) {
  return std::string(action) + ": " + error.reason();
}

}  // namespace

Outcome<zor_package::MappedFile> read_input(const std::string& path) {
  auto file = zor_package::MappedFile::read(path);
  if (!file) {
    return fail(path, describe("cannot open", file.error()));
  }
  return std::move(*file);
}

Compression compression_for(std::string_view path) {
  return path.ends_with(".gz") ? Compression::Gzip : Compression::None;
}

// Deflate with the gzip wrapper over a buffer of the uncompressed bytes, compressed a whole
// buffer at a time into the file's stream.
struct Output::Gzip {
  z_stream stream{};
  bool failed = false;
  std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(kBufferSize);
  std::size_t used = 0;
  std::vector<std::uint8_t> compressed = std::vector<std::uint8_t>(kBufferSize / 2);

  Gzip() = default;
  Gzip(const Gzip&) = delete;
  Gzip& operator=(const Gzip&) = delete;
  ~Gzip() { deflateEnd(&stream); }

  // Level 1 and the gzip wrapper (window bits 15 + 16), as gzip -1 writes.
  bool start() {
    return deflateInit2(&stream, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  }

  void write(zor_package::OutputFileStream& output, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
      if (used == buffer.size()) {
        deflate_out(output, Z_NO_FLUSH);
      }
      const std::size_t chunk = std::min(size, buffer.size() - used);
      std::memcpy(buffer.data() + used, data, chunk);
      used += chunk;
      data += chunk;
      size -= chunk;
    }
  }

  // Compresses what is buffered (with `flush` Z_FINISH at the end) and writes it.
  void deflate_out(zor_package::OutputFileStream& output, int flush) {
    stream.next_in = buffer.data();
    stream.avail_in = static_cast<uInt>(used);
    used = 0;
    while (!failed) {
      stream.next_out = compressed.data();
      stream.avail_out = static_cast<uInt>(compressed.size());
      const int status = ::deflate(&stream, flush);
      if (status == Z_STREAM_ERROR) {
        failed = true;
        return;
      }
      output.write(compressed.data(), compressed.size() - stream.avail_out);
      if (stream.avail_out != 0 && (flush != Z_FINISH || status == Z_STREAM_END)) {
        return;
      }
    }
  }
};

Output::Output(std::string path, zor_package::OutputFileStream stream, std::unique_ptr<Gzip> gzip)
    : path_(std::move(path)), stream_(std::move(stream)), gzip_(std::move(gzip)) {}

Output::Output(Output&& other) noexcept = default;
Output& Output::operator=(Output&& other) noexcept = default;

// The library's output removes its temporary file when it was never committed.
Output::~Output() = default;

Outcome<Output> Output::open(std::string path, Compression compression) {
  auto stream = zor_package::OutputFileStream::create(path, kBufferSize);
  if (!stream) {
    return fail(path, describe("cannot create", stream.error()));
  }
  std::unique_ptr<Gzip> gzip;
  if (compression == Compression::Gzip) {
    gzip = std::make_unique<Gzip>();
    if (!gzip->start()) {
      return fail(path, "cannot start compression");
    }
  }
  return Output(std::move(path), std::move(*stream), std::move(gzip));
}

void Output::write(const void* data, std::size_t size) {
  if (gzip_) {
    gzip_->write(stream_, static_cast<const std::uint8_t*>(data), size);
  } else {
    stream_.write(data, size);
  }
}

Outcome<void> Output::commit() {
  if (gzip_) {
    gzip_->deflate_out(stream_, Z_FINISH);
    if (gzip_->failed) {
      return fail(path_, "cannot write: compression failed");
    }
  }
  if (auto committed = stream_.commit(); !committed) {
    return fail(path_, describe("cannot write", committed.error()));
  }
  return {};
}

Outcome<void> write_file(const std::string& path, std::span<const std::uint8_t> bytes) {
  auto output = Output::open(path);
  if (!output) {
    return std::unexpected(output.error());
  }
  output->write(bytes.data(), bytes.size());
  return output->commit();
}

Outcome<void> write_file(const std::string& path, std::string_view text) {
  return write_file(path,
                    std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

Outcome<void> make_directory(const std::string& path) {
  std::error_code error;
  std::filesystem::create_directories(path, error);
  if (error) {
    return fail(path, "cannot create directory: " + error.message());
  }
  return {};
}

void remove_file(const std::string& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

}  // namespace zorpkg
