// Where a writer that streams its output puts the bytes: a file (Output), or anything else that
// takes bytes in order, such as a benchmark's counter.
#pragma once

#include <cstddef>

namespace zorpkg {

class ByteSink {
 public:
  virtual ~ByteSink() = default;

  // Appends `size` bytes. A sink that cannot take them remembers the failure and reports it in
  // its own way (Output: when committed).
  virtual void write(const void* data, std::size_t size) = 0;

 protected:
  ByteSink() = default;
  ByteSink(const ByteSink&) = default;
  ByteSink(ByteSink&&) = default;
  ByteSink& operator=(const ByteSink&) = default;
  ByteSink& operator=(ByteSink&&) = default;
};

}  // namespace zorpkg
