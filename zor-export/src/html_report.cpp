// The HTML pages: a fixed frame, the page's figures as JSON, Chart.js and the page's own script.
// Everything a page shows comes from the JSON, which the script puts into the document as text.
#include "zor_package/html_report.hpp"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>
#include <string_view>

#include "base64.hpp"
#include "boundary.hpp"
#include "html_assets.hpp"
#include "zor_package/version.hpp"

namespace zor_package {

namespace {

using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

// A JSON document under construction, with the few shapes the pages use.
class Json {
 public:
  // The writer is bound to buffer_ and writes every value into it. This works only because buffer_
  // is declared before writer_ and is therefore constructed first. Swapping the two fields would
  // hand the writer a buffer that does not exist yet.
  Json() : writer_(buffer_) {}

  // Each builder call returns the builder, so calls chain. Pairing begin_ with end_ calls is left
  // to the callers: begin_page, begin_table and each row open what a later call closes.
  Json& begin_object() {
    writer_.StartObject();
    return *this;
  }
  Json& end_object() {
    writer_.EndObject();
    return *this;
  }
  Json& begin_array() {
    writer_.StartArray();
    return *this;
  }
  Json& end_array() {
    writer_.EndArray();
    return *this;
  }
  // The length is passed explicitly, so a name need not be NUL-terminated, as a string_view slice
  // often is not.
  Json& key(std::string_view name) {
    writer_.Key(name.data(), static_cast<rapidjson::SizeType>(name.size()));
    return *this;
  }
  // The length is passed explicitly, so the text may be a slice or hold a NUL. The writer adds the
  // JSON escapes for quotes, backslashes and control characters.
  Json& value(std::string_view text) {
    writer_.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
    return *this;
  }
  // Without these two overloads, a string literal would convert to bool, a standard conversion
  // that beats the user-defined one to string_view. "abc" would then be written as true.
  Json& value(const char* text) { return value(std::string_view(text)); }
  Json& value(const std::string& text) { return value(std::string_view(text)); }
  Json& value(bool flag) {
    writer_.Bool(flag);
    return *this;
  }
  // Written as an exact decimal integer, all 64 bits of it, never through a double.
  Json& value(std::uint64_t number) {
    writer_.Uint64(number);
    return *this;
  }
  // A uint32 argument converts equally well to uint64, int64 and double, so it would be ambiguous.
  // Widening here sends tile numbers and counts through the unsigned path.
  Json& value(std::uint32_t number) { return value(std::uint64_t{number}); }
  Json& value(std::int64_t number) {
    writer_.Int64(number);
    return *this;
  }
  // A number that is not finite has no JSON form: it is written as null.
  Json& value(double number) {
    // The writer refuses NaN and infinities under its default flags. For example, a ratio of 0/0
    // or one that divides by zero becomes null, and the rest of the document still parses.
    if (std::isfinite(number)) {
      writer_.Double(number);
    } else {
      writer_.Null();
    }
    return *this;
  }
  // The value overload is chosen by T. For example, field("count", std::uint64_t{3}) writes
  // "count":3, and field("kind", "profile") writes a string through the const char* overload.
  template <class T>
  Json& field(std::string_view name, const T& v) {
    key(name);
    return value(v);
  }

  // Appends the text to `out`, safe inside a <script> element: <, > and & occur only inside JSON
  // strings, where their \u escapes mean the same.
  void append_script_text(std::string& out) const {
    const std::string_view text(buffer_.GetString(), buffer_.GetSize());
    for (char c : text) {
      switch (c) {
        case '<':
          out += "\\u003c";
          break;
        case '>':
          out += "\\u003e";
          break;
        case '&':
          out += "\\u0026";
          break;
        default:
          out += c;
      }
    }
  }

  // The members of `object`, as they stand, into the object being written; those named in
  // `written` are left out, so that the page's head cannot be given twice.
  Json& members(const rapidjson::Value& object, std::initializer_list<std::string_view> written) {
    // GetObject requires an object: history_page checks IsObject before calling this. Accept
    // writes each name and its whole nested value through the same writer, so nesting and escaping
    // follow the usual rules.
    for (const auto& member : object.GetObject()) {
      const std::string_view name(member.name.GetString(), member.name.GetStringLength());
      // This is a linear search in a list of five names, done once per member.
      if (std::ranges::find(written, name) != written.end()) {
        continue;
      }
      member.name.Accept(writer_);
      member.value.Accept(writer_);
    }
    return *this;
  }

  // page() uses this to reserve the output before it appends the document.
  [[nodiscard]] std::size_t size() const { return buffer_.GetSize(); }

 private:
  // buffer_ must stay declared before writer_ (see the constructor).
  rapidjson::StringBuffer buffer_;
  JsonWriter writer_;
};

// --- Tables: columns with a type, then rows of values ------------------------------------------

enum class Column : std::uint8_t {
  Text,
  Count,
  Cycles,
  Bytes,
  Ratio,
  Share,
  Percent,
  Signed,
  Id,
  Address
};

constexpr std::string_view column_type(Column column) {
  // The names are in the enum's declared order: Text is index 0 and Address is index 9.
  constexpr std::array<std::string_view, 10> kNames{
      "text", "count", "cycles", "bytes", "ratio", "share", "percent", "signed", "id", "address"};
  return kNames[static_cast<std::size_t>(column)];
}

// key is the name a row cell is known by, label is the heading shown, and type says how to show
// the cell. The initializer lists pass string literals, so these views outlive the call.
struct TableColumn {
  std::string_view key;
  std::string_view label;
  Column type;
};

// Starts {"columns": [...], "rows": [ ; the caller writes the rows, each an array, then calls
// end_table.
void begin_table(Json& json, std::string_view name, std::initializer_list<TableColumn> columns) {
  // This writes "name": {"columns": [...], "rows": [ and leaves both the object and the rows array
  // open. Each row the caller writes must give its cells in the order of `columns`.
  json.key(name).begin_object().key("columns").begin_array();
  for (const TableColumn& column : columns) {
    json.begin_object()
        .field("key", column.key)
        .field("label", column.label)
        .field("type", column_type(column.type))
        .end_object();
  }
  json.end_array().key("rows").begin_array();
}

// This closes the rows array and then the table object that begin_table opened.
void end_table(Json& json) { json.end_array().end_object(); }

// One figure of a page's head: data-figure=key, the value as it is and how to show it.
template <class T>
void figure(Json& json, std::string_view key, std::string_view label, const T& value, Column type) {
  // The JSON type of "value" follows T, not `type`. For example, slowest_tile goes in as a number
  // even though its column type is "text".
  json.begin_object()
      .field("key", key)
      .field("label", label)
      .field("value", value)
      .field("type", column_type(type))
      .end_object();
}

// --- The frame
// ------------------------------------------------------------------------------------

void append_escaped_html(std::string& out, std::string_view text) {
  // This is used for the <title> text and for the generator attribute's value. Escaping the double
  // quote keeps a program name such as a"b from ending content="..." early: it becomes a&quot;b.
  for (char c : text) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
}

// A script's text inside <script>: no "</" can end the element early.
void append_script(std::string& out, std::string_view script) {
  // Each "</" becomes "<\/", and every other character is copied as it is. For example,
  // "x='</div>'" becomes "x='<\/div>'". In JavaScript string and regular-expression literals, the
  // escaped slash still reads as a slash.
  std::size_t from = 0;
  while (true) {
    const std::size_t at = script.find("</", from);
    // When nothing is found, `at` is npos, and a count of npos takes the rest of the script.
    // Otherwise the count is the length up to the "</".
    out.append(script.substr(from, at == std::string_view::npos ? at : at - from));
    if (at == std::string_view::npos) {
      return;
    }
    out += "<\\/";
    from = at + 2;
  }
}

// An empty version in the source falls back to the library's own kVersion.
std::string version_of(const PageSource& source) {
  return source.version.empty() ? std::string(kVersion) : source.version;
}

// The file names follow the kind, the first after a colon and each later one after " vs ". Files
// {"old", "new"} give "comparison: old vs new". No files leaves just "comparison".
std::string title_of(std::string_view what, const PageSource& source) {
  std::string title(what);
  for (std::size_t i = 0; i < source.files.size(); ++i) {
    title += i == 0 ? ": " : " vs ";
    title += source.files[i];
  }
  return title;
}

// The head every page's JSON starts with.
void begin_page(Json& json, std::string_view kind, std::string_view title,
                const PageSource& source) {
  // This opens the page's top-level object and leaves it open. Each *_json function closes it with
  // its last end_object, and history_page closes it after copying the members.
  json.begin_object().field("kind", kind).field("title", title);
  json.key("files").begin_array();
  for (const std::string& file : source.files) {
    json.value(file);
  }
  json.end_array().field("program", source.program).field("version", version_of(source));
}

// The reserve covers the JSON, the three assets and 2048 bytes for the fixed frame, so the appends
// rarely reallocate.
std::string page(std::string_view title, const PageSource& source, const Json& json) {
  std::string out;
  out.reserve(json.size() + html_assets::kChartJs.size() + html_assets::kPageJs.size() +
              html_assets::kPageCss.size() + 2048);
  out +=
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      // Nothing but the page itself: no request leaves it, whatever its data says.
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
      "script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src data:\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<meta name=\"generator\" content=\"";
  // The program name and version come from the caller's PageSource, so they are escaped for the
  // attribute.
  append_escaped_html(out, source.program + " " + version_of(source));
  out += "\">\n<title>";
  append_escaped_html(out, title);
  out += "</title>\n<style>\n";
  out += html_assets::kPageCss;  // ours, and free of "</"
  out +=
      "</style>\n</head>\n<body>\n<noscript>This page draws its figures with JavaScript."
      "</noscript>\n<script type=\"application/json\" id=\"zor-data\">";
  json.append_script_text(out);
  out += "</script>\n<script>\n";
  // Scripts run in document order, so whatever Chart.js defines already exists when the page's own
  // script runs after it.
  append_script(out, html_assets::kChartJs);
  out += "\n</script>\n<script>\n";
  append_script(out, html_assets::kPageJs);
  out += "\n</script>\n</body>\n</html>\n";
  return out;
}

// Unsigned LEB128 numbers, base64-encoded as the package JSON's data is: the grid's cells in a
// fraction of the space of JSON numbers.
std::string packed(const std::vector<std::uint64_t>& numbers) {
  // The reserve is a guess of two bytes per number. Values below 128 take one byte, values below
  // 16384 take two, and the largest uint64 takes ten.
  std::vector<std::uint8_t> bytes;
  bytes.reserve(numbers.size() * 2);
  for (std::uint64_t n : numbers) {
    // Seven bits go out per byte, lowest first, with the high bit set while more follow. For 300
    // the bytes are 0xAC then 0x02: 300 & 0x7F is 0x2C, or-ed with 0x80, and 300 >> 7 is 2.
    while (n >= 0x80) {
      bytes.push_back(static_cast<std::uint8_t>((n & 0x7FU) | 0x80U));
      n >>= 7U;
    }
    bytes.push_back(static_cast<std::uint8_t>(n));
  }
  return base64_encode(bytes);
}

// --- The profile page
// -----------------------------------------------------------------------------

void named_stats_table(Json& json, std::string_view name, std::string_view what,
                       const std::vector<NamedStats>& ranked) {
  // Each row below writes its cells in the order of these eight columns.
  begin_table(json, name,
              {{"name", what, Column::Text},
               {"count", "count", Column::Count},
               {"total", "total cycles", Column::Cycles},
               {"mean", "mean", Column::Cycles},
               {"median", "median", Column::Cycles},
               {"min", "min", Column::Cycles},
               {"max", "max", Column::Cycles},
               {"share", "share", Column::Share}});
  // Rows keep the order of `ranked` as it is given; nothing is sorted here.
  for (const NamedStats& item : ranked) {
    const DurationStats& s = item.stats;
    json.begin_array()
        .value(item.name)
        .value(s.count)
        .value(s.total)
        .value(s.mean)
        .value(s.median)
        .value(s.min)
        .value(s.max)
        .value(s.share)
        .end_array();
  }
  end_table(json);
}

void profile_json(Json& json, const PageSource& source, std::string_view title,
                  const ReportSummary& summary, const SuperstepAnalysis& steps,
                  const SuperstepGrid& grid) {
  begin_page(json, "profile", title, source);
  // For example, 1,500,000 cycles at 1.5 GHz give 1e6 * 1.5e6 / 1.5e9 = 1000 microseconds. A clock
  // of 0 yields 0 and avoids dividing by zero.
  const double clock = static_cast<double>(summary.clock_hz);
  const auto microseconds = [&](std::uint64_t cycles) {
    return clock == 0 ? 0.0 : 1e6 * static_cast<double>(cycles) / clock;
  };
  json.key("figures").begin_array();
  // The braces turn the size_t into the uint64 overload exactly. On platforms where size_t is
  // another unsigned type, the call would otherwise be ambiguous.
  figure(json, "tiles", "tiles", std::uint64_t{summary.tiles.size()}, Column::Count);
  figure(json, "samples", "samples", summary.samples, Column::Count);
  figure(json, "total_cycles", "cycles, all tiles", summary.total, Column::Cycles);
  figure(json, "clock_hz", "clock (Hz)", summary.clock_hz, Column::Count);
  figure(json, "run_length_cycles", "run length (cycles)", summary.imbalance.run_length,
         Column::Cycles);
  // The run length in microseconds appears only when the clock is known, so the page never shows
  // the lambda's 0.
  if (summary.clock_hz != 0) {
    figure(json, "run_length_us", "run length (us)", microseconds(summary.imbalance.run_length),
           Column::Ratio);
  }
  figure(json, "slowest_tile", "slowest tile", summary.imbalance.slowest_tile, Column::Text);
  figure(json, "slowest_to_median", "slowest / median tile", summary.imbalance.slowest_to_median,
         Column::Ratio);
  // The superstep figures appear only when the analysis found supersteps.
  if (steps.count != 0) {
    figure(json, "supersteps", "supersteps", steps.count, Column::Count);
    figure(json, "load_balance", "load balance", steps.load_balance, Column::Share);
    figure(json, "critical_path", "critical path (cycles)", steps.critical_path, Column::Cycles);
    figure(json, "recoverable", "recoverable (cycles)", steps.recoverable, Column::Cycles);
    figure(json, "wait_cycles", "waiting (cycles)", steps.wait_cycles, Column::Cycles);
    figure(json, "tail_cycles", "tail (cycles)", steps.tail_cycles, Column::Cycles);
  }
  json.end_array();

  json.key("notes").begin_array();
  json.value("durations are counter differences modulo 2^32");
  // For example, tiles with 10 to 12 synchronisations give "(10 to 12): the first 10 supersteps
  // are analysed".
  if (!steps.synchronizations.agree()) {
    json.value("the tiles disagree on their number of synchronisations (" +
               std::to_string(steps.synchronizations.fewest) + " to " +
               std::to_string(steps.synchronizations.most) + "): the first " +
               std::to_string(steps.synchronizations.fewest) + " supersteps are analysed");
  }
  json.end_array();

  json.key("kinds").begin_array();
  for (std::string_view kind : kStepKindNames) {
    json.value(kind);
  }
  json.end_array();

  json.key("supersteps").begin_object().field("count", steps.count);
  // Each figure is written as one array over steps.by_superstep, so index i of every array belongs
  // to the same superstep. The member pointer's type picks the value overload.
  const auto series = [&](std::string_view name, auto member) {
    json.key(name).begin_array();
    for (const SuperstepFigures& figures : steps.by_superstep) {
      json.value(figures.*member);
    }
    json.end_array();
  };
  series("load_balance", &SuperstepFigures::load_balance);
  series("max_work", &SuperstepFigures::max_work);
  series("mean_work", &SuperstepFigures::mean_work);
  series("straggler", &SuperstepFigures::straggler_tile);
  series("length", &SuperstepFigures::length);
  json.end_object();

  // The cells of work and wait are written packed (LEB128, then base64), not as arrays of JSON
  // numbers.
  json.key("grid")
      .begin_object()
      .field("tiles", grid.tiles)
      .field("supersteps", grid.supersteps)
      .field("tile_block", grid.tile_block)
      .field("superstep_block", grid.superstep_block)
      .field("rows", grid.rows)
      .field("columns", grid.columns);
  json.key("row_tiles").begin_array();
  for (std::uint32_t tile : grid.row_tiles) {
    json.value(tile);
  }
  json.end_array().field("work", packed(grid.work)).field("wait", packed(grid.wait)).end_object();

  json.key("tables").begin_object();
  begin_table(json, "stragglers",
              {{"tile", "tile", Column::Id},
               {"supersteps", "supersteps as straggler", Column::Count},
               {"excess", "excess cycles", Column::Cycles}});
  // Rows keep the order of steps.stragglers.
  for (const StragglerTile& tile : steps.stragglers) {
    json.begin_array()
        .value(tile.tile)
        .value(tile.supersteps)
        .value(tile.excess_cycles)
        .end_array();
  }
  end_table(json);
  begin_table(
      json, "delay_costs",
      {{"kernel", "kernel", Column::Text}, {"cycles", "delay cost (cycles)", Column::Cycles}});
  for (const DelayCost& cost : steps.delay_costs) {
    json.begin_array().value(cost.kernel).value(cost.cycles).end_array();
  }
  end_table(json);
  begin_table(json, "tiles",
              {{"tile", "tile", Column::Id},
               {"samples", "samples", Column::Count},
               {"total", "total cycles", Column::Cycles},
               {"Exchange", "Exchange", Column::Cycles},
               {"Compute", "Compute", Column::Cycles},
               {"Synchronization", "Synchronization", Column::Cycles},
               {"Idle", "Idle", Column::Cycles}});
  // After the tile, sample count and total come one cell per entry of by_kind, in its order. The
  // four kind headers above must follow that same order.
  for (const TileSummary& tile : summary.tiles) {
    json.begin_array().value(tile.physical_tile).value(tile.samples).value(tile.total);
    for (const DurationStats& stats : tile.by_kind) {
      json.value(stats.total);
    }
    json.end_array();
  }
  end_table(json);
  named_stats_table(json, "kernels", "kernel", summary.kernels);
  named_stats_table(json, "operations", "operation", summary.operations);
  json.end_object();
  json.end_object();
}

// --- The comparison page ----------------------------------------------------------------------

void change_columns(Json& json, std::string_view name, std::string_view what) {
  begin_table(json, name,
              {{"name", what, Column::Text},
               {"status", "status", Column::Text},
               {"base", "base cycles", Column::Cycles},
               {"next", "new cycles", Column::Cycles},
               {"change", "change (cycles)", Column::Signed},
               {"percent", "change (%)", Column::Percent},
               {"base_count", "base samples", Column::Count},
               {"next_count", "new samples", Column::Count}});
}

// This writes every cell of a change row except the first and closes the row. The caller opens the
// row and writes its name, as named_changes and the tiles loop do.
void change_row(Json& json, const Change& change) {
  json.value(name_of(change.status))
      .value(change.base.cycles)
      .value(change.next.cycles)
      .value(change.cycles)
      .value(change.percent)
      .value(change.base.count)
      .value(change.next.count)
      .end_array();
}

void named_changes(Json& json, std::string_view name, std::string_view what,
                   const std::vector<NamedChange>& changes) {
  change_columns(json, name, what);
  for (const NamedChange& item : changes) {
    json.begin_array().value(item.name);
    change_row(json, item.change);
  }
  end_table(json);
}

void comparison_json(Json& json, const PageSource& source, std::string_view title,
                     const ReportComparison& comparison, const SuperstepComparison& steps,
                     const std::vector<PageGate>& gates) {
  begin_page(json, "comparison", title, source);
  json.key("figures").begin_array();
  figure(json, "base_run_length", "base run length (cycles)", comparison.run_length.base.cycles,
         Column::Cycles);
  figure(json, "next_run_length", "new run length (cycles)", comparison.run_length.next.cycles,
         Column::Cycles);
  figure(json, "run_length_percent", "run length change (%)", comparison.run_length.percent,
         Column::Percent);
  figure(json, "base_total", "base cycles, all tiles", comparison.total.base.cycles,
         Column::Cycles);
  figure(json, "next_total", "new cycles, all tiles", comparison.total.next.cycles, Column::Cycles);
  figure(json, "total_percent", "all cycles change (%)", comparison.total.percent, Column::Percent);
  // The superstep figures appear when either run has supersteps.
  if (steps.base.count != 0 || steps.next.count != 0) {
    figure(json, "base_load_balance", "base load balance", steps.base.load_balance, Column::Share);
    figure(json, "next_load_balance", "new load balance", steps.next.load_balance, Column::Share);
    figure(json, "load_balance_points", "load balance change (points)", steps.load_balance_points,
           Column::Signed);
    figure(json, "base_critical_path", "base critical path (cycles)", steps.base.critical_path,
           Column::Cycles);
    figure(json, "next_critical_path", "new critical path (cycles)", steps.next.critical_path,
           Column::Cycles);
    figure(json, "critical_path_percent", "critical path change (%)", steps.critical_path_percent,
           Column::Percent);
  }
  json.end_array();

  json.key("notes").begin_array();
  json.value(comparison.basis == ChangeBasis::Time
                 ? "the clocks differ: changes of kernels, operations and tiles are weighed in time"
                 : "changes are in cycles");
  json.value(
      "a percentage is of the base; an item that appeared counts as +100%, one that vanished as "
      "-100%");
  json.end_array();

  json.key("gates").begin_array();
  for (const PageGate& gate : gates) {
    json.begin_object()
        .field("gate", gate.gate)
        .field("passed", gate.passed)
        .field("detail", gate.detail)
        .end_object();
  }
  json.end_array();

  // Pointers are sorted rather than the changes, so the caller's vector stays as it is and nothing
  // is copied. The series below then all follow superstep order.
  std::vector<const SuperstepChange*> in_order;
  in_order.reserve(steps.by_superstep.size());
  for (const SuperstepChange& change : steps.by_superstep) {
    in_order.push_back(&change);
  }
  std::ranges::sort(in_order, {}, &SuperstepChange::superstep);
  json.key("supersteps").begin_object();
  const auto series = [&](std::string_view name, auto member) {
    json.key(name).begin_array();
    for (const SuperstepChange* change : in_order) {
      json.value(change->*member);
    }
    json.end_array();
  };
  series("superstep", &SuperstepChange::superstep);
  series("base", &SuperstepChange::base_max_work);
  series("next", &SuperstepChange::next_max_work);
  series("change", &SuperstepChange::change_cycles);
  // Presence is an enum that is written under its name, so it gets its own loop instead of a
  // member-pointer series.
  json.key("presence").begin_array();
  for (const SuperstepChange* change : in_order) {
    json.value(name_of(change->presence));
  }
  json.end_array().end_object();

  json.key("tables").begin_object();
  named_changes(json, "kernels", "kernel", comparison.kernels);
  named_changes(json, "operations", "operation", comparison.operations);
  change_columns(json, "tiles", "tile");
  for (const TileChange& tile : comparison.tiles) {
    json.begin_array().value(tile.physical_tile);
    change_row(json, tile.change);
  }
  end_table(json);
  json.end_object();
  json.end_object();
}

// --- The memory page
// ------------------------------------------------------------------------------

std::string_view kind_name(BindingKind kind) { return name_of(kind); }

// Rows follow map.by_use, whose entries are indices into map.tiles. The three slice cells come
// from by_kind in its order, which the input, output and weight headers must follow.
void memory_tiles(Json& json, const MemoryMap& map) {
  begin_table(json, "tiles",
              {{"tile", "tile", Column::Id},
               {"used", "used", Column::Bytes},
               {"free", "free", Column::Bytes},
               {"initialised", "segment data", Column::Bytes},
               {"zero_filled", "zero fill", Column::Bytes},
               {"input", "input slices outside segments", Column::Bytes},
               {"output", "output slices outside segments", Column::Bytes},
               {"weight", "weight slices outside segments", Column::Bytes},
               {"regions", "debug regions", Column::Bytes},
               {"largest_gap", "largest gap", Column::Bytes},
               {"gaps", "gaps", Column::Count}});
  for (std::uint32_t index : map.by_use) {
    const TileMemory& tile = map.tiles[index];
    json.begin_array()
        .value(tile.physical_tile)
        .value(tile.used)
        .value(tile.free)
        .value(tile.initialised)
        .value(tile.zero_filled);
    for (const SliceBytes& bytes : tile.by_kind) {
      json.value(bytes.outside);
    }
    json.value(tile.region_bytes).value(tile.largest_gap).value(tile.gaps).end_array();
  }
  end_table(json);
}

void memory_json(Json& json, const PageSource& source, std::string_view title, const MemoryMap& map,
                 const std::vector<LayoutEntry>& layout,
                 const std::optional<MemoryPageNext>& next) {
  begin_page(json, "memory", title, source);
  // The comparison is shown only when both pointers are set. Otherwise only the base map is shown,
  // even if `next` is given.
  const bool compared = next && next->map != nullptr && next->comparison != nullptr;
  // The figures, the use per tile and the layout are of the build shown: the new one when compared.
  const MemoryMap& shown = compared ? *next->map : map;
  // The window size goes at the top level as well as among the figures; window_start is added at
  // the end.
  json.field("window", std::uint64_t{shown.window.size()});
  json.key("figures").begin_array();
  figure(json, "tiles", "tiles", std::uint64_t{shown.tiles.size()}, Column::Count);
  figure(json, "window", "window per tile", std::uint64_t{shown.window.size()}, Column::Bytes);
  figure(json, "used", "used, all tiles", shown.used, Column::Bytes);
  figure(json, "free", "free, all tiles", shown.free, Column::Bytes);
  figure(json, "initialised", "segment data", shown.initialised, Column::Bytes);
  figure(json, "zero_filled", "zero fill", shown.zero_filled, Column::Bytes);
  // With no tile in by_use, both fullest-tile figures are left out, and layout_tile below is
  // empty.
  if (!shown.by_use.empty()) {
    const TileMemory& fullest = shown.tiles[shown.by_use.front()];
    figure(json, "fullest_tile", "fullest tile", fullest.physical_tile, Column::Text);
    figure(json, "fullest_free", "fullest tile's free bytes", fullest.free, Column::Bytes);
  }
  if (compared) {
    // The base's total use comes from the comparison, because `shown` is then the new build.
    figure(json, "base_used", "base used, all tiles", next->comparison->used.base, Column::Bytes);
    figure(json, "used_change", "change of use (bytes)", next->comparison->used.change,
           Column::Signed);
  }
  json.end_array();

  json.key("notes").begin_array();
  json.value(
      "a tile's use is the union of its segments, binding slices and debug regions; slices "
      "inside segments count in the segments' bytes");
  if (compared) {
    json.value("use per tile, the histogram, the bindings and the layout are of the new build");
  }
  json.end_array();

  json.key("histogram").begin_array();
  for (std::uint32_t count : shown.histogram) {
    json.value(count);
  }
  json.end_array();

  json.key("tables").begin_object();
  memory_tiles(json, shown);
  begin_table(json, "bindings",
              {{"name", "binding", Column::Text},
               {"kind", "kind", Column::Text},
               {"bytes", "bytes", Column::Bytes},
               {"slices", "slices", Column::Count},
               {"tiles", "tiles", Column::Count},
               {"inside", "inside segments", Column::Bytes},
               {"outside", "outside segments", Column::Bytes}});
  // Rows follow bindings_by_bytes, whose entries are indices into shown.bindings.
  for (std::uint32_t index : shown.bindings_by_bytes) {
    const BindingMemory& binding = shown.bindings[index];
    json.begin_array()
        .value(binding.name)
        .value(kind_name(binding.kind))
        .value(binding.bytes.bytes)
        .value(binding.bytes.slices)
        .value(binding.tiles)
        .value(binding.bytes.inside)
        .value(binding.bytes.outside)
        .end_array();
  }
  end_table(json);
  begin_table(json, "layout",
              {{"start", "start", Column::Address},
               {"end", "end", Column::Address},
               {"size", "size", Column::Bytes},
               {"use", "use", Column::Text},
               {"name", "name", Column::Text}});
  // Each entry's size is end minus start. For example, 0x1000 to 0x1800 gives 2048. The braces
  // refuse to compile a narrowing conversion of that difference.
  for (const LayoutEntry& entry : layout) {
    json.begin_array()
        .value(entry.start)
        .value(entry.end)
        .value(std::uint64_t{entry.end - entry.start})
        .value(name_of(entry.use))
        .value(entry.name)
        .end_array();
  }
  end_table(json);
  // The change tables are written only for a comparison, after the tables of the new build.
  if (compared) {
    const MemoryComparison& change = *next->comparison;
    begin_table(json, "tile_changes",
                {{"tile", "tile", Column::Id},
                 {"status", "status", Column::Text},
                 {"base", "base used", Column::Bytes},
                 {"next", "new used", Column::Bytes},
                 {"change", "change (bytes)", Column::Signed},
                 {"base_free", "base free", Column::Bytes},
                 {"next_free", "new free", Column::Bytes}});
    for (const TileMemoryChange& tile : change.tiles) {
      json.begin_array()
          .value(tile.physical_tile)
          .value(name_of(tile.used.status))
          .value(tile.used.base)
          .value(tile.used.next)
          .value(tile.used.change)
          .value(tile.base_free)
          .value(tile.next_free)
          .end_array();
    }
    end_table(json);
    begin_table(json, "binding_changes",
                {{"name", "binding", Column::Text},
                 {"kind", "kind", Column::Text},
                 {"status", "status", Column::Text},
                 {"base", "base bytes", Column::Bytes},
                 {"next", "new bytes", Column::Bytes},
                 {"change", "change (bytes)", Column::Signed},
                 {"base_tiles", "base tiles", Column::Count},
                 {"next_tiles", "new tiles", Column::Count}});
    for (const BindingMemoryChange& binding : change.bindings) {
      json.begin_array()
          .value(binding.name)
          .value(kind_name(binding.kind))
          .value(name_of(binding.bytes.status))
          .value(binding.bytes.base)
          .value(binding.bytes.next)
          .value(binding.bytes.change)
          .value(binding.base_tiles)
          .value(binding.next_tiles)
          .end_array();
    }
    end_table(json);
  }
  json.end_object();
  // The tile is written as text, and it is empty when no tile is in by_use.
  json.key("layout_tile");
  if (shown.by_use.empty()) {
    json.value("");
  } else {
    json.value(std::to_string(shown.tiles[shown.by_use.front()].physical_tile));
  }
  json.field("window_start", std::uint64_t{shown.window.start});
  json.end_object();
}

}  // namespace

// The title is built once and serves both the JSON head and the HTML <title>.
Result<std::string> profile_page(const PageSource& source, const ReportSummary& summary,
                                 const SuperstepAnalysis& supersteps, const SuperstepGrid& grid) {
  return guarded([&]() -> Result<std::string> {
    const std::string title = title_of("profile", source);
    Json json;
    profile_json(json, source, title, summary, supersteps, grid);
    return page(title, source, json);
  });
}

namespace {

// This serves both report types. The analyses run in order and the first error is returned as it
// is. The grid needs the superstep count, so it comes after analyse_supersteps.
template <class Report>
Result<std::string> analysed_profile_page(const PageSource& source, const Report& report) {
  auto summary = summarise_report(report);
  if (!summary) {
    return std::unexpected(std::move(summary.error()));
  }
  auto supersteps = analyse_supersteps(report);
  if (!supersteps) {
    return std::unexpected(std::move(supersteps.error()));
  }
  auto grid = superstep_grid(report, supersteps->count);
  if (!grid) {
    return std::unexpected(std::move(grid.error()));
  }
  return profile_page(source, *summary, *supersteps, *grid);
}

}  // namespace

Result<std::string> profile_page(const PageSource& source, const ReportView& report) {
  return analysed_profile_page(source, report);
}

Result<std::string> profile_page(const PageSource& source, const ProfileReport& report) {
  return analysed_profile_page(source, report);
}

// The gates are written in the order given.
Result<std::string> comparison_page(const PageSource& source, const ReportComparison& comparison,
                                    const SuperstepComparison& supersteps,
                                    const std::vector<PageGate>& gates) {
  return guarded([&]() -> Result<std::string> {
    const std::string title = title_of("comparison", source);
    Json json;
    comparison_json(json, source, title, comparison, supersteps, gates);
    return page(title, source, json);
  });
}

// `next` is taken by value and passed on by reference. It is used only when both its map and
// comparison are set.
Result<std::string> memory_page(const PageSource& source, const MemoryMap& map,
                                const std::vector<LayoutEntry>& fullest_layout,
                                std::optional<MemoryPageNext> next) {
  return guarded([&]() -> Result<std::string> {
    const std::string title = title_of("memory", source);
    Json json;
    memory_json(json, source, title, map, fullest_layout, next);
    return page(title, source, json);
  });
}

// The caller's JSON object becomes the page's body, after a head that this function writes itself.
Result<std::string> history_page(const PageSource& source, std::string_view title,
                                 std::string_view figures_json) {
  return guarded([&]() -> Result<std::string> {
    rapidjson::Document figures;
    // Parsing with an explicit size needs no terminating NUL after the view.
    figures.Parse(figures_json.data(), figures_json.size());
    // Text that does not parse and JSON that is not an object, such as an array or a number, both
    // fail with the same Argument error.
    if (figures.HasParseError() || !figures.IsObject()) {
      return std::unexpected(PackageError::argument("history figures are not a JSON object"));
    }
    Json json;
    begin_page(json, "history", title, source);
    // The five head names are skipped because begin_page wrote them. Every other member is copied
    // as it stands, and end_object closes the page object that begin_page opened.
    json.members(figures, {"kind", "title", "files", "program", "version"}).end_object();
    return page(title, source, json);
  });
}

}  // namespace zor_package
