// The view of a package: records where they lie, the queries of the model with its answers, tile
// images into the caller's buffer, plans read any number of times, and the file underneath.
#include "zor_package/view.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "profiled_sample.hpp"
#include "reader.hpp"
#include "result_text.hpp"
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

void write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

TEST(MappedFileTest, RegularFilesAreMappedAndEverythingElseIsRead) {
  const TemporaryDirectory directory;
  const Bytes bytes = written(package());
  const auto path = directory.path() / "package.zpkg";
  write_file(path, bytes);

  const Result<PackageFile> file = PackageFile::open(path);
  ASSERT_TRUE(file.has_value()) << file.error();
  EXPECT_TRUE(file->file.mapped());
  EXPECT_EQ(render(file->view.to_application()), render(Result<Application>(package())));
  const Result<MappedFile> read = MappedFile::read(path);
  ASSERT_TRUE(read.has_value());
  EXPECT_FALSE(read->mapped());
  EXPECT_TRUE(std::ranges::equal(read->bytes(), bytes));

  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  std::thread writer([&] {
    std::span<const std::uint8_t> rest = bytes;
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
  EXPECT_TRUE(std::ranges::equal(piped->bytes(), bytes));

  const auto empty = directory.path() / "empty";
  write_file(empty, {});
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
    write_file(path, c.bytes);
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

}  // namespace
}  // namespace zor_package
