// The page cache's hold on a file, for timing commands on a file that has to be read from disk:
//   zor-bench-page-cache evict FILE...   writes back and drops the files' cached pages
//   zor-bench-page-cache resident FILE   prints how many of the file's bytes are cached
// Neither needs more rights than reading the file: dropping asks the kernel with
// posix_fadvise(POSIX_FADV_DONTNEED), which drops the clean pages that no mapping holds, and
// counting maps the file and asks mincore, which counts without reading anything.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

int fail(const char* what, const char* path) {
  std::fprintf(stderr, "zor-bench-page-cache: %s %s: %s\n", what, path, std::strerror(errno));
  return 1;
}

int evict(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return fail("cannot open", path);
  }
  // Dirty pages are not dropped: they are written back first.
  const bool ok = ::fdatasync(fd) == 0 && ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0;
  ::close(fd);
  return ok ? 0 : fail("cannot evict", path);
}

int resident(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return fail("cannot open", path);
  }
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    ::close(fd);
    return fail("cannot stat", path);
  }
  const auto size = static_cast<std::size_t>(status.st_size);
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  std::size_t cached = 0;
  if (size > 0) {
    void* mapping = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (mapping == MAP_FAILED) {
      ::close(fd);
      return fail("cannot map", path);
    }
    std::vector<unsigned char> pages((size + page - 1) / page);
    if (::mincore(mapping, size, pages.data()) != 0) {
      ::munmap(mapping, size);
      ::close(fd);
      return fail("cannot count the pages of", path);
    }
    for (unsigned char flag : pages) {
      cached += (flag & 1) != 0 ? page : 0;
    }
    ::munmap(mapping, size);
  }
  ::close(fd);
  std::printf("%zu\n", cached);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view command = argc >= 3 ? argv[1] : "";
  if (command == "evict") {
    int status = 0;
    for (int i = 2; i < argc; ++i) {
      status |= evict(argv[i]);
    }
    return status;
  }
  if (command == "resident" && argc == 3) {
    return resident(argv[2]);
  }
  std::fprintf(stderr, "usage: zor-bench-page-cache evict FILE... | resident FILE\n");
  return 2;
}
