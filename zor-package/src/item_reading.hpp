// Reading the items of a message's lists (a report's tiles; a package's tiles, bindings and
// plans) on the library's threads, with exactly the outcome of a reading in order.
//
// A reading in order succeeds when every check passes and its charges stay within the one
// traversal limit and the one record budget; what those two counts add up to does not depend on
// the order of the reads. So each item is read through a reader of its own, whose limit is the
// item's size as the message layer measures it (totalSize()) plus what reaching the item from the
// root costs, and everything else through a reader whose limit is what the items leave of the
// whole. If every part succeeds, a reading in order would have charged at most the sum of those
// parts, the whole limit, and so would have succeeded with the same records. If any part fails,
// the caller reads in order and reports that reading's error: results and errors are those of one
// thread, whatever the number of threads. Words that several items share count in the size of
// each, as a reading in order charges them each time they are reached; an item that reads a
// pointer twice exceeds its own limit and so sends the reading to the order as well.
//
// Measuring is bounded too: each item is measured through a reader whose limit is what the items
// measured so far leave of the whole, so a hostile message costs at most a limit per thread.
#pragma once

#include <capnp/any.h>
#include <capnp/message.h>
#include <capnp/serialize.h>
#include <kj/exception.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "budget.hpp"
#include "message.hpp"
#include "parallel.hpp"
#include "zor_package/export.hpp"

namespace zor_package::items {

// Messages smaller than this are read in order: their reading takes less than starting threads.
inline constexpr std::uint64_t kParallelFloorWords = 64 * 1024;

// How many readings in parallel have given way to the reading in order in this process; the tests
// show with it that honest files never do.
[[nodiscard]] ZOR_PACKAGE_EXPORT std::uint64_t fallbacks();
ZOR_PACKAGE_EXPORT void count_fallback();

class ParallelReading {
 public:
  explicit ParallelReading(const message::Parsed& parsed)
      : words_(parsed.words()), limit_(parsed.traversal_limit()) {}

  // Whether a message is worth reading in parallel at all: enough threads and, while the floors
  // are in force, enough words.
  [[nodiscard]] static bool worth_it(const message::Parsed& parsed) {
    return parallel::threads_for(2) > 1 &&
           (!parallel::floors_in_force() || parsed.words().size() >= kParallelFloorWords);
  }

  // Measures each item of the list that list_of(root) gives; false when the list is not one of
  // structs, an item cannot be measured, or the items measured so far exceed the whole limit.
  // Lists are numbered in the order they are measured.
  template <class Root, class ListOf>
  bool measure(ListOf list_of) {
    Items items;
    if (!measure_reach<Root>(list_of, items)) {
      return false;
    }
    std::atomic<std::uint64_t> total{measured_};
    std::atomic<bool> failed{false};
    parallel::for_each(items.words.size(), [&](std::size_t index) {
      const std::uint64_t before = total.load(std::memory_order_relaxed);
      if (failed.load(std::memory_order_relaxed) || before > limit_) {
        failed.store(true, std::memory_order_relaxed);
        return;
      }
      try {
        capnp::FlatArrayMessageReader reader(words_, options(limit_ - before + items.reach));
        const auto item = list_of(reader.getRoot<Root>())[static_cast<unsigned>(index)];
        const std::uint64_t size = item.totalSize().wordCount - inline_words(item);
        items.words[index] = size;
        total.fetch_add(size, std::memory_order_relaxed);
      } catch (const kj::Exception&) {
        failed.store(true, std::memory_order_relaxed);
      }
    });
    measured_ = total.load();
    if (failed.load() || measured_ > limit_) {
      return false;
    }
    lists_.push_back(std::move(items));
    return true;
  }

  // read(root, budget), a Result<void>, for all that is not an item, through a reader whose limit
  // is what the items leave of the whole, with a budget in proportion.
  template <class Root, class Read>
  bool read_rest(Read read) {
    const std::uint64_t rest = limit_ - measured_;
    return static_cast<bool>(guarded([&]() -> Result<void> {
      capnp::FlatArrayMessageReader reader(words_, options(rest));
      RecordBudget budget = RecordBudget::for_traversal(rest);
      return read(reader.getRoot<Root>(), budget);
    }));
  }

  // read(list, index, budget), a Result<void>, for each item of the list numbered `list`, on the
  // library's threads, each through a reader of its own whose limit is the item's size and the
  // cost of reaching it, with a budget in proportion to the item's size.
  template <class Root, class ListOf, class Read>
  bool read_items(std::size_t list, ListOf list_of, Read read) {
    const Items& items = lists_[list];
    const auto result = parallel::first_error(items.words.size(), [&](std::size_t index) {
      capnp::FlatArrayMessageReader reader(words_, options(items.words[index] + items.reach));
      RecordBudget budget = RecordBudget::for_traversal(items.words[index]);
      return read(list_of(reader.getRoot<Root>()), index, budget);
    });
    return result.has_value();
  }

 private:
  struct Items {
    std::vector<std::uint64_t> words;  // of each item, beyond its place in the list
    std::uint64_t reach = 0;           // what reaching an item from the root costs a reader
  };

  static capnp::ReaderOptions options(std::uint64_t limit) {
    capnp::ReaderOptions options = message::reader_options(0, 0);
    options.traversalLimitInWords = limit;
    return options;
  }

  // The words a struct's reader holds in place: its data and its pointers.
  static std::uint64_t inline_words(capnp::AnyStruct::Reader item) {
    constexpr std::uint64_t kWordBytes = sizeof(capnp::word);
    return (item.getDataSection().size() + kWordBytes - 1) / kWordBytes +
           item.getPointerSection().size();
  }

  // What a reader is charged to reach an item: the root pointer (charged twice), the root's
  // struct, and the list with its tag. The sum is checked against the message layer itself: a
  // reader allowed one word less must fail to reach the list, so that an item's limit never
  // allows more than the item. Only lists of structs are read this way. Gives `items` room for
  // the items' sizes.
  template <class Root, class ListOf>
  bool measure_reach(ListOf list_of, Items& items) {
    try {
      capnp::FlatArrayMessageReader reader(words_, options(limit_));
      const auto root = reader.getRoot<Root>();
      const auto list = list_of(root);
      if (list.size() == 0) {
        return true;  // nothing to read in parallel; the rest reads the list
      }
      if (capnp::AnyList::Reader(list).getElementSize() != capnp::ElementSize::INLINE_COMPOSITE) {
        return false;
      }
      items.words.resize(list.size());
      items.reach = 2 + inline_words(root) + list.size() * inline_words(list[0]) + 1;
    } catch (const kj::Exception&) {
      return false;
    }
    try {
      capnp::FlatArrayMessageReader short_reader(words_, options(items.reach - 1));
      static_cast<void>(list_of(short_reader.getRoot<Root>()));
    } catch (const kj::Exception&) {
      return true;
    }
    return false;
  }

  kj::ArrayPtr<const capnp::word> words_;
  std::uint64_t limit_;
  std::uint64_t measured_ = 0;
  std::vector<Items> lists_;
};

}  // namespace zor_package::items
