#include "update/net/file_system_source.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "testing/http_test_server.h"
#include "testing/read_all.h"
#include "testing/temp_dir.h"

namespace wn6::update::net {
namespace {

using testing::PatternBytes;
using testing::ReadAll;

std::size_t OpenDescriptors() {
  return static_cast<std::size_t>(std::distance(
      std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator()));
}

class FileSystemSourceTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::WriteFile(dir_ / "packs/a.pack", PatternBytes(0, 1000)); }

  Uri FileUrl(std::string_view relative) const { return Uri::FromLocalPath(dir_ / relative); }

  testing::TempDir dir_;
  FileSystemSource source_;
};

TEST_F(FileSystemSourceTest, ServesWholeFilesAndRangesUpToTheExactEnd) {
  struct Case {
    std::optional<ByteRange> range;
    std::int64_t offset;
    std::int64_t length;
  };
  const Case cases[] = {
      {std::nullopt, 0, 1000},
      {ByteRange{0, 1000}, 0, 1000},
      {ByteRange{100, 50}, 100, 50},
      {ByteRange{999, 1}, 999, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    auto stream = source_.OpenRead(FileUrl("packs/a.pack"), c.range, {});
    EXPECT_EQ(ReadAll(*stream, {}, 7), PatternBytes(c.offset, c.length));
  }
  auto bounded = source_.OpenRead(FileUrl("packs/a.pack"), ByteRange{10, 20}, {});
  auto* view = dynamic_cast<FileSystemSource::OwningBounded*>(bounded.get());
  ASSERT_NE(view, nullptr);
  char buffer[5];
  ASSERT_EQ(view->Read(buffer, {}), 5u);
  EXPECT_EQ(view->Length(), 20);
  EXPECT_EQ(view->Position(), 5);
}

TEST_F(FileSystemSourceTest, AnswersLikeAServerForMissingFilesAndRangesPastTheEnd) {
  std::filesystem::create_directories(dir_ / "folder");
  struct Case {
    Uri uri;
    std::optional<ByteRange> range;
    std::string message;
    std::optional<int> status;
  };
  const std::string pack = (dir_ / "packs/a.pack").string();
  const Case cases[] = {
      {FileUrl("packs/a.pack"), ByteRange{1, 1000}, "range outside " + pack, 416},
      {FileUrl("packs/a.pack"), ByteRange{1000, 1}, "range outside " + pack, 416},
      {FileUrl("packs/missing.pack"), std::nullopt,
       "not found: " + (dir_ / "packs/missing.pack").string(), 404},
      {FileUrl("packs/a.pack/inside"), std::nullopt,
       "not found: " + (dir_ / "packs/a.pack/inside").string(), 404},
      {FileUrl("folder"), std::nullopt, "not found: " + (dir_ / "folder").string(), 404},
      {Uri::Parse("http://127.0.0.1/packs/a.pack"), std::nullopt,
       "not a file URL: http://127.0.0.1/packs/a.pack", std::nullopt},
  };
  const std::size_t descriptors = OpenDescriptors();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      source_.OpenRead(c.uri, c.range, {});
      ADD_FAILURE() << "expected HttpSourceException";
    } catch (const HttpSourceException& e) {
      EXPECT_EQ(e.Message(), c.message);
      EXPECT_EQ(e.StatusCode(), c.status);
    }
  }
  EXPECT_EQ(OpenDescriptors(), descriptors) << "a refused file is closed again";
}

TEST_F(FileSystemSourceTest, AFifoIsNotServedAndDoesNotHang) {
  ASSERT_EQ(mkfifo((dir_ / "pipe").c_str(), 0600), 0);
  try {
    source_.OpenRead(FileUrl("pipe"), std::nullopt, {});
    FAIL() << "expected HttpSourceException";
  } catch (const HttpSourceException& e) {
    EXPECT_EQ(e.StatusCode(), 404);
  }
}

TEST_F(FileSystemSourceTest, AFileThatShrinksUnderARangeIsAnEarlyEndNotAShortRange) {
  auto stream = source_.OpenRead(FileUrl("packs/a.pack"), ByteRange{500, 500}, {});
  std::filesystem::resize_file(dir_ / "packs/a.pack", 600);
  EXPECT_THROW(ReadAll(*stream), EndOfStreamException);
}

TEST_F(FileSystemSourceTest, RefusesRangesWithoutBytes) {
  EXPECT_THROW(source_.OpenRead(FileUrl("packs/a.pack"), ByteRange{0, 0}, {}),
               ArgumentOutOfRangeException);
  EXPECT_THROW(source_.OpenRead(FileUrl("packs/a.pack"), ByteRange{-1, 5}, {}),
               ArgumentOutOfRangeException);
}

}  // namespace
}  // namespace wn6::update::net
