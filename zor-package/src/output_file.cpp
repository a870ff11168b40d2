// Writing a file whole: to a temporary file beside the destination, renamed over it on commit.
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <string_view>
#include <system_error>

#include "boundary.hpp"
#include "wire.hpp"
#include "zor_package/files.hpp"

namespace zor_package {

struct OutputFile::State {
  int fd = -1;
  std::filesystem::path destination;
  std::filesystem::path temporary;  // empty for standard output
  std::error_code error;            // the first failure of a write
  bool committed = false;

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    if (committed || temporary.empty()) {
      return;
    }
    ::close(fd);
    ::unlink(temporary.c_str());
  }
};

namespace {

std::error_code errno_code(int error) { return {error, std::generic_category()}; }

PackageError io_error(std::error_code code) { return IoError{code}; }

// Tries for a name no file has before giving up, as mkstemp does.
constexpr int kNameAttempts = 100;

// Six letters or digits for a temporary name: random where the system gives randomness, and
// different from the previous call's in any case.
std::string name_suffix() {
  static constexpr std::string_view kLetters =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  static std::atomic<std::uint64_t> calls{0};
  std::uint64_t bits = 0;
  if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != sizeof bits) {
    bits = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  }
  bits ^= calls.fetch_add(1, std::memory_order_relaxed) * 0x9e3779b97f4a7c15ULL;
  std::string suffix(6, 'X');
  for (char& letter : suffix) {
    letter = kLetters[bits % kLetters.size()];
    bits /= kLetters.size();
  }
  return suffix;
}

// A new file ".<name>.XXXXXX" in the destination's directory, created with mode 0666 so that the
// kernel applies the umask as it does to any new file (the umask itself is never touched: another
// thread may be creating files meanwhile). Returns its descriptor, or -1 with errno set.
int create_temporary(const std::filesystem::path& destination, std::string& path) {
  const std::filesystem::path directory = destination.parent_path();
  // Appended to, not prepended: GCC 12 at -O3 reports a false -Wrestrict overlap for
  // `"." + std::string&&`.
  std::string name = ".";
  name += destination.filename().string();
  name += '.';
  const std::string prefix =
      ((directory.empty() ? std::filesystem::path(".") : directory) / name).string();
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    path = prefix + name_suffix();
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) {
      return fd;
    }
  }
  return -1;  // errno is EEXIST
}

// Writes all of `bytes` to `fd`, retrying short and interrupted writes.
std::error_code write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return errno_code(errno);
    }
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return {};
}

Result<std::unique_ptr<OutputFile::State>> start(const std::filesystem::path& destination) {
  auto state = std::make_unique<OutputFile::State>();
  state->destination = destination;
  if (destination == "-") {
    state->fd = STDOUT_FILENO;
    return state;
  }
  std::string path;
  const int fd = create_temporary(destination, path);
  if (fd < 0) {
    return std::unexpected(io_error(errno_code(errno)));
  }
  state->fd = fd;
  state->temporary = std::move(path);
  return state;
}

}  // namespace

Result<OutputFile> OutputFile::create(const std::filesystem::path& destination) {
  std::unique_ptr<State> state;
  ZOR_TRY_ASSIGN(state, guarded([&] { return start(destination); }));
  return OutputFile(std::move(state));
}

OutputFile::OutputFile(std::unique_ptr<State> state) : state_(std::move(state)) {}
OutputFile::OutputFile(OutputFile&&) noexcept = default;
OutputFile& OutputFile::operator=(OutputFile&&) noexcept = default;
OutputFile::~OutputFile() = default;

Result<void> OutputFile::write(std::span<const std::uint8_t> bytes) {
  State& state = *state_;
  if (!state.error && !state.committed) {
    state.error = write_all(state.fd, bytes);
  }
  if (state.error) {
    return std::unexpected(io_error(state.error));
  }
  return {};
}

Result<void> OutputFile::commit() {
  State& state = *state_;
  if (state.committed) {
    return std::unexpected(io_error(errno_code(EBADF)));
  }
  state.committed = true;
  if (state.temporary.empty()) {
    return state.error ? Result<void>(std::unexpected(io_error(state.error))) : Result<void>();
  }
  if (::close(state.fd) != 0 && !state.error) {
    state.error = errno_code(errno);
  }
  state.fd = -1;
  if (!state.error && ::rename(state.temporary.c_str(), state.destination.c_str()) != 0) {
    state.error = errno_code(errno);
  }
  if (state.error) {
    ::unlink(state.temporary.c_str());
    return std::unexpected(io_error(state.error));
  }
  return {};
}

bool OutputFile::is_standard_output() const { return state_->temporary.empty(); }

const std::filesystem::path& OutputFile::temporary_path() const { return state_->temporary; }

Result<OutputFileStream> OutputFileStream::create(const std::filesystem::path& destination,
                                                  std::size_t buffer_size) {
  auto file = OutputFile::create(destination);
  if (!file) {
    return std::unexpected(std::move(file.error()));
  }
  return guarded([&]() -> Result<OutputFileStream> {
    return OutputFileStream(std::move(*file), buffer_size);
  });
}

OutputFileStream::OutputFileStream(OutputFile file, std::size_t buffer_size)
    : file_(std::move(file)), buffer_(std::max<std::size_t>(buffer_size, 1)) {}

OutputFileStream::OutputFileStream(OutputFileStream&&) noexcept = default;
OutputFileStream& OutputFileStream::operator=(OutputFileStream&&) noexcept = default;
OutputFileStream::~OutputFileStream() = default;

// A failure is kept by the OutputFile, which refuses every later write and reports it on commit.
void OutputFileStream::drain() {
  static_cast<void>(file_.write(std::span(buffer_).first(used_)));
  used_ = 0;
}

void OutputFileStream::write(const void* buffer, std::size_t size) {
  std::span bytes(static_cast<const std::uint8_t*>(buffer), size);
  if (bytes.size() > buffer_.size() - used_) {
    if (used_ != 0) {
      // Fills the buffer and writes it whole.
      const std::size_t room = buffer_.size() - used_;
      std::ranges::copy(bytes.first(room), buffer_.begin() + static_cast<std::ptrdiff_t>(used_));
      used_ = buffer_.size();
      bytes = bytes.subspan(room);
      drain();
    }
    if (bytes.size() >= buffer_.size()) {
      // No smaller than the buffer: written as it is, without a copy.
      static_cast<void>(file_.write(bytes));
      return;
    }
  }
  std::ranges::copy(bytes, buffer_.begin() + static_cast<std::ptrdiff_t>(used_));
  used_ += bytes.size();
}

Result<void> OutputFileStream::commit() {
  drain();
  return file_.commit();
}

Result<void> write_file(const std::filesystem::path& destination,
                        std::span<const std::uint8_t> bytes) {
  auto output = OutputFile::create(destination);
  if (!output) {
    return std::unexpected(std::move(output.error()));
  }
  ZOR_TRY(output->write(bytes));
  return output->commit();
}

}  // namespace zor_package
