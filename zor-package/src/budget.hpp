// A bound on the memory that the records read from one message may take.
//
// The traversal limit bounds the words a reader visits, and the message layer charges every
// element of a struct list at least one word of it (zero-sized elements included). So an honest
// message of n words yields at most n + the limit's slack elements, and its records take at most
// that many times the largest record. Reading a list of bytes or of 32-bit values as a list of
// structs breaks that rule (eight or two elements per word), and so does nothing else: every list
// is charged its element count times its record size before any memory is reserved for it, against
// a budget of the largest record per word of traversal, so an amplified message fails while every
// honest one, whatever its null pointers, short data sections and list lengths, reads in full.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "zor_package/error.hpp"
#include "zor_package/model.hpp"
#include "zor_package/profile.hpp"

namespace zor_package {

// The largest record that one element of a list in either file becomes.
inline constexpr std::uint64_t kLargestRecordBytes = std::max<std::size_t>({
    sizeof(TileImage),
    sizeof(Segment),
    sizeof(Binding),
    sizeof(RegionSlice),
    sizeof(HostPage),
    sizeof(HostSlice),
    sizeof(HostCall),
    sizeof(EntryPoint),
    sizeof(DeviceConfigWrite),
    sizeof(TileProfilePlan),
    sizeof(ProfileStep),
    sizeof(ProfileMetadata),
    sizeof(DebugSymbol),
    sizeof(DebugRegion),
    sizeof(ProfileExchangeActivity),
    sizeof(TileProfile),
    sizeof(CycleSample),
});

class RecordBudget {
 public:
  // Room for the records of a message that may be traversed for `traversal_words` words.
  static RecordBudget for_traversal(std::uint64_t traversal_words) {
    std::uint64_t bytes = 0;
    if (__builtin_mul_overflow(traversal_words, kLargestRecordBytes, &bytes)) {
      return unlimited();
    }
    return RecordBudget(bytes);
  }

  static RecordBudget unlimited() {
    return RecordBudget(std::numeric_limits<std::uint64_t>::max());
  }

  // Charges `count` records of type Record without reserving anything.
  template <class Record>
  Result<void> charge(std::size_t count) {
    std::uint64_t bytes = 0;
    if (__builtin_mul_overflow(std::uint64_t{count}, sizeof(Record), &bytes) ||
        bytes > remaining_) {
      return std::unexpected(
          PackageError(CapnpError{"message holds more records than its size allows"}));
    }
    remaining_ -= bytes;
    return {};
  }

  // Charges `count` records of type T and reserves room for them in `list`.
  template <class T>
  Result<void> reserve(std::vector<T>& list, std::size_t count) {
    return reserve_as<T>(list, count);
  }

  // Charges `count` records of type Record, whose place `list` takes in a lighter form, and
  // reserves room for them: a view is charged what a read would take, so both fail alike.
  template <class Record, class T>
  Result<void> reserve_as(std::vector<T>& list, std::size_t count) {
    if (auto charged = charge<Record>(count); !charged) {
      return charged;
    }
    list.reserve(count);
    return {};
  }

 private:
  explicit RecordBudget(std::uint64_t bytes) : remaining_(bytes) {}

  std::uint64_t remaining_;
};

}  // namespace zor_package
