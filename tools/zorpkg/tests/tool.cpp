/*
 * Runs the built zorpkg as a child process and provides the file helpers the end-to-end tests use
 * to make its inputs. The tool's standard output and standard error go to files in a fresh
 * TempDir, and the child's stdin comes from a file. After the child exits, zorpkg() reads those
 * files back into a ToolRun. Input bytes come either from the library's own writers
 * (package_bytes, report_bytes) or from the capnp tool's text encoder (capnp_encode). Each TempDir
 * is made by mkdtemp and removed with its contents when it goes out of scope.
 */
#include "tool.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "zor_selfcheck/tests.hpp"

// Passed to posix_spawn so that the child inherits the test's environment.
extern char** environ;

namespace zorpkg::e2e {

using namespace zor_package;

TempDir::TempDir() {
  // mkdtemp fills in the trailing XXXXXX in place, so the pattern must be a writable buffer;
  // std::string::data() is writable.
  std::string pattern = (fs::temp_directory_path() / "zorpkg-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot create a temporary directory");
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overload keeps the destructor from throwing; a failed removal is ignored.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

std::vector<std::string> TempDir::files() const {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(path_)) {
    names.push_back(entry.path().filename().string());
  }
  // directory_iterator gives no defined order, so sorting makes the list comparable in tests.
  std::ranges::sort(names);
  return names;
}

ToolRun zorpkg(const std::vector<std::string>& args, const std::string& input) {
  // This directory holds the captured streams and is removed only when the function returns, after
  // they have been read.
  TempDir capture;
  std::string out_path = capture / "out";
  std::string err_path = capture / "err";
  std::vector<std::string> words{ZORPKG_EXECUTABLE};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into `words`, so `words` must not change size until the spawn is done.
  for (std::string& word : words) {
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // An empty `input` opens /dev/null, so the tool never reads the test runner's own stdin.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO,
                                   input.empty() ? "/dev/null" : input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ToolRun run;
  if (spawned != 0) {
    // A non-fatal failure; the caller gets status -1 with empty streams.
    ADD_FAILURE() << "cannot run " << argv[0];
    return run;
  }
  int status = 0;
  // The out and err files are complete only once the child has exited.
  waitpid(pid, &status, 0);
  // A child ended by a signal is reported as -1, as ToolRun documents.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = read_text(out_path);
  run.err = read_text(err_path);
  return run;
}

Bytes read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A missing file gives an empty result, because the failed stream's iterator compares equal to
  // the end iterator.
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_profiled_report(const TempDir& dir, const std::string& report) {
  // ASSERT_* returns from this helper only, so the calling test goes on unless it checks for a
  // fatal failure.
  ASSERT_EQ(zorpkg({"sample", "--profiled", "-o", dir / "p.zpkg"}).status, 0);
  ToolRun run = zorpkg(
      {"profile", dir / "p.zpkg", dir / "p.zpkg.run", "--clock", "1500000000", "-o", report});
  ASSERT_EQ(run.status, 0) << run.err;
}

std::string gunzip(const std::string& path) {
  gzFile file = gzopen(path.c_str(), "rb");
  EXPECT_NE(file, nullptr);
  std::string text;
  std::array<char, 4096> buffer{};
  // gzread returns 0 at the end and -1 on error, and either ends the loop; a null file skips it.
  for (int count; file != nullptr && (count = gzread(file, buffer.data(), buffer.size())) > 0;) {
    text.append(buffer.data(), static_cast<std::size_t>(count));
  }
  if (file != nullptr) {
    gzclose(file);
  }
  return text;
}

void write_bytes(const std::string& path, const Bytes& bytes) {
  // The temporary stream is flushed and closed at the end of the full expression.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

void write_text(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

Bytes package_bytes(const Application& package) {
  Bytes bytes;
  auto written = package.write(bytes);
  // A non-fatal check: on failure, whatever the writer left in `bytes` is returned.
  EXPECT_TRUE(written.has_value()) << written.error();
  return bytes;
}

Bytes report_bytes(const ProfileReport& report) {
  Bytes bytes;
  auto written = report.write(bytes);
  EXPECT_TRUE(written.has_value()) << written.error();
  return bytes;
}

Bytes capnp_encode(const std::string& schema, const std::string& root, const std::string& text) {
  TempDir dir;
  write_text(dir / "in.txt", text);
  // Each path is single-quoted for the shell; capnp's stderr goes to err.txt so that a failure can
  // report it.
  std::string command = std::string("'") + ZOR_CAPNP_EXECUTABLE + "' encode '" + ZOR_SCHEMA_DIR +
                        "/" + schema + ".capnp' " + root + " < '" + (dir / "in.txt") + "' > '" +
                        (dir / "out.bin") + "' 2> '" + (dir / "err.txt") + "'";
  if (std::system(command.c_str()) != 0) {
    ADD_FAILURE() << command << ":\n" << read_text(dir / "err.txt");
    return {};
  }
  return read_bytes(dir / "out.bin");
}

}  // namespace zorpkg::e2e
