// The subcommands of zorpkg. Each lives in a file of its own, which adds it to the command line
// with its options and help and, when it is the one chosen, leaves what runs once every argument
// has been parsed; the work itself is the libraries'.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "failure.hpp"

namespace zorpkg {

// What the chosen subcommand runs: the exit status when it completes (validate's verdict is per
// file), or the failure that ended it.
using CommandRun = std::function<Outcome<int>()>;

// Adds a subcommand to `app`; its callback sets `run`.
using AddCommand = void (*)(CLI::App& app, CommandRun& run);

void add_info(CLI::App& app, CommandRun& run);
void add_validate(CLI::App& app, CommandRun& run);
void add_dump(CLI::App& app, CommandRun& run);
void add_assemble(CLI::App& app, CommandRun& run);
void add_image(CLI::App& app, CommandRun& run);
void add_sample(CLI::App& app, CommandRun& run);
void add_profile(CLI::App& app, CommandRun& run);
void add_report(CLI::App& app, CommandRun& run);
void add_supersteps(CLI::App& app, CommandRun& run);
void add_diff(CLI::App& app, CommandRun& run);
void add_memory(CLI::App& app, CommandRun& run);
void add_trace(CLI::App& app, CommandRun& run);

// The exit status of a command that completed.
[[nodiscard]] inline Outcome<int> finished(Outcome<void> outcome) {
  if (!outcome) {
    return std::unexpected(std::move(outcome.error()));
  }
  return kExitOk;
}

// --- What the subcommands' options and help share ---------------------------------------------

// The form of a command's output.
enum class ReportFormat : std::uint8_t { Text, Json, Csv };

// `--json` and `--csv`, which exclude each other and set `format`; the two options are returned
// for the options that exclude them in turn.
struct FormatFlags {
  CLI::Option* json = nullptr;
  CLI::Option* csv = nullptr;
};
FormatFlags add_format_flags(CLI::App& command, ReportFormat& format, const std::string& csv_help);

// `--html`, the self-contained page in place of the other forms (it excludes `format`'s flags);
// returned for the options that exclude it too.
CLI::Option* add_page_flag(CLI::App& command, bool& html, const FormatFlags& format);

// `-o,--output` of a command that writes to standard output unless told otherwise.
void add_output_option(CLI::App& command, std::string& output);

// Accepts a positive whole number of hertz.
[[nodiscard]] CLI::Validator positive_clock();

// A help text filled to 100 columns; indented lines (the examples) stay as they are.
[[nodiscard]] std::string wrapped(std::string_view text);

// The help's note on durations that the 32-bit counters give.
inline constexpr const char* kDurationNote =
    "\nDurations are counter differences modulo 2^32: a step during which the 32-bit counter "
    "wrapped still gets its right duration.";

}  // namespace zorpkg
