// The description of a record: its name and its fields' names and members, in declared order.
//
// A record that has one specialises RecordFields beside its declaration, and everything that
// shows the record field by field (its text rendering, the tool's JSON and CSV, Python's columns,
// the trace's arguments) is made from it, so that a field is named in one place (with both its
// names where the tool's outputs give it another):
//
//   template <>
//   struct RecordFields<StragglerTile> {
//     static constexpr std::string_view kName = "StragglerTile";
//     static constexpr auto kFields =
//         std::tuple{field("tile", &StragglerTile::tile),
//                    field("supersteps", &StragglerTile::supersteps), ...};
//   };
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

namespace zor_package {

// One field of `Record`: its name, its member, and its key in the tool's JSON and CSV, which is
// its name unless those outputs name it with its unit ("total_cycles" for `total`).
//
// A timed field holds a time that is filled in only when its whole has one (the microseconds of a
// comparison of two reports that both carry a clock): the tool's outputs give timed fields after
// the others, and leave them out, or empty in a CSV row, when there are no times.
template <class Record, class Value>
struct Field {
  using Type = Value;

  std::string_view name;
  Value Record::*member;
  std::string_view key;
  bool timed = false;

  [[nodiscard]] constexpr const Value& of(const Record& record) const { return record.*member; }
};

template <class Record, class Value>
constexpr Field<Record, Value> field(std::string_view name, Value Record::*member) {
  return {name, member, name};
}

template <class Record, class Value>
constexpr Field<Record, Value> field(std::string_view name, Value Record::*member,
                                     std::string_view key) {
  return {name, member, key};
}

template <class Record, class Value>
constexpr Field<Record, Value> timed(Field<Record, Value> field) {
  field.timed = true;
  return field;
}

// Specialised for each described record with kName and kFields (a tuple of Field).
template <class Record>
struct RecordFields;

// Whether `Record` has a description.
template <class Record>
concept Described = requires {
  RecordFields<Record>::kName;
  RecordFields<Record>::kFields;
};

// Calls `visit(field)` for each field of `Record`, in order.
template <Described Record, class Visit>
constexpr void for_each_field(Visit&& visit) {
  std::apply([&](const auto&... fields) { (visit(fields), ...); }, RecordFields<Record>::kFields);
}

// How many fields `Record` has.
template <Described Record>
inline constexpr std::size_t kFieldCount =
    std::tuple_size_v<std::remove_cvref_t<decltype(RecordFields<Record>::kFields)>>;

// A field of a described record, or of a described record within it, reached from `Record`:
// nested records are flattened, their fields' names and keys each joined to the enclosing
// field's by '_' (a Change's `base.count` is "base_count"), and a field within a timed one is
// timed.
template <class Record, class Value, class Reach>
struct Leaf {
  using Type = Value;

  std::string name;
  std::string key;
  bool timed = false;
  Reach reach;  // const Record& -> const Value&

  [[nodiscard]] const Value& of(const Record& record) const { return reach(record); }
};

namespace fields_detail {

template <class Record, Described Inner, class Reach, class Visit>
void leaves_within(Visit& visit, const Reach& reach, const std::string& name,
                   const std::string& key, bool timed) {
  for_each_field<Inner>([&](const auto& field) {
    using Value = typename std::remove_cvref_t<decltype(field)>::Type;
    auto value = [reach, member = field.member](const Record& record) -> const Value& {
      return reach(record).*member;
    };
    std::string leaf_name = name + std::string(field.name);
    std::string leaf_key = key + std::string(field.key);
    if constexpr (Described<Value>) {
      leaves_within<Record, Value>(visit, value, leaf_name + "_", leaf_key + "_",
                                   timed || field.timed);
    } else {
      visit(Leaf<Record, Value, decltype(value)>{std::move(leaf_name), std::move(leaf_key),
                                                 timed || field.timed, value});
    }
  });
}

}  // namespace fields_detail

// Calls `visit(leaf)` for each field of `Record` that is not itself a described record, depth
// first in order.
template <Described Record, class Visit>
void for_each_leaf(Visit&& visit) {
  fields_detail::leaves_within<Record, Record>(
      visit, [](const Record& record) -> const Record& { return record; }, "", "", false);
}

}  // namespace zor_package
