#include "update/folder/atomic_file.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "testing/faulty_file_operations.h"
#include "testing/temp_dir.h"
#include "update/base/errors.h"

namespace wn6::update {
namespace {

namespace fs = std::filesystem;
using testing::FaultyFileOperations;
using testing::FileCall;
using testing::ReadFile;
using testing::WriteFile;

class AtomicFileTest : public ::testing::Test {
 protected:
  fs::path Folder() const { return dir_ / "cache"; }
  fs::path File() const { return Folder() / "notes.json"; }
  fs::path Twin() const { return Folder() / "notes.json.tmp"; }

  // The LocalFileException message of a write of "new" through `operations`, or "".
  std::string Write(IFileOperations& operations) {
    try {
      WriteFileAtomic(Folder(), "notes.json", "new", operations);
    } catch (const LocalFileException& e) {
      return e.Message();
    }
    return "";
  }

  testing::TempDir dir_;
};

TEST_F(AtomicFileTest, AFailingStepLeavesTheOldFileAndNoTwin) {
  struct Case {
    const char* step;
    FileCall call;
    int error;
    int skip;  // matching calls that pass first
    std::string message;
    const char* left;  // the file's content afterwards
  };
  const std::string twin = "'" + Twin().string() + "': ";
  const Case cases[] = {
      {"removing a stale twin", FileCall::Unlink, EBUSY, 0,
       "cannot write " + twin + "Device or resource busy", "old"},
      {"writing", FileCall::Write, ENOSPC, 0, "cannot write " + twin + "No space left on device",
       "old"},
      {"flushing the twin", FileCall::Fsync, EIO, 0, "cannot write " + twin + "Input/output error",
       "old"},
      {"closing", FileCall::Close, EIO, 0, "cannot write " + twin + "Input/output error", "old"},
      {"renaming", FileCall::Rename, EBUSY, 0,
       "cannot replace '" + File().string() + "': Device or resource busy", "old"},
      // The new file is in place, but a crash could still bring back the old one.
      {"flushing the folder", FileCall::Fsync, EIO, 1,
       "cannot flush folder '" + Folder().string() + "': Input/output error", "new"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    WriteFile(File(), "old");
    FaultyFileOperations faults;
    faults.Fail(c.call, c.error, 1, "", c.skip);
    EXPECT_EQ(Write(faults), c.message);
    EXPECT_EQ(ReadFile(File()), c.left);
    EXPECT_FALSE(fs::exists(fs::symlink_status(Twin())));
  }
}

TEST_F(AtomicFileTest, NothingPlantedAtEitherNameIsWrittenThrough) {
  WriteFile(dir_ / "outside", "untouched");
  fs::create_directories(Folder());
  FaultyFileOperations faults;

  fs::create_symlink(dir_ / "outside", Twin());
  EXPECT_EQ(Write(faults), "");
  EXPECT_EQ(ReadFile(File()), "new");

  ASSERT_EQ(::mkfifo(Twin().c_str(), 0600), 0);  // would block an open for writing
  EXPECT_EQ(Write(faults), "");

  fs::remove(File());
  fs::create_symlink(dir_ / "outside", File());
  EXPECT_EQ(Write(faults), "");
  EXPECT_FALSE(fs::is_symlink(File()));
  EXPECT_EQ(ReadFile(File()), "new");
  EXPECT_EQ(ReadFile(dir_ / "outside"), "untouched");
  EXPECT_FALSE(fs::exists(fs::symlink_status(Twin())));
  // Twin and file flushed, then the folder; the twin moved once.
  EXPECT_EQ(faults.Calls(FileCall::Fsync), 3 * 2);
  EXPECT_EQ(faults.Calls(FileCall::Rename), 3);

  // A folder at the twin's name is not removed: the write fails and names it.
  fs::create_directory(Twin());
  EXPECT_EQ(Write(faults), "cannot write '" + Twin().string() + "': Is a directory");
  EXPECT_EQ(ReadFile(File()), "new");
}

// A document and its signature: a failure while the twins are made changes neither file; a
// failed rename leaves the files moved before it replaced, and no twin in either case.
TEST_F(AtomicFileTest, FilesReplacedTogetherAreAllWrittenBeforeAnyIsMoved) {
  struct Case {
    const char* step;
    FileCall call;
    int error;
    const char* left_first;
    const char* left_second;
  };
  const Case cases[] = {
      {"writing the second", FileCall::Write, ENOSPC, "old", "old"},
      {"flushing the second", FileCall::Fsync, EIO, "old", "old"},
      {"renaming the second", FileCall::Rename, EBUSY, "new", "old"},
  };
  const fs::path first = Folder() / "list.json";
  const fs::path second = Folder() / "list.sig";
  const AtomicFile files[] = {{"list.json", "new"}, {"list.sig", "new"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    WriteFile(first, "old");
    WriteFile(second, "old");
    FaultyFileOperations faults;
    faults.Fail(c.call, c.error, 1, "list.sig");
    EXPECT_THROW(WriteFilesAtomic(Folder(), files, faults), LocalFileException);
    EXPECT_EQ(ReadFile(first), c.left_first);
    EXPECT_EQ(ReadFile(second), c.left_second);
    EXPECT_FALSE(fs::exists(fs::symlink_status(Folder() / "list.json.tmp")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(Folder() / "list.sig.tmp")));
  }
  FaultyFileOperations faults;
  WriteFilesAtomic(Folder(), files, faults);
  EXPECT_EQ(ReadFile(first), "new");
  EXPECT_EQ(ReadFile(second), "new");
  // Each twin flushed, then the folder once.
  EXPECT_EQ(faults.Calls(FileCall::Fsync), 3);
}

TEST_F(AtomicFileTest, AMissingFolderIsNamed) {
  EXPECT_EQ(Write(SystemFileOperations()),
            "cannot open folder '" + Folder().string() + "': No such file or directory");
}

// A bare file name's parent_path is empty: its folder is the current one, for the write and
// for the flush alike.
TEST_F(AtomicFileTest, AnEmptyFolderIsTheCurrentOne) {
  const fs::path before = fs::current_path();
  fs::current_path(dir_.path());
  FaultyFileOperations faults;
  WriteFileAtomic(fs::path(), "notes.json", "new");
  FlushFolder(fs::path(), faults);
  fs::current_path(before);
  EXPECT_EQ(ReadFile(dir_ / "notes.json"), "new");
  EXPECT_EQ(faults.Calls(FileCall::Fsync), 1);
}

}  // namespace
}  // namespace wn6::update
