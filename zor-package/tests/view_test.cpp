// The view of a package: records where they lie, the queries of the model with its answers, tile
// images into the caller's buffer, plans read any number of times, and the file underneath.
#include "zor_package/view.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "profiled_sample.hpp"
#include "reader.hpp"
#include "result_text.hpp"
#include "zor_package/files.hpp"
#include "zor_package/model.hpp"

namespace zor_package {
namespace {

// The profiled sample with a third tile whose segments come in address order, with gaps between
// them and zero tails after their data; tile 1's come out of order.
Application package() {
  Application app = tests::profiled_sample();
  app.tiles.push_back(TileImage{
      .physical_tile = 2,
      .segments = {{.address = 0x4c010, .memory_size = 8, .data = {1, 2, 3}},
                   {.address = 0x4c020, .memory_size = 4, .data = {4, 5, 6, 7}},
                   {.address = 0x4c030, .memory_size = 16, .data = {}},
                   {.address = 0x4c040, .memory_size = 2, .data = {8}}},
  });
  return app;
}

Bytes written(const Application& app) {
  Bytes bytes;
  const Result<void> result = app.write(bytes);
  EXPECT_TRUE(result.has_value()) << result.error();
  return bytes;
}

PackageView opened(std::span<const std::uint8_t> bytes) {
  Result<PackageView> view = PackageView::open(bytes);
  EXPECT_TRUE(view.has_value()) << view.error();
  return std::move(view).value();
}

TEST(ViewTest, QueriesAnswerAsTheModelDoes) {
  const Application model = package();
  const Bytes bytes = written(model);
  const PackageView view = opened(bytes);

  EXPECT_EQ(view.compiler_version(), model.compiler_version);
  EXPECT_EQ(render(view.to_application()), render(Result<Application>(model)));
  EXPECT_EQ(render(view.validate()), "ok");
  for (std::uint32_t tile : {0u, 1u, 2u, 3u}) {
    SCOPED_TRACE(tile);
    EXPECT_EQ(render(view.tile_image(tile)), render(model.tile_image(tile)));
  }
  for (std::string_view name : {"profile.cycles", "missing"}) {
    const Result<OutputBinding> in_view = view.output_binding(name);
    const Result<OutputBinding> in_model = model.output_binding(name);
    ASSERT_EQ(in_view.has_value(), in_model.has_value());
    if (in_view) {
      EXPECT_EQ(in_view->base, in_model->base);
      EXPECT_EQ(*in_view->binding, *in_model->binding);
      EXPECT_EQ(in_view->binding, view.outputs().data());
    } else {
      EXPECT_EQ(render(in_view), render(in_model));
    }
  }
  const Bytes run = tests::profiled_run_output();
  EXPECT_EQ(render(view.profile_report(run, 7)), render(model.profile_report(run, 7)));
  const Bytes short_run(run.begin(), run.end() - 1);
  EXPECT_EQ(render(view.profile_report(short_run, 7)), render(model.profile_report(short_run, 7)));
}

TEST(ViewTest, TileImagesAreWrittenIntoTheCallersBuffer) {
  const Application model = package();
  const Bytes bytes = written(model);
  const PackageView view = opened(bytes);
  for (std::uint32_t tile : {0u, 1u, 2u}) {
    SCOPED_TRACE(tile);
    const Bytes image = model.tile_image(tile).value();
    Bytes buffer(image.size() + 5, 0xaa);
    const Result<TileImageExtent> extent = view.write_tile_image(tile, buffer);
    ASSERT_TRUE(extent.has_value()) << extent.error();
    EXPECT_EQ(*extent, view.tile_image_extent(tile).value());
    EXPECT_EQ(extent->size, image.size());
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + extent->size), image);
    EXPECT_EQ(Bytes(buffer.begin() + extent->size, buffer.end()), Bytes(5, 0xaa));

    Bytes short_buffer(image.size() - 1, 0xaa);
    const Result<TileImageExtent> refused = view.write_tile_image(tile, short_buffer);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().reason(),
              "tile image buffer holds " + std::to_string(image.size() - 1) +
                  " bytes, the image needs " + std::to_string(image.size()));
    EXPECT_EQ(short_buffer, Bytes(image.size() - 1, 0xaa));
  }
  EXPECT_EQ(view.tile_image_extent(2).value(),
            (TileImageExtent{.load_base = 0x4c010, .size = 0x32}));
  Bytes buffer(64);
  EXPECT_TRUE(view.write_tile_image(9, buffer).error().is_invalid("unknown tile 9"));
}

TEST(ViewTest, PlansCanBeReadAnyNumberOfTimes) {
  // Opened with no slack at all: the traversal limit is spent on opening, and every later read
  // of the plans would overrun it if it were still counted.
  const Application model = package();
  const Bytes bytes = written(model);
  Result<PackageView> view = open_view(bytes, 0);
  ASSERT_TRUE(view.has_value()) << view.error();
  ASSERT_EQ(view->profile_plan_count(), 1u);
  EXPECT_EQ(view->profile_plan_tile(0), 1u);
  EXPECT_EQ(view->profile_plan_steps(0), 2u);
  const Bytes run = tests::profiled_run_output();
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(render(view->profile_tiles()),
              render(Result<std::vector<TileProfilePlan>>(model.profile_tiles)));
    ASSERT_TRUE(view->profile_report(run, 1).has_value());
    ASSERT_TRUE(view->validate().has_value());
  }
}

TEST(ViewTest, StepKindsAreTheModelsWithoutConvertingTheSteps) {
  Application model = package();
  std::vector<ProfileStep>& steps = model.profile_tiles.front().steps;
  for (StepKind kind : {StepKind::Idle, StepKind::Synchronization, StepKind::Compute}) {
    const auto local_index = static_cast<std::uint32_t>(steps.size());
    steps.push_back(ProfileStep{.local_index = local_index, .kind = kind});
  }
  model.profile_tiles.push_back(TileProfilePlan{.physical_tile = 0, .steps = {}});
  const Bytes bytes = written(model);
  const PackageView view = opened(bytes);

  ASSERT_EQ(view.profile_plan_count(), model.profile_tiles.size());
  for (std::size_t plan = 0; plan < model.profile_tiles.size(); ++plan) {
    SCOPED_TRACE(plan);
    const std::vector<ProfileStep>& expected = model.profile_tiles[plan].steps;
    ASSERT_EQ(view.profile_plan_steps(plan), expected.size());
    for (std::size_t step = 0; step < expected.size(); ++step) {
      EXPECT_EQ(view.profile_step_kind(plan, step), expected[step].kind) << step;
    }
  }
}

TEST(ViewTest, PlanIndexesOutOfRangeGiveTheDocumentedResult) {
  const Bytes bytes = written(package());
  Result<PackageView> view = PackageView::open(bytes);
  ASSERT_TRUE(view.has_value()) << view.error();
  ASSERT_EQ(view->profile_plan_count(), 1u);
  ASSERT_EQ(view->profile_plan_steps(0), 2u);
  for (std::size_t index : {std::size_t{1}, std::size_t{1} << 40, SIZE_MAX}) {
    SCOPED_TRACE(index);
    const std::size_t beyond_steps = std::max<std::size_t>(index, 2);
    const Result<TileProfilePlan> plan = view->profile_plan(index);
    ASSERT_FALSE(plan.has_value());
    EXPECT_TRUE(plan.error().is_invalid("profile plan index " + std::to_string(index) +
                                        " is out of range (1 plans)"))
        << plan.error();
#ifdef NDEBUG
    EXPECT_EQ(view->profile_plan_tile(index), 0u);
    EXPECT_EQ(view->profile_plan_steps(index), 0u);
    EXPECT_EQ(view->profile_step_kind(index, 0), StepKind::Exchange);
    EXPECT_EQ(view->profile_step_kind(0, beyond_steps), StepKind::Exchange);
#else
    EXPECT_DEATH((void)view->profile_plan_tile(index), "index out of range");
    EXPECT_DEATH((void)view->profile_plan_steps(index), "index out of range");
    EXPECT_DEATH((void)view->profile_step_kind(index, 0), "index out of range");
    EXPECT_DEATH((void)view->profile_step_kind(0, beyond_steps), "index out of range");
#endif
  }
}

TEST(ViewTest, MisalignedInputIsCopiedOnceAndOwnedByTheView) {
  const Application model = package();
  const Bytes bytes = written(model);
  Bytes buffer(bytes.size() + 1);
  std::copy(bytes.begin(), bytes.end(), buffer.begin() + 1);
  const PackageView view = opened(std::span(buffer).subspan(1));
  std::fill(buffer.begin(), buffer.end(), 0xee);
  EXPECT_EQ(render(view.to_application()), render(Result<Application>(model)));
}

class TemporaryDirectory {
 public:
  TemporaryDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zor-view-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
  ~TemporaryDirectory() { std::filesystem::remove_all(path_); }
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

void put_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

TEST(MappedFileTest, RegularFilesAreMappedAndEverythingElseIsRead) {
  const TemporaryDirectory directory;
  const Bytes bytes = written(package());
  const auto path = directory.path() / "package.zpkg";
  put_file(path, bytes);

  const Result<PackageFile> file = PackageFile::open(path);
  ASSERT_TRUE(file.has_value()) << file.error();
  EXPECT_TRUE(file->file.mapped());
  EXPECT_EQ(render(file->view.to_application()), render(Result<Application>(package())));
  const Result<MappedFile> read = MappedFile::read(path);
  ASSERT_TRUE(read.has_value());
  EXPECT_FALSE(read->mapped());
  EXPECT_TRUE(std::ranges::equal(read->bytes(), bytes));

  // A pipe holds 64 KiB at a time: several hundred KiB come through it in many reads.
  Bytes large_bytes(400 * 1024 + 3);
  for (std::size_t i = 0; i < large_bytes.size(); ++i) {
    large_bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 4096);
  }
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  std::thread writer([&] {
    std::span<const std::uint8_t> rest = large_bytes;
    while (!rest.empty()) {
      const ssize_t sent = ::write(pipe_ends[1], rest.data(), rest.size());
      ASSERT_GT(sent, 0);
      rest = rest.subspan(static_cast<std::size_t>(sent));
    }
    ::close(pipe_ends[1]);
  });
  const Result<MappedFile> piped =
      MappedFile::open("/proc/self/fd/" + std::to_string(pipe_ends[0]));
  writer.join();
  ::close(pipe_ends[0]);
  ASSERT_TRUE(piped.has_value()) << piped.error();
  EXPECT_FALSE(piped->mapped());
  EXPECT_TRUE(std::ranges::equal(piped->bytes(), large_bytes));

  const auto empty = directory.path() / "empty";
  put_file(empty, {});
  const Result<MappedFile> nothing = MappedFile::open(empty);
  ASSERT_TRUE(nothing.has_value());
  EXPECT_TRUE(nothing->bytes().empty());
  EXPECT_EQ(render(PackageFile::open(empty)), render(Application::read({})));
}

// What a view opened over `bytes` holds, or its error.
std::string opened_as_model(std::span<const std::uint8_t> bytes) {
  const Result<PackageView> view = PackageView::open(bytes);
  return view ? render(view->to_application()) : render(view);
}

// Reading ahead is a hint: over any mapped bytes, a package or not, whole or cut short, it
// changes nothing that a view then sees; over bytes that are no mapping it does nothing.
TEST(MappedFileTest, ReadingRecordsAheadLeavesEveryFileAsItWas) {
  const TemporaryDirectory directory;
  const Bytes package_bytes = written(package());
  Bytes no_tiles_data = written(package());
  no_tiles_data[8] ^= 0xff;  // the root pointer, now pointing nowhere sensible
  const struct {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"package", package_bytes},
      {"cut short", Bytes(package_bytes.begin(), package_bytes.begin() + 40)},
      {"bad root", no_tiles_data},
      {"not a message", Bytes(4096, 0xff)},
      {"one byte", Bytes{7}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = directory.path() / c.name;
    put_file(path, c.bytes);
    const Result<MappedFile> file = MappedFile::open(path);
    ASSERT_TRUE(file.has_value()) << file.error();
    ASSERT_TRUE(file->mapped());
    read_records_ahead(file->bytes());
    read_records_ahead(file->bytes().subspan(1));  // not where a mapping starts
    EXPECT_TRUE(std::ranges::equal(file->bytes(), c.bytes));
    EXPECT_EQ(opened_as_model(file->bytes()), opened_as_model(c.bytes));
  }
  read_records_ahead({});
}

TEST(MappedFileTest, FailuresOfTheSystemAreIoErrors) {
  const TemporaryDirectory directory;
  const struct {
    std::filesystem::path path;
    std::errc code;
  } cases[] = {
      {directory.path() / "missing", std::errc::no_such_file_or_directory},
      {directory.path(), std::errc::is_a_directory},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const Result<PackageFile> file = PackageFile::open(c.path);
    ASSERT_FALSE(file.has_value());
    EXPECT_EQ(file.error().kind(), ErrorKind::Io);
    EXPECT_EQ(file.error().reason(), std::make_error_code(c.code).message());
  }
}

// Standard input given as "-" that a caller has read in part: its bytes start at its position.
TEST(MappedFileTest, StandardInputIsTakenFromItsPosition) {
  const TemporaryDirectory directory;
  const Bytes bytes = written(package());
  // 100 bytes that a reader of standard input has taken already, then the package.
  Bytes stored(100 + bytes.size(), 0xee);
  std::ranges::copy(bytes, stored.begin() + 100);
  const auto path = directory.path() / "input";
  put_file(path, stored);

  const int saved = ::dup(STDIN_FILENO);
  ASSERT_GE(saved, 0);
  for (off_t position : {off_t{0}, off_t{100}}) {
    SCOPED_TRACE(position);
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::lseek(fd, position, SEEK_SET), position);
    ASSERT_EQ(::dup2(fd, STDIN_FILENO), STDIN_FILENO);
    ::close(fd);
    const Result<MappedFile> opened_input = MappedFile::open("-");
    ASSERT_TRUE(opened_input.has_value()) << opened_input.error();
    EXPECT_TRUE(std::ranges::equal(opened_input->bytes(),
                                   std::span(stored).subspan(std::size_t(position))));
    EXPECT_EQ(opened_input->mapped(), position == 0);
  }
  ::dup2(saved, STDIN_FILENO);
  ::close(saved);
}

// The names in `directory`, to see that no temporary file stays behind.
std::vector<std::string> names_in(const std::filesystem::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  std::ranges::sort(names);
  return names;
}

Bytes file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// A file size limit, as a full disk would, stops a write half-way; SIGXFSZ is ignored so that
// the write fails with EFBIG instead of ending the process. Both are restored on destruction.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  void (*previous_)(int) = nullptr;
};

TEST(OutputFileTest, WritesReplaceTheFileWhole) {
  const TemporaryDirectory directory;
  const auto path = directory.path() / "out.zpkg";
  const Bytes first(1000, 1);
  const Bytes second(5000, 2);
  ASSERT_TRUE(zor_package::write_file(path, first).has_value());
  ASSERT_TRUE(zor_package::write_file(path, second).has_value());
  EXPECT_EQ(file_bytes(path), second);
  EXPECT_EQ(names_in(directory.path()), std::vector<std::string>{"out.zpkg"});
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::owner_read,
            std::filesystem::perms::owner_read);
}

// The umask of the process for as long as it lives, restored on destruction.
class Umask {
 public:
  explicit Umask(mode_t mask) : saved_(::umask(mask)) {}
  ~Umask() { ::umask(saved_); }
  Umask(const Umask&) = delete;
  Umask& operator=(const Umask&) = delete;

 private:
  mode_t saved_;
};

// A written file has the mode of any new file, 0666 less the umask, from its creation on (the
// temporary file too), and the umask stays as it was.
TEST(OutputFileTest, TheModeFollowsTheUmask) {
  const TemporaryDirectory directory;
  for (const auto& [mask, mode] : {std::pair<mode_t, mode_t>{022, 0644}, {077, 0600}, {0, 0666}}) {
    SCOPED_TRACE(testing::Message() << std::oct << mask);
    const Umask umask(mask);
    const auto path = directory.path() / "out.zpkg";
    std::filesystem::remove(path);
    Result<OutputFile> output = OutputFile::create(path);
    ASSERT_TRUE(output.has_value()) << output.error();
    struct stat status {};
    ASSERT_EQ(::stat(output->temporary_path().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, mode) << "the temporary file";
    ASSERT_TRUE(output->write(Bytes(10, 1)).has_value());
    ASSERT_TRUE(output->commit().has_value());
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, mode);
    EXPECT_EQ(::umask(mask), mask) << "the umask is left as it was";
  }
}

TEST(OutputFileTest, AFailedWriteKeepsThePreviousFileAndLeavesNoTemporary) {
  const TemporaryDirectory directory;
  const auto path = directory.path() / "out.zpkg";
  const Bytes previous(1000, 1);
  ASSERT_TRUE(zor_package::write_file(path, previous).has_value());
  const Bytes larger(256 * 1024, 2);
  {
    const FileSizeLimit limit(64 * 1024);
    const Result<void> whole = zor_package::write_file(path, larger);
    ASSERT_FALSE(whole.has_value());
    EXPECT_EQ(whole.error().io_code(), std::make_error_code(std::errc::file_too_large));

    // Piece by piece: the failure is kept, and commit reports it without renaming.
    Result<OutputFile> output = OutputFile::create(path);
    ASSERT_TRUE(output.has_value()) << output.error();
    EXPECT_TRUE(std::filesystem::exists(output->temporary_path()));
    Result<void> written;
    for (int i = 0; i < 8 && written.has_value(); ++i) {
      written = output->write(std::span(larger).first(32 * 1024));
    }
    EXPECT_FALSE(written.has_value());
    EXPECT_FALSE(output->commit().has_value());
  }
  EXPECT_EQ(file_bytes(path), previous);
  EXPECT_EQ(names_in(directory.path()), std::vector<std::string>{"out.zpkg"});

  // An output dropped without commit removes its temporary file and leaves the destination.
  {
    Result<OutputFile> dropped = OutputFile::create(path);
    ASSERT_TRUE(dropped.has_value());
    ASSERT_TRUE(dropped->write(larger).has_value());
  }
  EXPECT_EQ(file_bytes(path), previous);
  EXPECT_EQ(names_in(directory.path()), std::vector<std::string>{"out.zpkg"});

  const Result<OutputFile> nowhere = OutputFile::create(directory.path() / "missing" / "out");
  ASSERT_FALSE(nowhere.has_value());
  EXPECT_EQ(nowhere.error().io_code(), std::make_error_code(std::errc::no_such_file_or_directory));
}

// The size of the file at `path`, as the system has it now.
std::uintmax_t size_on_disk(const std::filesystem::path& path) {
  return std::filesystem::file_size(path);
}

// Many small writes reach the file as whole buffers, a large one as it is, all in order; a stream
// dropped uncommitted leaves nothing behind.
TEST(OutputFileStreamTest, SmallWritesReachTheFileInWholeBuffers) {
  const TemporaryDirectory directory;
  const auto path = directory.path() / "trace.json";
  Result<OutputFileStream> output = OutputFileStream::create(path, 64);
  ASSERT_TRUE(output.has_value()) << output.error();
  Bytes expected;
  std::vector<std::uintmax_t> sizes_seen;
  for (int i = 0; i < 200; ++i) {
    const auto byte = static_cast<std::uint8_t>(i);
    output->write(&byte, 1);
    expected.push_back(byte);
    const std::uintmax_t size = size_on_disk(output->file().temporary_path());
    if (sizes_seen.empty() || sizes_seen.back() != size) {
      sizes_seen.push_back(size);
    }
  }
  EXPECT_EQ(sizes_seen, (std::vector<std::uintmax_t>{0, 64, 128, 192}));
  // Pieces that fill the buffer, pass it by or are larger than it, after what is buffered.
  for (const std::size_t piece : {std::size_t{1}, std::size_t{63}, std::size_t{100}, std::size_t{5},
                                  std::size_t{64}, std::size_t{300}}) {
    const Bytes bytes(piece, static_cast<std::uint8_t>(piece));
    output->write(std::span(bytes));
    expected.insert(expected.end(), bytes.begin(), bytes.end());
  }
  ASSERT_TRUE(output->commit().has_value());
  EXPECT_EQ(file_bytes(path), expected);
  EXPECT_EQ(names_in(directory.path()), std::vector<std::string>{"trace.json"});

  {
    Result<OutputFileStream> dropped = OutputFileStream::create(path, 64);
    ASSERT_TRUE(dropped.has_value());
    const Bytes bytes(1000, 7);
    dropped->write(std::span(bytes));
  }
  EXPECT_EQ(file_bytes(path), expected);
  EXPECT_EQ(names_in(directory.path()), std::vector<std::string>{"trace.json"});
}

// Standard output on /dev/full for as long as it lives: every write of it fails with ENOSPC.
class FullStandardOutput {
 public:
  FullStandardOutput() : saved_(::dup(STDOUT_FILENO)) {
    std::fflush(stdout);
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ::dup2(full, STDOUT_FILENO);
    ::close(full);
  }
  ~FullStandardOutput() {
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
  }
  FullStandardOutput(const FullStandardOutput&) = delete;
  FullStandardOutput& operator=(const FullStandardOutput&) = delete;

 private:
  int saved_;
};

// A failed write is kept and reported by commit, whether it came from a whole buffer, from a write
// larger than the buffer or from what was still buffered at commit.
TEST(OutputFileStreamTest, AFailedWriteIsReportedByCommit) {
  struct Case {
    const char* name;
    std::size_t pieces;
    std::size_t piece_size;
  };
  for (const Case& c : {Case{"buffered at commit", 1, 10}, Case{"whole buffers", 1000, 1},
                        Case{"larger than the buffer", 1, 1000}}) {
    SCOPED_TRACE(c.name);
    Result<void> committed;
    {
      const FullStandardOutput full;
      Result<OutputFileStream> output = OutputFileStream::create("-", 64);
      ASSERT_TRUE(output.has_value());
      const Bytes piece(c.piece_size, 1);
      for (std::size_t i = 0; i < c.pieces; ++i) {
        output->write(std::span(piece));
      }
      committed = output->commit();
    }
    ASSERT_FALSE(committed.has_value());
    EXPECT_EQ(committed.error().io_code(), std::make_error_code(std::errc::no_space_on_device));
  }
}

}  // namespace
}  // namespace zor_package
