// Writes a package in the layout of writers before records came first, for measuring what the
// layout changes: zor-bench-interleave IN OUT.
//
// A deep copy of the message places each object where the copy reaches it, depth first, so each
// tile's segment data follows that tile's segment records, and the records of the later tiles and
// of everything after the tiles follow that data, as those writers laid them out. The copy is one
// segment, as their messages were; readers take it for the same package.
#include <capnp/any.h>
#include <capnp/message.h>
#include <capnp/serialize.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "zor_package/view.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: zor-bench-interleave IN OUT\n");
    return 2;
  }
  auto file = zor_package::MappedFile::open(argv[1]);
  if (!file) {
    std::fprintf(stderr, "zor-bench-interleave: cannot open %s\n", argv[1]);
    return 1;
  }
  const auto bytes = file->bytes();
  const kj::ArrayPtr<const capnp::word> words(reinterpret_cast<const capnp::word*>(bytes.data()),
                                              bytes.size() / sizeof(capnp::word));
  capnp::ReaderOptions options;
  // Measuring the message walks it once and copying it walks it again.
  options.traversalLimitInWords = 2 * words.size() + 8;
  capnp::FlatArrayMessageReader reader(words, options);
  const auto root = reader.getRoot<capnp::AnyPointer>();
  capnp::MallocMessageBuilder builder(static_cast<unsigned>(root.targetSize().wordCount + 1),
                                      capnp::AllocationStrategy::FIXED_SIZE);
  builder.getRoot<capnp::AnyPointer>().set(root);
  const int fd = ::open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    std::fprintf(stderr, "zor-bench-interleave: cannot create %s\n", argv[2]);
    return 1;
  }
  capnp::writeMessageToFd(fd, builder);
  return ::close(fd) == 0 ? 0 : 1;
}
