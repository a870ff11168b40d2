/*
 * Converts a compiled package to and from a JSON dump. On the writing side, package_document walks
 * a PackageView (tiles, bindings, host exchange, entry points, config writes, profile plans, debug
 * info) into an ordered_json whose key names must match those the reader asks for, and
 * package_json prints it. On the reading side, package_from_json parses the text and
 * application_of rebuilds an Application through nested ObjectReaders, which all share one
 * Decoder. After the Decoder's first failure, every read returns a default, and every reader's
 * finish() rejects members that no read asked for. Segment bytes are written either as base64 or
 * only as a size, and only base64 dumps can be read back.
 */
#include "zor_package/package_json.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base64.hpp"
#include "boundary.hpp"
#include "written_view.hpp"
#include "zor_package/names.hpp"

namespace zor_package {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// --- Writing ---------------------------------------------------------------------------------

template <class Items, class F>
ordered_json array_of(const Items& items, F convert) {
  // Starting from an explicit array makes an empty input dump as [] rather than null, which list()
  // on the reading side would reject as "expected an array, found null".
  ordered_json array = ordered_json::array();
  for (const auto& item : items) {
    array.push_back(convert(item));
  }
  return array;
}

// Each value becomes a JSON unsigned number, which decode_unsigned<std::uint32_t> reads back
// without loss.
ordered_json numbers(const std::vector<std::uint32_t>& values) {
  return array_of(values, [](std::uint32_t value) { return ordered_json(value); });
}

// With SegmentData::Base64 the bytes travel as "data". Otherwise only "data_size" is written, and
// ObjectReader::base64 then reports the dump as made without segment data, so such dumps cannot be
// loaded.
ordered_json segment_json(const SegmentView& segment, SegmentData data) {
  ordered_json out;
  out["address"] = segment.address;
  out["memory_size"] = segment.memory_size;
  if (data == SegmentData::Base64) {
    out["data"] = base64_encode(segment.data);
  } else {
    out["data_size"] = segment.data.size();
  }
  out["flags"] = segment.flags;
  return out;
}

// The segment mode chosen by the caller is passed unchanged to every segment of the tile.
ordered_json tile_json(const TileView& tile, SegmentData data) {
  ordered_json out;
  out["physical_tile"] = tile.physical_tile;
  out["entry_point"] = tile.entry_point;
  out["command_address"] = tile.command_address;
  out["diagnostic_address"] = tile.diagnostic_address;
  out["segments"] = array_of(
      tile.segments, [&](const SegmentView& segment) { return segment_json(segment, data); });
  return out;
}

// Field names here must match decode_binding, whose finish() fails on any extra key and whose
// reads fail on any missing one.
ordered_json binding_json(const Binding& binding) {
  ordered_json out;
  out["name"] = binding.name;
  out["dtype"] = binding.dtype;
  out["shape"] = numbers(binding.shape);
  out["slices"] = array_of(binding.slices, [](const RegionSlice& slice) {
    ordered_json item;
    item["tile"] = slice.tile;
    item["tile_address"] = slice.tile_address;
    item["file_offset"] = slice.file_offset;
    item["size"] = slice.size;
    return item;
  });
  return out;
}

// Written as an array element for both the inputs and outputs of a host call; decode_host_slice is
// the inverse.
ordered_json host_slice_json(const HostSlice& slice) {
  ordered_json out;
  out["page"] = slice.page;
  out["page_offset"] = slice.page_offset;
  out["file_offset"] = slice.file_offset;
  out["size"] = slice.size;
  return out;
}

// Key names and nesting mirror decode_host_exchange and decode_host_call one for one.
ordered_json host_exchange_json(const HostExchange& exchange) {
  ordered_json out;
  out["startup_mark"] = exchange.startup_mark;
  out["command_page"] = exchange.command_page;
  out["command_offset"] = exchange.command_offset;
  out["pages"] = array_of(exchange.pages, [](const HostPage& page) {
    ordered_json item;
    item["index"] = page.index;
    item["size"] = page.size;
    return item;
  });
  out["attach_order"] = numbers(exchange.attach_order);
  out["calls"] = array_of(exchange.calls, [](const HostCall& call) {
    ordered_json item;
    item["name"] = call.name;
    item["command"] = call.command;
    item["phases"] = call.phases;
    item["inputs"] = array_of(call.inputs, host_slice_json);
    item["outputs"] = array_of(call.outputs, host_slice_json);
    item["invocations"] = call.invocations;
    item["input_batch_ends"] = numbers(call.input_batch_ends);
    item["output_batch_ends"] = numbers(call.output_batch_ends);
    return item;
  });
  return out;
}

// The kind is written by name, and decode_step accepts only names found in kStepKindNames, so the
// two must agree for a dump to load again. The same holds for activity kinds and
// kExchangeActivityKindNames.
ordered_json step_json(const ProfileStep& step) {
  ordered_json out;
  out["local_index"] = step.local_index;
  out["phase"] = step.phase;
  out["epoch"] = step.epoch;
  out["operation"] = step.operation;
  out["kind"] = name_of(step.kind);
  out["kernel"] = step.kernel;
  out["metadata"] = array_of(step.metadata, [](const ProfileMetadata& entry) {
    ordered_json item;
    item["name"] = entry.name;
    item["value"] = entry.value;
    return item;
  });
  out["exchange_activities"] =
      array_of(step.exchange_activities, [](const ProfileExchangeActivity& activity) {
        ordered_json item;
        item["fanout"] = activity.fanout;
        item["paired"] = activity.paired;
        item["kind"] = name_of(activity.kind);
        item["start_cycle"] = activity.start_cycle;
        item["end_cycle"] = activity.end_cycle;
        return item;
      });
  out["exchange_event_cycles"] = step.exchange_event_cycles;
  return out;
}

// --- Reading ---------------------------------------------------------------------------------

std::string describe(const json& value) {
  // Floating-point values carry their printed value, so 2.5 reads as "the number 2.5". Integers of
  // either sign fall to the default case.
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::object:
      return "an object";
    case json::value_t::array:
      return "an array";
    case json::value_t::string:
      return "a string";
    case json::value_t::boolean:
      return "a boolean";
    case json::value_t::number_float:
      return "the number " + value.dump();
    default:
      return "a number";
  }
}

// Remembers the first failure; every later read returns a default value and changes nothing, so
// that the conversion can read straight through and report where it first went wrong.
class Decoder {
 public:
  // Only the first message is kept; later calls are ignored. An empty path, the root object
  // itself, is shown as "(document)", e.g. "(document): expected an object, found an array".
  void fail(const std::string& path, const std::string& message) {
    if (!error_) {
      error_ = PackageError::argument((path.empty() ? "(document)" : path) + ": " + message);
    }
  }
  [[nodiscard]] bool failed() const { return error_.has_value(); }
  // Only valid after failed() is true, since it dereferences the optional.
  [[nodiscard]] const PackageError& error() const { return *error_; }

 private:
  std::optional<PackageError> error_;
};

// At the root the key stands alone ("version"); below it keys are joined with dots
// ("host_exchange.pages").
std::string member_path(const std::string& path, std::string_view key) {
  return path.empty() ? std::string(key) : path + "." + std::string(key);
}

// Appends the index, so "tiles" and 0 give "tiles[0]"; with member_path this builds paths such as
// "tiles[0].segments[1].data".
std::string element_path(const std::string& path, std::size_t index) {
  return path + "[" + std::to_string(index) + "]";
}

// Range-checks any JSON number against T. For T = std::uint16_t, 70000 gives "70000 is out of
// range (0 to 65535)", -1 gives "-1 is out of range (0 to 65535)", and 2.5 gives "expected an
// unsigned integer, found the number 2.5".
template <class T>
T decode_unsigned(Decoder& decoder, const json& value, const std::string& path) {
  // T's maximum is widened to 64 bits so it can be compared with the parsed std::uint64_t.
  constexpr std::uint64_t kMax = std::numeric_limits<T>::max();
  const std::string range = " is out of range (0 to " + std::to_string(kMax) + ")";
  if (decoder.failed()) {
    return 0;
  }
  if (value.is_number_unsigned()) {
    auto number = value.get<std::uint64_t>();
    if (number > kMax) {
      decoder.fail(path, std::to_string(number) + range);
      return 0;
    }
    return static_cast<T>(number);
  }
  // The unsigned check comes first and nlohmann stores non-negative integers as unsigned, so only
  // negative integers reach this branch.
  if (value.is_number_integer()) {
    decoder.fail(path, std::to_string(value.get<std::int64_t>()) + range);
    return 0;
  }
  if (value.is_number_float()) {
    double number = value.get<double>();
    // A parser turns integers beyond 64 bits into floating point.
    bool integral = std::isfinite(number) && std::floor(number) == number;
    decoder.fail(path, integral ? value.dump() + range
                                : "expected an unsigned integer, found " + describe(value));
    return 0;
  }
  decoder.fail(path, "expected an unsigned integer, found " + describe(value));
  return 0;
}

std::string decode_text(Decoder& decoder, const json& value, const std::string& path) {
  // After an earlier failure the text is empty, so no second message is built.
  if (decoder.failed()) {
    return {};
  }
  if (!value.is_string()) {
    decoder.fail(path, "expected a string, found " + describe(value));
    return {};
  }
  return value.get<std::string>();
}

// A kind by its name among the library's `names`, which are indexed by the kind's number.
template <class Kind, std::size_t N>
Kind decode_kind(Decoder& decoder, const json& value, const std::string& path,
                 const std::array<std::string_view, N>& names, std::string_view what) {
  // A non-string value fails inside decode_text, and the kind then returns its default.
  std::string text = decode_text(decoder, value, path);
  if (decoder.failed()) {
    return Kind{};
  }
  if (std::optional<Kind> kind = zor_package::value_named<Kind>(names, text)) {
    return *kind;
  }
  // Joins all N names for the message: three names a, b, c give "a, b or c", and one name gives
  // just "a".
  std::string expected;
  for (std::size_t i = 0; i < N; ++i) {
    expected += i == 0 ? "" : (i + 1 == N ? " or " : ", ");
    expected += names[i];
  }
  decoder.fail(path,
               "unknown " + std::string(what) + " \"" + text + "\" (expected " + expected + ")");
  return Kind{};
}

// The members of one JSON object, read by name. finish() reports the first member that no read
// asked for.
class ObjectReader {
 public:
  // object_ stays null when an earlier read already failed or the value is not an object. Every
  // later read then returns a default, and finish() does nothing. The reader keeps a pointer to
  // value, so value must outlive it.
  ObjectReader(Decoder& decoder, const json& value, std::string path)
      : decoder_(decoder), path_(std::move(path)) {
    if (decoder_.failed()) {
      return;
    }
    if (!value.is_object()) {
      decoder_.fail(path_, "expected an object, found " + describe(value));
      return;
    }
    object_ = &value;
  }

  template <class T>
  T number(std::string_view key) {
    const json* value = member(key);
    return value == nullptr ? T{0} : decode_unsigned<T>(decoder_, *value, member_path(path_, key));
  }

  std::string text(std::string_view key) {
    const json* value = member(key);
    return value == nullptr ? std::string{}
                            : decode_text(decoder_, *value, member_path(path_, key));
  }

  // Only true JSON booleans are accepted; 0, 1 or "true" fail with the found type named.
  bool boolean(std::string_view key) {
    const json* value = member(key);
    if (value == nullptr) {
      return false;
    }
    if (!value->is_boolean()) {
      decoder_.fail(member_path(path_, key), "expected true or false, found " + describe(*value));
      return false;
    }
    return value->get<bool>();
  }

  Bytes base64(std::string_view key) {
    // This check runs before member(), so a dump written with data_size gets its own message
    // instead of a plain "missing field".
    std::string path = member_path(path_, key);
    if (object_ != nullptr && !decoder_.failed() && !object_->contains(key) &&
        object_->contains("data_size")) {
      decoder_.fail(path, "missing field (the dump was made without segment data)");
      return {};
    }
    // text() records the key as asked, so finish() does not flag "data". "data_size" is never
    // recorded, so a segment carrying both keys fails in finish().
    std::string text = this->text(key);
    if (decoder_.failed()) {
      return {};
    }
    Base64Error error;
    // On bad input base64_decode leaves the position of the offending character in error.position,
    // which goes into the message.
    auto bytes = base64_decode(text, error);
    if (!bytes) {
      decoder_.fail(path, "not valid base64 (at character " + std::to_string(error.position) + ")");
      return {};
    }
    return std::move(*bytes);
  }

  template <class Kind, std::size_t N>
  Kind kind(std::string_view key, const std::array<std::string_view, N>& names,
            std::string_view what) {
    const json* value = member(key);
    // A missing key has failed in member(); Kind{} is only a placeholder.
    return value == nullptr
               ? Kind{}
               : decode_kind<Kind>(decoder_, *value, member_path(path_, key), names, what);
  }

  // A list whose elements `decode(const json&, path)` converts.
  template <class F>
  auto list(std::string_view key, F decode) {
    using T = decltype(decode(std::declval<const json&>(), std::string{}));
    // The element type T is taken from what decode returns, so each caller's lambda decides the
    // vector's type.
    std::vector<T> items;
    const json* value = member(key);
    if (value == nullptr) {
      return items;
    }
    std::string path = member_path(path_, key);
    if (!value->is_array()) {
      decoder_.fail(path, "expected an array, found " + describe(*value));
      return items;
    }
    items.reserve(value->size());
    // The loop stops at the first failing element. Later elements would decode only to defaults,
    // and the reported path points at that first element.
    for (std::size_t i = 0; i < value->size() && !decoder_.failed(); ++i) {
      items.push_back(decode((*value)[i], element_path(path, i)));
    }
    return items;
  }

  // A list of uint32 values, each range-checked at its own element path such as "shape[3]".
  std::vector<std::uint32_t> numbers(std::string_view key) {
    return list(key, [this](const json& value, const std::string& path) {
      return decode_unsigned<std::uint32_t>(decoder_, value, path);
    });
  }

  // The object member `key`, for a nested record.
  const json& nested(std::string_view key, std::string& path) {
    // A missing member returns this static null, so the reference stays valid. The caller's
    // ObjectReader then does nothing because the decoder has already failed. The path is written
    // out so the nested reader's messages carry it.
    static const json kNull;
    path = member_path(path_, key);
    const json* value = member(key);
    return value == nullptr ? kNull : *value;
  }

  // Must run after every read of this object, since it compares the members against the keys asked
  // so far.
  void finish() {
    if (object_ == nullptr || decoder_.failed()) {
      return;
    }
    // nlohmann::json keeps objects in a std::map, so when several unknown keys exist, the
    // alphabetically first is the one reported.
    for (const auto& [key, value] : object_->items()) {
      bool known = false;
      for (std::string_view asked : asked_) {
        known = known || asked == key;
      }
      if (!known) {
        decoder_.fail(member_path(path_, key), "unknown field");
        return;
      }
    }
  }

 private:
  const json* member(std::string_view key) {
    // The key is recorded before any check, even after a failure. The views point at the callers'
    // string literals, which outlive the reader.
    asked_.push_back(key);
    if (object_ == nullptr || decoder_.failed()) {
      return nullptr;
    }
    auto found = object_->find(key);
    if (found == object_->end()) {
      decoder_.fail(member_path(path_, key), "missing field");
      return nullptr;
    }
    return &*found;
  }

  Decoder& decoder_;
  std::string path_;
  const json* object_ = nullptr;
  // Every key asked for through member(), checked by finish() against the object's actual members.
  std::vector<std::string_view> asked_;
};

// Reads run in a fixed order, and the Decoder keeps only the first failure. If both "address" is
// missing and "flags" is negative, only the address error is reported.
Segment decode_segment(Decoder& decoder, const json& value, const std::string& path) {
  ObjectReader in(decoder, value, path);
  Segment segment;
  segment.address = in.number<std::uint32_t>("address");
  segment.memory_size = in.number<std::uint32_t>("memory_size");
  segment.data = in.base64("data");
  segment.flags = in.number<std::uint32_t>("flags");
  in.finish();
  return segment;
}

// Each segment is decoded at its element path, e.g. "tiles[1].segments[0]".
TileImage decode_tile(Decoder& decoder, const json& value, const std::string& path) {
  ObjectReader in(decoder, value, path);
  TileImage tile;
  tile.physical_tile = in.number<std::uint32_t>("physical_tile");
  tile.entry_point = in.number<std::uint32_t>("entry_point");
  tile.command_address = in.number<std::uint32_t>("command_address");
  tile.diagnostic_address = in.number<std::uint32_t>("diagnostic_address");
  tile.segments = in.list("segments", [&](const json& item, const std::string& item_path) {
    return decode_segment(decoder, item, item_path);
  });
  in.finish();
  return tile;
}

// Offsets and sizes are read as 64-bit values; tile and tile_address must fit in 32 bits.
RegionSlice decode_region_slice(Decoder& decoder, const json& value, const std::string& path) {
  ObjectReader in(decoder, value, path);
  RegionSlice slice;
  slice.tile = in.number<std::uint32_t>("tile");
  slice.tile_address = in.number<std::uint32_t>("tile_address");
  slice.file_offset = in.number<std::uint64_t>("file_offset");
  slice.size = in.number<std::uint64_t>("size");
  in.finish();
  return slice;
}

Binding decode_binding(Decoder& decoder, const json& value, const std::string& path) {
  ObjectReader in(decoder, value, path);
  Binding binding;
  binding.name = in.text("name");
  binding.dtype = in.text("dtype");
  binding.shape = in.numbers("shape");
  binding.slices = in.list("slices", [&](const json& item, const std::string& item_path) {
    return decode_region_slice(decoder, item, item_path);
  });
  in.finish();
  return binding;
}

HostSlice decode_host_slice(Decoder& decoder, const json& value, const std::string& path) {
  ObjectReader in(decoder, value, path);
  HostSlice slice;
  slice.page = in.number<std::uint32_t>("page");
  slice.page_offset = in.number<std::uint64_t>("page_offset");
  slice.file_offset = in.number<std::uint64_t>("file_offset");
  slice.size = in.number<std::uint64_t>("size");
  in.finish();
  return slice;
}

// One lambda serves both inputs and outputs, so both lists share the same slice format.
HostCall decode_host_call(Decoder& decoder, const json& value, const std::string& path) {
  ObjectReader in(decoder, value, path);
  auto slices = [&](const json& item, const std::string& item_path) {
    return decode_host_slice(decoder, item, item_path);
  };
  HostCall call;
  call.name = in.text("name");
  call.command = in.number<std::uint32_t>("command");
  call.phases = in.number<std::uint32_t>("phases");
  call.inputs = in.list("inputs", slices);
  call.outputs = in.list("outputs", slices);
  call.invocations = in.number<std::uint32_t>("invocations");
  call.input_batch_ends = in.numbers("input_batch_ends");
  call.output_batch_ends = in.numbers("output_batch_ends");
  in.finish();
  return call;
}

HostExchange decode_host_exchange(Decoder& decoder, const json& value, const std::string& path) {
  ObjectReader in(decoder, value, path);
  HostExchange exchange;
  exchange.startup_mark = in.number<std::uint32_t>("startup_mark");
  exchange.command_page = in.number<std::uint32_t>("command_page");
  exchange.command_offset = in.number<std::uint64_t>("command_offset");
  exchange.pages = in.list("pages", [&](const json& item, const std::string& item_path) {
    // Pages have no separate decode function; this reader checks for exactly "index" and "size".
    ObjectReader page_in(decoder, item, item_path);
    HostPage page;
    page.index = page_in.number<std::uint32_t>("index");
    page.size = page_in.number<std::uint64_t>("size");
    page_in.finish();
    return page;
  });
  exchange.attach_order = in.numbers("attach_order");
  exchange.calls = in.list("calls", [&](const json& item, const std::string& item_path) {
    return decode_host_call(decoder, item, item_path);
  });
  in.finish();
  return exchange;
}

ProfileStep decode_step(Decoder& decoder, const json& value, const std::string& path) {
  ObjectReader in(decoder, value, path);
  ProfileStep step;
  step.local_index = in.number<std::uint32_t>("local_index");
  step.phase = in.number<std::uint32_t>("phase");
  step.epoch = in.number<std::uint32_t>("epoch");
  step.operation = in.text("operation");
  // The kind must be one of kStepKindNames, and the message lists them all when it is not.
  step.kind = in.kind<StepKind>("kind", kStepKindNames, "step kind");
  step.kernel = in.text("kernel");
  step.metadata = in.list("metadata", [&](const json& item, const std::string& item_path) {
    ObjectReader entry_in(decoder, item, item_path);
    ProfileMetadata entry;
    entry.name = entry_in.text("name");
    entry.value = entry_in.text("value");
    entry_in.finish();
    return entry;
  });
  step.exchange_activities =
      in.list("exchange_activities", [&](const json& item, const std::string& item_path) {
        ObjectReader activity_in(decoder, item, item_path);
        ProfileExchangeActivity activity;
        // Fanout is checked against the 16-bit range (0 to 65535), unlike the other counters here.
        activity.fanout = activity_in.number<std::uint16_t>("fanout");
        activity.paired = activity_in.boolean("paired");
        activity.kind = activity_in.kind<ExchangeActivityKind>("kind", kExchangeActivityKindNames,
                                                               "exchange activity kind");
        activity.start_cycle = activity_in.number<std::uint32_t>("start_cycle");
        activity.end_cycle = activity_in.number<std::uint32_t>("end_cycle");
        activity_in.finish();
        return activity;
      });
  step.exchange_event_cycles = in.number<std::uint32_t>("exchange_event_cycles");
  in.finish();
  return step;
}

// Profile plans are computed first, so a failure there returns before any JSON is built.
Result<ordered_json> package_document(const PackageView& package, SegmentData data) {
  auto plans = package.profile_tiles();
  if (!plans) {
    return std::unexpected(std::move(plans.error()));
  }
  ordered_json out;
  // application_of rejects any other version, so a change in this layout needs a new
  // kPackageJsonVersion.
  out["version"] = kPackageJsonVersion;
  // The name is read back through zor_target::Target::from_str and must be one it accepts.
  out["target"] = std::string(package.target().name());
  out["compiler_version"] = std::string(package.compiler_version());
  out["tiles"] =
      array_of(package.tiles(), [&](const TileView& tile) { return tile_json(tile, data); });
  out["inputs"] = array_of(package.inputs(), binding_json);
  out["outputs"] = array_of(package.outputs(), binding_json);
  out["weights"] = array_of(package.weights(), binding_json);
  out["host_exchange"] = host_exchange_json(package.host_exchange());
  out["entry_points"] = array_of(package.entry_points(), [](const EntryPoint& entry) {
    ordered_json item;
    item["name"] = entry.name;
    item["command"] = entry.command;
    item["external_syncs"] = entry.external_syncs;
    return item;
  });
  out["device_config_writes"] =
      array_of(package.device_config_writes(), [](const DeviceConfigWrite& write) {
        ordered_json item;
        item["offset"] = write.offset;
        item["value"] = write.value;
        return item;
      });
  out["profile_tiles"] = array_of(*plans, [](const TileProfilePlan& plan) {
    ordered_json item;
    item["physical_tile"] = plan.physical_tile;
    item["steps"] = array_of(plan.steps, step_json);
    return item;
  });
  out["debug_symbols"] = array_of(package.debug_symbols(), [](const DebugSymbol& symbol) {
    ordered_json item;
    item["name"] = symbol.name;
    item["address"] = symbol.address;
    return item;
  });
  out["debug_regions"] = array_of(package.debug_regions(), [](const DebugRegion& region) {
    ordered_json item;
    item["physical_tile"] = region.physical_tile;
    item["address"] = region.address;
    item["size"] = region.size;
    item["name"] = region.name;
    return item;
  });
  return out;
}

Result<Application> application_of(const json& document) {
  Decoder decoder;
  // An empty path makes root members appear as bare keys, e.g. "version: missing field".
  ObjectReader in(decoder, document, "");
  auto version = in.number<std::uint64_t>("version");
  // A version mismatch becomes the first failure, so every later field returns a default and the
  // version message is the one reported.
  if (!decoder.failed() && version != kPackageJsonVersion) {
    decoder.fail("version", "unsupported dump version " + std::to_string(version) +
                                " (this zorpkg reads version " +
                                std::to_string(kPackageJsonVersion) + ")");
  }
  std::string target_name = in.text("target");
  auto target = zor_target::Target::from_str(target_name);
  // from_str sees empty text after an earlier failure. The decoder is already failed then, so only
  // an unknown name that was read successfully is reported here.
  if (!decoder.failed() && !target) {
    decoder.fail("target", "unsupported target \"" + target_name + "\"");
  }
  // The fallback target is used only when from_str failed, and in that case the decoder has
  // already failed and this package is discarded.
  Application package = Application::create(target.value_or(zor_target::Target::Zor21));
  package.compiler_version = in.text("compiler_version");
  package.tiles = in.list("tiles", [&](const json& item, const std::string& path) {
    return decode_tile(decoder, item, path);
  });
  auto bindings = [&](const json& item, const std::string& path) {
    return decode_binding(decoder, item, path);
  };
  package.inputs = in.list("inputs", bindings);
  package.outputs = in.list("outputs", bindings);
  package.weights = in.list("weights", bindings);
  std::string exchange_path;
  // The host exchange is a single object rather than a list, so its path comes from nested() and
  // its reader reports "host_exchange.…" paths.
  const json& exchange = in.nested("host_exchange", exchange_path);
  package.host_exchange = decode_host_exchange(decoder, exchange, exchange_path);
  package.entry_points = in.list("entry_points", [&](const json& item, const std::string& path) {
    // Entry points are written by the lambda in package_document and are checked here for exactly
    // those three keys.
    ObjectReader entry_in(decoder, item, path);
    EntryPoint entry;
    entry.name = entry_in.text("name");
    entry.command = entry_in.number<std::uint32_t>("command");
    entry.external_syncs = entry_in.number<std::uint32_t>("external_syncs");
    entry_in.finish();
    return entry;
  });
  package.device_config_writes =
      in.list("device_config_writes", [&](const json& item, const std::string& path) {
        ObjectReader write_in(decoder, item, path);
        DeviceConfigWrite write;
        write.offset = write_in.number<std::uint32_t>("offset");
        write.value = write_in.number<std::uint32_t>("value");
        write_in.finish();
        return write;
      });
  package.profile_tiles = in.list("profile_tiles", [&](const json& item, const std::string& path) {
    // Each plan's steps are decoded at paths like "profile_tiles[0].steps[2]".
    ObjectReader plan_in(decoder, item, path);
    TileProfilePlan plan;
    plan.physical_tile = plan_in.number<std::uint32_t>("physical_tile");
    plan.steps = plan_in.list("steps", [&](const json& step, const std::string& step_path) {
      return decode_step(decoder, step, step_path);
    });
    plan_in.finish();
    return plan;
  });
  package.debug_symbols = in.list("debug_symbols", [&](const json& item, const std::string& path) {
    ObjectReader symbol_in(decoder, item, path);
    DebugSymbol symbol;
    symbol.name = symbol_in.text("name");
    symbol.address = symbol_in.number<std::uint32_t>("address");
    symbol_in.finish();
    return symbol;
  });
  package.debug_regions = in.list("debug_regions", [&](const json& item, const std::string& path) {
    ObjectReader region_in(decoder, item, path);
    DebugRegion region;
    region.physical_tile = region_in.number<std::uint32_t>("physical_tile");
    region.address = region_in.number<std::uint32_t>("address");
    region.size = region_in.number<std::uint32_t>("size");
    region.name = region_in.text("name");
    region_in.finish();
    return region;
  });
  // The root is checked for unknown members only after every known key has been asked for.
  in.finish();
  // Any failure discards the partly built package and returns only the first error.
  if (decoder.failed()) {
    return std::unexpected(decoder.error());
  }
  return package;
}

}  // namespace

Result<std::string> package_json(const PackageView& package, SegmentData data) {
  return guarded([&]() -> Result<std::string> {
    auto document = package_document(package, data);
    if (!document) {
      return std::unexpected(std::move(document.error()));
    }
    // Printed with a two-space indent and a trailing newline.
    std::string text = document->dump(2);
    text += '\n';
    return text;
  });
}

Result<std::string> package_json(const Application& package, SegmentData data) {
  return guarded([&] {
    // The Application is seen as a PackageView so the same writer serves both overloads.
    return through_written_view(package,
                                [&](const PackageView& view) { return package_json(view, data); });
  });
}

Result<Application> package_from_json(std::string_view text) {
  return guarded([&]() -> Result<Application> {
    json document;
    try {
      // Parse errors are turned into a PackageError here instead of leaving as exceptions.
      document = json::parse(text.begin(), text.end());
    } catch (const json::parse_error& error) {
      // The parser's text starts with its own tag, "[json.exception.parse_error.101] ".
      std::string_view what = error.what();
      if (auto tag_end = what.find("] "); what.starts_with("[json.") && tag_end != what.npos) {
        what.remove_prefix(tag_end + 2);
      }
      return std::unexpected(PackageError::argument("not JSON: " + std::string(what)));
    }
    return application_of(document);
  });
}

}  // namespace zor_package
