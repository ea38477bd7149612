#include "update/folder/temporary_game_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "testing/temp_dir.h"
#include "update/base/errors.h"
#include "update/folder/file_operations.h"
#include "update/folder/held_folder.h"

namespace wn6::update {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

HeldFolder Hold(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  EXPECT_TRUE(fd.Valid());
  return HeldFolder(std::move(fd), path, "");
}

// A copy's source is a file of the game folder that anything on the machine may have
// replaced since it was written: a FIFO there must be refused, not waited on for a writer
// that never comes.
TEST(TemporaryGameFileTest, ACopyFromAFifoIsRefusedWithoutWaiting) {
  TempDir temp;
  ASSERT_EQ(::mkfifo((temp / "a.bin").c_str(), 0644), 0);
  const HeldFolder folder = Hold(temp.path());
  PosixFileOperations operations;

  try {
    TemporaryGameFile::CopyFrom(folder, "a.bin", folder, "b.bin.wn6tmp", 4, operations, {},
                                [](std::string_view) {});
    FAIL() << "the copy from a FIFO succeeded";
  } catch (const LocalFileException& e) {
    EXPECT_NE(e.Message().find("is not a regular file"), std::string::npos) << e.Message();
  }
  EXPECT_FALSE(fs::exists(temp / "b.bin.wn6tmp"));
}

}  // namespace
}  // namespace wn6::update
