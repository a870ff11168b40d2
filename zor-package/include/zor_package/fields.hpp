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
#include <string_view>
#include <tuple>
#include <type_traits>

namespace zor_package {

// One field of `Record`: its name, its member, and its key in the tool's JSON and CSV, which is
// its name unless those outputs name it with its unit ("total_cycles" for `total`).
template <class Record, class Value>
struct Field {
  using Type = Value;

  std::string_view name;
  Value Record::*member;
  std::string_view key;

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

}  // namespace zor_package
