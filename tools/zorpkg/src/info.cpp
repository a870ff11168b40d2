// zorpkg info: a summary of a package for people, or the same figures as JSON.
#include <array>
#include <charconv>
#include <cstdint>
#include <iomanip>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "commands.hpp"
#include "file_io.hpp"
#include "loading.hpp"
#include "zor_package/model.hpp"
#include "zor_package/package_summary.hpp"
#include "zor_package/view.hpp"

namespace zorpkg {

using nlohmann::ordered_json;
using namespace zor_package;

namespace {

// Options bound by add_info; `output` defaults to "-", which is standard output.
struct InfoOptions {
  std::string package;
  bool json = false;
  std::string output = "-";
};

// Share of `whole` to one decimal place, with 0.0% when `whole` is zero. For example, part 25 of
// whole 200 gives "12.5%".
std::string percent(double part, std::uint64_t whole) {
  std::ostringstream out;
  out << std::fixed << std::setprecision(1)
      << (whole == 0 ? 0.0 : 100.0 * part / static_cast<double>(whole)) << '%';
  return out.str();
}

// A median of bytes, a whole number or one half above one: "264", "1000.5".
std::string median_text(double bytes) {
  // std::to_chars with no format gives the shortest form that reads back the same value, so 264.0
  // prints "264" and 1000.5 prints "1000.5".
  std::array<char, 32> text{};
  auto end = std::to_chars(text.data(), text.data() + text.size(), bytes).ptr;
  return {text.data(), end};
}

// As JSON: an integer when it is whole.
ordered_json median_json(double bytes) {
  // The cast truncates: 264.0 gives 264, which equals the value, so it becomes a JSON integer;
  // 1000.5 gives 1000, which does not, so the double is kept.
  const auto whole = static_cast<std::uint64_t>(bytes);
  return static_cast<double>(whole) == bytes ? ordered_json(whole) : ordered_json(bytes);
}

// Count with the matching noun: 1 gives "1 byte", 0 and 2 give "0 bytes" and "2 bytes".
std::string plural(std::uint64_t count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

// Dimensions between brackets: {2, 3} gives "[2, 3]", and an empty shape gives "[]".
std::string shape_text(const std::vector<std::uint32_t>& shape) {
  std::string out = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    out += (i == 0 ? "" : ", ") + std::to_string(shape[i]);
  }
  return out + "]";
}

// Lowercase hex with no padding: 4096 gives "0x1000".
std::string hex(std::uint64_t value) {
  std::ostringstream out;
  out << "0x" << std::hex << value;
  return out.str();
}

// --- Text --------------------------------------------------------------------------------------

void line(std::ostringstream& out, std::string_view label, const std::string& value) {
  // Pads the label to 16 columns, left-aligned, so values line up. A longer label pushes its value
  // right, and std::left stays set on the stream for later output.
  out << std::left << std::setw(16) << label << value << '\n';
}

// The bindings of a list, each beside its summary (the same order).
void binding_lines(std::ostringstream& out, std::string_view label,
                   std::span<const Binding> bindings, const std::vector<BindingSummary>& summaries,
                   bool outputs) {
  // `summaries` is read by the same index as `bindings`, so it must hold at least as many entries.
  line(out, label, std::to_string(bindings.size()));
  for (std::size_t i = 0; i < bindings.size(); ++i) {
    const Binding& binding = bindings[i];
    const BindingSummary& item = summaries[i];
    out << "  " << binding.name << "  " << binding.dtype << ' ' << shape_text(binding.shape) << ", "
        << plural(binding.slices.size(), "slice", "slices") << ", extent "
        << plural(item.extent, "byte", "bytes");
    if (outputs) {
      // Only outputs show a base; an absent base is worded as lying beyond 64 bits.
      out << ", base " << (item.base ? std::to_string(*item.base) : "beyond 64 bits");
    }
    out << '\n';
  }
}

std::string render_text(const std::string& path, const PackageView& package,
                        const PackageSummary& summary) {
  std::ostringstream out;
  auto window = package.target().tile_memory();
  line(out, "package", path);
  line(out, "target",
       std::string(package.target().name()) + " (tile memory " + hex(window.start) + ".." +
           hex(window.end) + ", " + std::to_string(window.size()) + " bytes a tile)");
  line(out, "compiler",
       package.compiler_version().empty() ? "(none)" : std::string(package.compiler_version()));
  line(out, "tiles", std::to_string(package.tiles().size()));
  // Percentages are of the summary's window bytes, so a tile using the whole window shows 100.0%.
  auto use_line = [&](std::string_view which, const std::string& tiles, const std::string& bytes,
                      double used) {
    out << "  " << std::left << std::setw(10) << which << tiles << ": " << bytes << " used ("
        << percent(used, summary.window_bytes) << " of the window)\n";
  };
  auto tile_line = [&](std::string_view which, const TileUse& use) {
    use_line(which, "tile " + std::to_string(use.physical_tile), plural(use.bytes, "byte", "bytes"),
             static_cast<double>(use.bytes));
  };
  // The three use lines appear only when both ends of the range are known; otherwise the tiles
  // line stands alone.
  if (summary.smallest && summary.largest) {
    tile_line("smallest", *summary.smallest);
    const MedianUse& median = summary.median;
    // An even count has a median between two tiles, for example "tiles 3 and 7: 1000.5 bytes"; an
    // odd count names one tile.
    use_line("median",
             median.tiles.size() == 1 ? "tile " + std::to_string(median.tiles[0])
                                      : "tiles " + std::to_string(median.tiles[0]) + " and " +
                                            std::to_string(median.tiles[1]),
             median_text(median.bytes) + (median.bytes == 1 ? " byte" : " bytes"), median.bytes);
    tile_line("largest", *summary.largest);
  }
  line(out, "segments",
       std::to_string(summary.segments) + ", " + std::to_string(summary.segment_memory_bytes) +
           " bytes in memory, " + std::to_string(summary.segment_data_bytes) + " bytes of data");
  binding_lines(out, "inputs", package.inputs(), summary.inputs, false);
  binding_lines(out, "outputs", package.outputs(), summary.outputs, true);
  binding_lines(out, "weights", package.weights(), summary.weights, false);
  // An absent page total is shown as more than 2^64 bytes rather than as a number.
  const HostExchange& exchange = package.host_exchange();
  line(out, "host exchange",
       plural(exchange.pages.size(), "page", "pages") + " (" +
           (summary.page_bytes ? plural(*summary.page_bytes, "byte", "bytes")
                               : std::string("more than 2^64 bytes")) +
           "), " + plural(exchange.calls.size(), "call", "calls") + ", startup mark " +
           std::to_string(exchange.startup_mark) + ", command word at page " +
           std::to_string(exchange.command_page) + " offset " +
           std::to_string(exchange.command_offset));
  for (const HostCall& call : exchange.calls) {
    out << "  " << call.name << "  command " << call.command << ", "
        << plural(call.phases, "phase", "phases") << ", "
        << plural(call.invocations, "invocation", "invocations") << ", "
        << plural(call.inputs.size(), "input slice", "input slices") << " in "
        << plural(call.input_batch_ends.size(), "batch", "batches") << ", "
        << plural(call.outputs.size(), "output slice", "output slices") << " in "
        << plural(call.output_batch_ends.size(), "batch", "batches") << '\n';
  }
  line(out, "entry points", std::to_string(package.entry_points().size()));
  for (const EntryPoint& entry : package.entry_points()) {
    out << "  " << entry.name << "  command " << entry.command << ", "
        << plural(entry.external_syncs, "external sync", "external syncs") << '\n';
  }
  line(out, "config writes", std::to_string(package.device_config_writes().size()));
  std::string plan = plural(package.profile_plan_count(), "tile", "tiles") + ", " +
                     plural(summary.profile_steps, "step", "steps");
  // Counts per step kind follow kStepKindNames order after a colon, as ": 4 name, 2 name"; with no
  // steps the list is left off.
  if (summary.profile_steps > 0) {
    for (std::size_t kind = 0; kind < kStepKindNames.size(); ++kind) {
      plan += (kind == 0 ? ": " : ", ") + std::to_string(summary.steps_by_kind[kind]) + " " +
              std::string(kStepKindNames[kind]);
    }
  }
  line(out, "profile plan", (package.profile_plan_count() == 0) ? "none" : plan);
  line(out, "debug symbols", std::to_string(package.debug_symbols().size()));
  line(out, "debug regions", std::to_string(package.debug_regions().size()));
  return out.str();
}

// --- JSON --------------------------------------------------------------------------------------

ordered_json tile_use_json(const TileUse& use) {
  return ordered_json{{"physical_tile", use.physical_tile}, {"bytes", use.bytes}};
}

ordered_json bindings_json(std::span<const Binding> bindings,
                           const std::vector<BindingSummary>& summaries, bool outputs) {
  ordered_json list = ordered_json::array();
  for (std::size_t i = 0; i < bindings.size(); ++i) {
    const Binding& binding = bindings[i];
    const BindingSummary& item = summaries[i];
    ordered_json entry{{"name", binding.name},
                       {"dtype", binding.dtype},
                       {"shape", binding.shape},
                       {"slices", binding.slices.size()},
                       {"extent", item.extent}};
    if (outputs) {
      entry["base"] = item.base ? ordered_json(*item.base) : ordered_json(nullptr);
    }
    list.push_back(std::move(entry));
  }
  return list;
}

// ordered_json keeps keys in insertion order, so the JSON lists fields in the order of the text.
// Unlike the text, it leaves out the package path.
ordered_json render_json(const PackageView& package, const PackageSummary& summary) {
  ordered_json out;
  auto window = package.target().tile_memory();
  out["target"] = std::string(package.target().name());
  out["tile_memory"] = {{"start", window.start}, {"end", window.end}, {"bytes", window.size()}};
  out["compiler_version"] = std::string(package.compiler_version());
  // "count" is always present; smallest, median and largest are added only when the summary has
  // both ends.
  ordered_json tiles{{"count", package.tiles().size()}};
  if (summary.smallest && summary.largest) {
    const MedianUse& median = summary.median;
    tiles["smallest"] = tile_use_json(*summary.smallest);
    // "physical_tile" is null of an even count, whose median lies between two tiles.
    tiles["median"] = {{"physical_tile", median.tiles.size() == 1 ? ordered_json(median.tiles[0])
                                                                  : ordered_json(nullptr)},
                       {"physical_tiles", median.tiles},
                       {"bytes", median_json(median.bytes)}};
    tiles["largest"] = tile_use_json(*summary.largest);
  }
  out["tiles"] = std::move(tiles);
  out["segments"] = {{"count", summary.segments},
                     {"memory_bytes", summary.segment_memory_bytes},
                     {"data_bytes", summary.segment_data_bytes}};
  out["inputs"] = bindings_json(package.inputs(), summary.inputs, false);
  out["outputs"] = bindings_json(package.outputs(), summary.outputs, true);
  out["weights"] = bindings_json(package.weights(), summary.weights, false);
  const HostExchange& exchange = package.host_exchange();
  ordered_json calls = ordered_json::array();
  for (const HostCall& call : exchange.calls) {
    calls.push_back({{"name", call.name},
                     {"command", call.command},
                     {"phases", call.phases},
                     {"invocations", call.invocations},
                     {"input_slices", call.inputs.size()},
                     {"input_batches", call.input_batch_ends.size()},
                     {"output_slices", call.outputs.size()},
                     {"output_batches", call.output_batch_ends.size()}});
  }
  // page_bytes becomes null where the text says more than 2^64 bytes.
  out["host_exchange"] = {{"startup_mark", exchange.startup_mark},
                          {"command_page", exchange.command_page},
                          {"command_offset", exchange.command_offset},
                          {"pages", exchange.pages.size()},
                          {"page_bytes", summary.page_bytes ? ordered_json(*summary.page_bytes)
                                                            : ordered_json(nullptr)},
                          {"calls", std::move(calls)}};
  ordered_json entries = ordered_json::array();
  for (const EntryPoint& entry : package.entry_points()) {
    entries.push_back({{"name", entry.name},
                       {"command", entry.command},
                       {"external_syncs", entry.external_syncs}});
  }
  out["entry_points"] = std::move(entries);
  out["device_config_writes"] = package.device_config_writes().size();
  // Every kind gets a key, zero included, even when the plan has no steps; the text leaves them
  // out.
  ordered_json kinds;
  for (std::size_t kind = 0; kind < kStepKindNames.size(); ++kind) {
    kinds[std::string(kStepKindNames[kind])] = summary.steps_by_kind[kind];
  }
  out["profile_plan"] = {{"tiles", package.profile_plan_count()},
                         {"steps", summary.profile_steps},
                         {"steps_by_kind", std::move(kinds)}};
  out["debug_symbols"] = package.debug_symbols().size();
  out["debug_regions"] = package.debug_regions().size();
  return out;
}

// `file` holds the opened package, and `package` refers to its view, so `file` must stay in scope
// until the text is rendered.
Outcome<void> run_info(const InfoOptions& options) {
  auto file = open_package(options.package);
  if (!file) {
    return std::unexpected(file.error());
  }
  const PackageView& package = file->view;
  auto summary = summarise_package(package);
  if (!summary) {
    return std::unexpected(library_failure(options.package, summary.error()));
  }
  // JSON is indented by two spaces and ends with a newline; the text form already ends each line
  // with one.
  std::string text = options.json ? render_json(package, *summary).dump(2) + "\n"
                                  : render_text(options.package, package, *summary);
  // The whole rendering goes out as one committed output, so a failed write leaves any earlier
  // file unchanged.
  return write_file(options.output, text);
}

}  // namespace

// Options live in a shared_ptr so the parser's bindings and the deferred run closure share the
// same parsed values.
void add_info(CLI::App& app, CommandRun& run) {
  auto options = std::make_shared<InfoOptions>();
  CLI::App* command = app.add_subcommand("info", "Summarise a package");
  command->add_option("PKG", options->package, "package file")->required();
  command->add_flag("--json", options->json, "the same figures as JSON");
  // Binds the destination path to options->output, which starts as "-" from InfoOptions.
  add_output_option(*command, options->output);
  command->footer(wrapped(
      "\nShows the target, compiler version, tiles and their memory use (smallest, median and "
      "largest tile), segments, bindings with their extents, host exchange, entry points, "
      "configuration writes, profiling plan, debug symbols and regions.\n\n"
      "Example:\n  zorpkg info sample.zpkg --json"));
  // Parsing only stores the work in `run`; the package is opened when `run` is later called, so a
  // usage error never touches the file.
  command->callback([options, &run] { run = [options] { return finished(run_info(*options)); }; });
}

}  // namespace zorpkg
