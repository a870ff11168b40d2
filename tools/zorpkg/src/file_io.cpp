#include "file_io.hpp"

#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <optional>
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

struct Output::State {
  zor_package::OutputFile file;
  std::optional<z_stream> gzip;  // a deflate stream with the gzip wrapper, when compressing
  std::optional<zor_package::PackageError> error;  // the first failure of a write
  bool compression_failed = false;
  std::vector<char> buffer = std::vector<char>(kBufferSize);
  std::vector<std::uint8_t> compressed;

  explicit State(zor_package::OutputFile output) : file(std::move(output)) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    if (gzip) {
      deflateEnd(&*gzip);
    }
  }

  void put(std::span<const std::uint8_t> bytes) {
    if (error || compression_failed) {
      return;
    }
    if (auto written = file.write(bytes); !written) {
      error = std::move(written.error());
    }
  }

  // Compresses `size` bytes of the buffer (with `flush` Z_FINISH at the end) and writes them.
  void deflate_out(std::size_t size, int flush) {
    z_stream& stream = *gzip;
    stream.next_in = reinterpret_cast<Bytef*>(buffer.data());
    stream.avail_in = static_cast<uInt>(size);
    for (;;) {
      stream.next_out = compressed.data();
      stream.avail_out = static_cast<uInt>(compressed.size());
      const int status = ::deflate(&stream, flush);
      if (status == Z_STREAM_ERROR) {
        compression_failed = true;
        return;
      }
      put({compressed.data(), compressed.size() - stream.avail_out});
      if (stream.avail_out != 0 && (flush != Z_FINISH || status == Z_STREAM_END)) {
        return;
      }
    }
  }
};

Output::Output(std::unique_ptr<State> state) : state_(std::move(state)) {
  cursor_ = state_->buffer.data();
  buffer_end_ = cursor_ + state_->buffer.size();
}

Output::Output(Output&& other) noexcept
    : state_(std::move(other.state_)),
      path_(std::move(other.path_)),
      cursor_(other.cursor_),
      buffer_end_(other.buffer_end_) {
  other.cursor_ = nullptr;
  other.buffer_end_ = nullptr;
}

Output& Output::operator=(Output&& other) noexcept {
  if (this != &other) {
    Output dropped(std::move(*this));
    state_ = std::move(other.state_);
    path_ = std::move(other.path_);
    cursor_ = other.cursor_;
    buffer_end_ = other.buffer_end_;
    other.cursor_ = nullptr;
    other.buffer_end_ = nullptr;
  }
  return *this;
}

// The library's output removes its temporary file when it was never committed.
Output::~Output() = default;

Outcome<Output> Output::open(std::string path, Compression compression) {
  auto file = zor_package::OutputFile::create(path);
  if (!file) {
    return fail(path, describe("cannot create", file.error()));
  }
  auto state = std::make_unique<State>(std::move(*file));
  if (compression == Compression::Gzip) {
    state->gzip.emplace();
    std::memset(&*state->gzip, 0, sizeof(z_stream));
    // Level 1 and the gzip wrapper (window bits 15 + 16), as gzip -1 writes.
    if (deflateInit2(&*state->gzip, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      state->gzip.reset();
      return fail(path, "cannot start compression");
    }
    state->compressed.resize(kBufferSize / 2);
  }
  Output output(std::move(state));
  output.path_ = std::move(path);
  return output;
}

void Output::drain() {
  State& state = *state_;
  const auto size = static_cast<std::size_t>(cursor_ - state.buffer.data());
  cursor_ = state.buffer.data();
  if (size == 0) {
    return;
  }
  if (state.gzip) {
    state.deflate_out(size, Z_NO_FLUSH);
    return;
  }
  state.put({reinterpret_cast<const std::uint8_t*>(state.buffer.data()), size});
}

void Output::write(const void* data, std::size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    if (cursor_ == buffer_end_) {
      drain();
    }
    std::size_t room = static_cast<std::size_t>(buffer_end_ - cursor_);
    std::size_t chunk = size < room ? size : room;
    std::memcpy(cursor_, bytes, chunk);
    cursor_ += chunk;
    bytes += chunk;
    size -= chunk;
  }
}

Outcome<void> Output::commit() {
  State& state = *state_;
  drain();
  if (state.gzip) {
    state.deflate_out(0, Z_FINISH);
  }
  if (state.compression_failed) {
    return fail(path_, "cannot write: compression failed");
  }
  if (state.error) {
    return fail(path_, describe("cannot write", *state.error));
  }
  if (auto committed = state.file.commit(); !committed) {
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
