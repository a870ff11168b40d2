// The bytes of a file: mapped read-only where the file allows it, read into memory otherwise.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "boundary.hpp"
#include "wire.hpp"
#include "zor_package/view.hpp"

namespace zor_package {

// Holds the bytes in one of two ways: a mapping with its length, or read_bytes when the file was
// read. It cannot be copied, since each copy would unmap the same mapping.
struct MappedFile::State {
  void* mapping = nullptr;  // MAP_FAILED never stays here
  std::size_t mapped_bytes = 0;
  std::vector<std::uint8_t> read_bytes;

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    if (mapping != nullptr) {
      ::munmap(mapping, mapped_bytes);
    }
  }
};

namespace {

// Wraps an errno value in the generic category as an Io error.
PackageError os_error(int error) {
  return IoError{std::error_code(error, std::generic_category())};
}

// Closes a descriptor this code opened when it goes out of scope.
class Descriptor {
 public:
  // owned is false for standard input, which this code did not open and so never closes.
  explicit Descriptor(int fd, bool owned) : fd_(fd), owned_(owned) {}
  // The source gives up ownership so the descriptor is closed once, even though the Result moves
  // it.
  Descriptor(Descriptor&& other) noexcept : fd_(other.fd_), owned_(other.owned_) {
    other.owned_ = false;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  Descriptor& operator=(Descriptor&&) = delete;
  ~Descriptor() {
    if (owned_ && fd_ >= 0) {
      ::close(fd_);
    }
  }
  [[nodiscard]] int get() const { return fd_; }

 private:
  int fd_;
  bool owned_;
};

Result<Descriptor> open_file(const std::filesystem::path& path) {
  if (path == "-") {
    return Descriptor(STDIN_FILENO, false);
  }
  // O_CLOEXEC keeps the descriptor from passing into programs this process starts.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return std::unexpected(os_error(errno));
  }
  return Descriptor(fd, true);
}

// Grows the vector by 64 KiB before each read, trims it to what arrived, and stops when read
// returns 0 at end of file. An interrupted read is retried, and on an error the bytes read so far
// stay.
Result<void> read_all(int fd, std::vector<std::uint8_t>& bytes) {
  constexpr std::size_t kChunk = std::size_t{1} << 16;
  for (;;) {
    const std::size_t used = bytes.size();
    bytes.resize(used + kChunk);
    const ssize_t got = ::read(fd, bytes.data() + used, kChunk);
    if (got < 0 && errno == EINTR) {
      bytes.resize(used);
      continue;
    }
    if (got < 0) {
      // errno is saved before resize, which may call functions that change it.
      const int error = errno;
      bytes.resize(used);
      return std::unexpected(os_error(error));
    }
    bytes.resize(used + static_cast<std::size_t>(got));
    if (got == 0) {
      return {};
    }
  }
}

Result<void> map_regular(int fd, const struct stat& status, MappedFile::State& state) {
  // mmap refuses a length of 0, so an empty file keeps no mapping and bytes() gives the empty
  // read_bytes.
  if (status.st_size == 0) {
    return {};  // nothing to map: an empty file has no bytes
  }
  const auto size = static_cast<std::size_t>(status.st_size);
  void* mapping = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (mapping == MAP_FAILED) {
    return std::unexpected(os_error(errno));
  }
  state.mapping = mapping;
  state.mapped_bytes = size;
  return {};
}

Result<std::unique_ptr<MappedFile::State>> load(const std::filesystem::path& path, bool may_map) {
  auto state = std::make_unique<MappedFile::State>();
  auto fd = open_file(path);
  if (!fd) {
    return std::unexpected(std::move(fd.error()));
  }
  struct stat status {};
  if (::fstat(fd->get(), &status) != 0) {
    return std::unexpected(os_error(errno));
  }
  // A directory is refused with EISDIR before any mapping or reading is tried.
  if (S_ISDIR(status.st_mode)) {
    return std::unexpected(os_error(EISDIR));
  }
  const bool regular = S_ISREG(status.st_mode);
  // Standard input may have been read in part already: its bytes start at its position, where a
  // mapping (from offset 0) would not.
  off_t position = 0;
  if (regular && path == "-") {
    position = ::lseek(fd->get(), 0, SEEK_CUR);
    if (position < 0) {
      return std::unexpected(os_error(errno));
    }
  }
  // Only a regular file at offset 0 is mapped, and only when may_map is set; pipes, terminals and
  // everything else are read into memory.
  if (may_map && regular && position == 0) {
    ZOR_TRY(map_regular(fd->get(), status, *state));
    return state;
  }
  if (regular && status.st_size > position) {
    // A hint only: a file of 1000 bytes read from position 200 reserves 800, and read_all still
    // reads until end of file.
    state->read_bytes.reserve(static_cast<std::size_t>(status.st_size - position));
  }
  ZOR_TRY(read_all(fd->get(), state->read_bytes));
  return state;
}

}  // namespace

Result<MappedFile> MappedFile::open(const std::filesystem::path& path) {
  std::unique_ptr<State> state;
  ZOR_TRY_ASSIGN(state, guarded([&] { return load(path, /*may_map=*/true); }));
  return MappedFile(std::move(state));
}

// Like open, but never maps: the bytes are always read into memory.
Result<MappedFile> MappedFile::read(const std::filesystem::path& path) {
  std::unique_ptr<State> state;
  ZOR_TRY_ASSIGN(state, guarded([&] { return load(path, /*may_map=*/false); }));
  return MappedFile(std::move(state));
}

MappedFile::MappedFile(std::unique_ptr<State> state) : state_(std::move(state)) {}
MappedFile::MappedFile(MappedFile&&) noexcept = default;
MappedFile& MappedFile::operator=(MappedFile&&) noexcept = default;
MappedFile::~MappedFile() = default;

// The span points into the mapping or the vector, and it lasts only as long as this MappedFile and
// its state.
std::span<const std::uint8_t> MappedFile::bytes() const {
  if (state_->mapping != nullptr) {
    return {static_cast<const std::uint8_t*>(state_->mapping), state_->mapped_bytes};
  }
  return state_->read_bytes;
}

bool MappedFile::mapped() const { return state_->mapping != nullptr; }

}  // namespace zor_package
