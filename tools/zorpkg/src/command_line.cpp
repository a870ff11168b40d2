/*
 * Builds zorpkg's command line: each subcommand adder registers its options and a callback that,
 * once chosen, stores its work in `run`, which runs only after parsing has succeeded and the
 * thread count has been applied. --jobs is accepted before the subcommand and on every subcommand,
 * all writing one shared optional; without it ZOR_THREADS is still checked. Parse errors exit with
 * kExitUsage and usage_line's message, while --help and --version exit with kExitOk. A failure
 * from the work prints its line on standard error and exits with the failure's own status.
 */
#include "command_line.hpp"

#include <CLI/CLI.hpp>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "commands.hpp"
#include "failure.hpp"
#include "zor_package/threads.hpp"
#include "zor_package/version.hpp"

namespace zorpkg {
namespace {

constexpr const char* kDescription =
    "zorpkg: inspect, validate, dump and assemble application packages, extract tile images, map "
    "and compare their tile memory, and "
    "build, summarise, compare and export cycle profiles, and analyse their supersteps.";

constexpr const char* kFooter = R"(
Examples:
  zorpkg sample --profiled -o sample.zpkg      # also writes the run output sample.zpkg.run
  zorpkg info sample.zpkg
  zorpkg validate sample.zpkg other.zpkg
  zorpkg dump sample.zpkg -o sample.json
  zorpkg assemble sample.json -o copy.zpkg
  zorpkg image sample.zpkg --tile 0 -o tile0.bin
  zorpkg image sample.zpkg --all -o images
  zorpkg memory sample.zpkg
  zorpkg memory before.zpkg after.zpkg --fail-above 4096
  zorpkg profile sample.zpkg sample.zpkg.run --clock 1500000000 -o run.zprof
  zorpkg report run.zprof --top 5
  zorpkg sample --bulk-synchronous -o bsp.zprof
  zorpkg supersteps bsp.zprof --csv -o supersteps.csv
  zorpkg diff before.zprof after.zprof --fail-above 5
  zorpkg diff before.zprof after.zprof --fail-balance-drop 2 --fail-critical-path-above 5
  zorpkg trace run.zprof -o run.pftrace
  zorpkg trace run.zprof -o run.trace.json.gz

A FILE given as "-" is standard input or standard output.
The cycle counters of a profiled run are 32 bits wide and wrap: a duration is the difference of
two counter values modulo 2^32, so a counter that wrapped still gives the right duration.
--jobs N, before or after the subcommand, spreads the work over N threads; by default over
ZOR_THREADS, else the processors this process may run on. The output is the same for every count.
A malformed --jobs or ZOR_THREADS is a usage error.
Exit status: 0 on success, 1 when a file or the library reports an error, 2 for a usage error.)";

// The upper bound comes from zor_package::kMaxThreads.
std::string jobs_help() {
  return "threads to work on, 1 to " + std::to_string(zor_package::kMaxThreads) +
         " (default: ZOR_THREADS, else the processors this process may run on); the output is the "
         "same for every count";
}

// One line holding the parser's error text and a pointer to --help.
std::string usage_line(const CLI::App* /*app*/, const CLI::Error& error) {
  return "zorpkg: error: " + std::string(error.what()) + " (see zorpkg --help)\n";
}

// Applies --jobs when given, for the whole process; without it the library takes ZOR_THREADS,
// which is checked here so that a malformed value is refused rather than passed over.
Outcome<void> apply_thread_count(const std::optional<std::string>& jobs) {
  // A given --jobs takes precedence, and the environment is not consulted at all in that case.
  if (jobs) {
    auto count = zor_package::parse_thread_count(*jobs);
    if (!count) {
      return fail("", "--jobs: " + count.error().reason(), kExitUsage);
    }
    zor_package::set_thread_count(*count);
    return {};
  }
  // Only whether ZOR_THREADS parses matters here; the count it yields is not used.
  if (auto configured = zor_package::thread_count_from_environment(); !configured) {
    return fail("", "ZOR_THREADS: " + configured.error().reason(), kExitUsage);
  }
  return {};
}

}  // namespace

// Rejects any non-digit (signs, points, exponents, spaces), the empty string and all zeros:
// "1500000000" passes; "0", "000", "", "+5" and "1e9" fail. An empty return string means the value
// is accepted.
CLI::Validator positive_clock() {
  return CLI::Validator(
      [](std::string& value) -> std::string {
        return value.find_first_not_of("0123456789") != std::string::npos ||
                       value.find_first_not_of('0') == std::string::npos
                   ? "a clock rate is a positive whole number of hertz, got " + value
                   : std::string();
      },
      "HZ");
}

// Splits the text at newlines and breaks each line longer than 100 characters at the last space at
// or before column 100, dropping that space. A line that begins with a space stays whole, as does
// a remainder that begins with one (after two spaces in a row). For example, a 130-character line
// with its last early space at 97 becomes 97 characters, a newline, then 32 more. A final newline
// in the text is kept.
std::string wrapped(std::string_view text) {
  constexpr std::size_t kWidth = 100;
  std::string out;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    while (line.size() > kWidth && !line.starts_with(' ')) {
      std::size_t cut = line.rfind(' ', kWidth);
      // No space within reach, or only a leading one: the rest of the line stays whole rather than
      // being cut mid-word.
      if (cut == std::string_view::npos || cut == 0) {
        break;
      }
      out.append(line.substr(0, cut)) += '\n';
      line.remove_prefix(cut + 1);
    }
    out.append(line);
    if (end != std::string_view::npos) {
      out += '\n';
    }
  }
  return out;
}

FormatFlags add_format_flags(CLI::App& command, ReportFormat& format, const std::string& csv_help) {
  FormatFlags flags;
  // `format` is captured by reference, so it must outlive parsing; the subcommands keep it in
  // their shared options.
  flags.json = command.add_flag_callback(
      "--json", [&format] { format = ReportFormat::Json; }, "JSON for scripts");
  flags.csv = command.add_flag_callback(
      "--csv", [&format] { format = ReportFormat::Csv; }, csv_help);
  flags.json->excludes(flags.csv);
  return flags;
}

CLI::Option* add_page_flag(CLI::App& command, bool& html, const FormatFlags& format) {
  return command
      .add_flag("--html", html,
                "one self-contained HTML page with charts (no network needed to open it)")
      ->excludes(format.json, format.csv);
}

void add_output_option(CLI::App& command, std::string& output) {
  command.add_option("-o,--output", output, "where to write (default: standard output)");
}

int run_command_line(int argc, char** argv) {
  CLI::App app(kDescription, "zorpkg");
  app.set_version_flag("--version", "zorpkg " + std::string(zor_package::kVersion));
  // Exactly one subcommand must be given; otherwise parsing fails with a usage error.
  app.require_subcommand(1);
  app.failure_message(usage_line);
  CommandRun run;

  // Each adder registers its subcommand and a callback that fills `run` only when that subcommand
  // is chosen.
  for (AddCommand add :
       {add_info, add_validate, add_dump, add_assemble, add_image, add_sample, add_profile,
        add_report, add_supersteps, add_diff, add_memory, add_trace}) {
    add(app, run);
  }

  app.footer(wrapped(kFooter));
  // --jobs before the subcommand, or on any subcommand after its name.
  std::optional<std::string> jobs;
  const auto keep_jobs = [&](const std::string& text) { jobs = text; };
  app.add_option_function<std::string>("--jobs", keep_jobs, jobs_help())->type_name("N");
  // Runs after every subcommand has been added, so each of them gets its own --jobs writing to the
  // same `jobs`.
  for (CLI::App* subcommand : app.get_subcommands([](CLI::App*) { return true; })) {
    subcommand->add_option_function<std::string>("--jobs", keep_jobs, jobs_help())->type_name("N");
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // app.exit prints the help, the version or the error; its 0 for --help and --version stays 0,
    // and anything else becomes kExitUsage.
    int status = app.exit(error);
    return status == 0 ? kExitOk : kExitUsage;
  }
  // The thread count is set before the subcommand's work starts, and a malformed value means that
  // work never runs.
  Outcome<int> outcome = finished(apply_thread_count(jobs));
  if (outcome) {
    outcome = run();
  }
  // Standard output is flushed before the error line is written to standard error.
  std::cout.flush();
  if (!outcome) {
    std::cerr << outcome.error().line() << '\n';
    return outcome.error().exit_status;
  }
  return *outcome;
}

}  // namespace zorpkg
