// Dense numbers for the distinct names of a report's kernels or operations: 0 for the first name
// met, 1 for the next new one, and so on. An open-addressing table of views into the report, so
// that the names are neither copied nor allocated one by one.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory_resource>
#include <string_view>
#include <vector>

namespace zor_package {

class NameIds {
 public:
  explicit NameIds(std::pmr::memory_resource* memory)
      : slots_(kInitialSlots, memory), names_(memory) {}

  // The number of `name`, which must outlive the table.
  std::uint32_t id(std::string_view name) {
    const std::uint64_t hash = hash_of(name);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      Slot& slot = slots_[i];
      if (slot.id == kEmpty) {
        auto id = static_cast<std::uint32_t>(names_.size());
        slot = {hash, id};
        names_.push_back(name);
        if (names_.size() * 2 > slots_.size()) {
          grow();
        }
        return id;
      }
      if (slot.hash == hash && names_[slot.id] == name) {
        return slot.id;
      }
    }
  }

  // The number of `name` if it has one, else kNone. Only reads, so threads may share a table
  // that none of them adds to.
  [[nodiscard]] std::uint32_t find(std::string_view name) const {
    const std::uint64_t hash = hash_of(name);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      const Slot& slot = slots_[i];
      if (slot.id == kEmpty) {
        return kNone;
      }
      if (slot.hash == hash && names_[slot.id] == name) {
        return slot.id;
      }
    }
  }

  static constexpr std::uint32_t kNone = UINT32_MAX;

  // The names by number.
  [[nodiscard]] const std::pmr::vector<std::string_view>& names() const { return names_; }

 private:
  static constexpr std::uint32_t kEmpty = UINT32_MAX;
  static constexpr std::size_t kInitialSlots = 8;

  struct Slot {
    std::uint64_t hash = 0;
    std::uint32_t id = kEmpty;
  };

  // Eight bytes at a time, each mixed in by a multiplication: every byte counts, at a few cycles
  // for a name of the usual length.
  static std::uint64_t hash_of(std::string_view name) {
    constexpr std::uint64_t kMultiplier = 0x9e3779b97f4a7c15;
    std::uint64_t hash = name.size() * kMultiplier;
    std::size_t offset = 0;
    for (; offset + 8 <= name.size(); offset += 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, name.data() + offset, 8);
      hash = (hash ^ word) * kMultiplier;
      hash ^= hash >> 29;
    }
    if (offset < name.size()) {
      std::uint64_t word = 0;
      std::memcpy(&word, name.data() + offset, name.size() - offset);
      hash = (hash ^ word) * kMultiplier;
      hash ^= hash >> 29;
    }
    return hash ^ (hash >> 32);
  }

  void grow() {
    std::pmr::vector<Slot> larger(slots_.size() * 2, slots_.get_allocator());
    const std::size_t mask = larger.size() - 1;
    for (const Slot& slot : slots_) {
      if (slot.id == kEmpty) {
        continue;
      }
      std::size_t i = slot.hash & mask;
      while (larger[i].id != kEmpty) {
        i = (i + 1) & mask;
      }
      larger[i] = slot;
    }
    slots_.swap(larger);
  }

  std::pmr::vector<Slot> slots_;
  std::pmr::vector<std::string_view> names_;
};

}  // namespace zor_package
