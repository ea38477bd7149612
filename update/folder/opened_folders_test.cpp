#include "update/folder/opened_folders.h"

#include <fcntl.h>
#include <stdio.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <system_error>

#include "testing/temp_dir.h"
#include "update/base/errors.h"
#include "update/folder/install_folder.h"

namespace wn6::update {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

std::string LocalFileMessage(const std::function<void()>& action) {
  try {
    action();
  } catch (const LocalFileException& e) {
    return e.Message();
  }
  ADD_FAILURE() << "no LocalFileException";
  return {};
}

// Writes `bytes` as `name` in a held folder, the way a twin lands there.
void WriteIn(const HeldFolder& folder, const char* name, const std::string& bytes) {
  const int fd = ::openat(folder.Fd(), name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

class OpenedFoldersTest : public ::testing::Test {
 protected:
  // Puts a link to `outside_` at the place of `folder` in one exchange, and moves the
  // folder out of the game.
  void SwapForALink(const fs::path& folder) {
    fs::create_directories(outside_);
    const fs::path link = folder.string() + ".swapping";
    fs::create_directory_symlink(outside_, link);
    if (::renameat2(AT_FDCWD, link.c_str(), AT_FDCWD, folder.c_str(), RENAME_EXCHANGE) != 0) {
      throw std::system_error(errno, std::generic_category(), "exchanging a folder for a link");
    }
    fs::rename(link, temp_ / "moved");
  }

  TempDir temp_;
  fs::path root_ = temp_ / "game";
  fs::path outside_ = temp_ / "outside";
  InstallFolder folder_{root_};
};

TEST_F(OpenedFoldersTest, EachFolderIsOpenedOnceForAllItsFiles) {
  OpenedFolders folders(folder_);
  const auto first = folders.ParentForWriting("data/sub/a.bin");
  const auto second = folders.ParentForWriting("data/sub/b.bin");
  const auto at_root = folders.ParentForWriting("wn6.exe");
  folders.ParentForWriting("other.bin");

  EXPECT_EQ(first.get(), second.get());
  EXPECT_EQ(first->Relative(), "data/sub");
  EXPECT_EQ(first->Path(), root_ / "data" / "sub");
  EXPECT_EQ(at_root->Relative(), "");
  EXPECT_EQ(folders.Opened(), 2u) << "the root and data/sub";
  folders.ConfirmInPlace(*first);
  folders.ConfirmInPlace(*at_root);
  EXPECT_TRUE(fs::is_directory(root_ / "data" / "sub"));
}

TEST_F(OpenedFoldersTest, AFileNamedLikeTheStateFolderBelowAnotherFolderIsAReleaseFile) {
  // Only a path that begins with the state folder is the launcher's; a file of that name
  // deeper in the tree is the release's, as the first file written (the root not kept yet)
  // and once the root is kept.
  for (const char* path : {"data/.hwn6", "data/sub/.HWN6"}) {
    OpenedFolders folders(folder_);
    for (int time = 0; time < 2; ++time) {
      const auto parent = folders.ParentForWriting(path);
      EXPECT_EQ(parent->Relative(), InstallFolder::FolderOf(path)) << path << " " << time;
      folders.ConfirmInPlace(*parent);
    }
  }
  EXPECT_THROW(OpenedFolders(folder_).ParentForWriting(".hwn6/state.json"), UpdateException);
}

TEST_F(OpenedFoldersTest, TheLeastRecentlyUsedFolderGoesWhenFull) {
  OpenedFolders folders(folder_, /*capacity=*/2);
  folders.ParentForWriting("a/x");  // the root and a
  folders.ParentForWriting("b/x");
  folders.ParentForWriting("a/x");  // a is now the most recent
  folders.ParentForWriting("c/x");  // b goes
  EXPECT_EQ(folders.Opened(), 4u);
  folders.ParentForWriting("a/x");
  folders.ParentForWriting("c/x");
  EXPECT_EQ(folders.Opened(), 4u);
  folders.ParentForWriting("b/x");
  EXPECT_EQ(folders.Opened(), 5u);
}

TEST_F(OpenedFoldersTest, AKeptFolderSwappedForALinkIsRefusedAndOpenedAfresh) {
  WriteFile(outside_ / "a.bin", "outside, not the game's");
  OpenedFolders folders(folder_);
  const fs::path data = root_ / "data";
  const std::string refusal =
      "'" + data.string() + "' is a link; the launcher does not write through links";
  const auto kept = folders.ParentForWriting("data/a.bin");
  WriteIn(*kept, "a.bin", "first");
  folders.ConfirmInPlace(*kept);

  SwapForALink(data);
  // The kept folder is the moved one: a write through it goes there, never through the link.
  const auto again = folders.ParentForWriting("data/a.bin");
  WriteIn(*again, "a.bin", "second");
  EXPECT_EQ(LocalFileMessage([&] { folders.ConfirmInPlace(*again); }), refusal);
  EXPECT_EQ(ReadFile(outside_ / "a.bin"), "outside, not the game's");
  EXPECT_EQ(ReadFile(temp_ / "moved" / "a.bin"), "second");

  // Once refused, nothing is kept: the next file meets the link.
  EXPECT_EQ(LocalFileMessage([&] { folders.ParentForWriting("data/b.bin"); }), refusal);
  EXPECT_FALSE(fs::exists(outside_ / "b.bin"));
}

TEST_F(OpenedFoldersTest, AfterForgetAFolderRemovedAndMadeAgainIsOpenedAfresh) {
  OpenedFolders folders(folder_);
  const auto old = folders.ParentForWriting("data/a.bin");
  fs::remove_all(root_ / "data");
  fs::create_directory(root_ / "data");
  EXPECT_EQ(LocalFileMessage([&] { folders.ConfirmInPlace(*old); }),
            "'" + (root_ / "data").string() + "' was moved while the launcher worked in it");

  const auto fresh = folders.ParentForWriting("data/a.bin");
  EXPECT_NE(fresh.get(), old.get());
  WriteIn(*fresh, "a.bin", "bytes");
  folders.ConfirmInPlace(*fresh);
  EXPECT_EQ(ReadFile(root_ / "data" / "a.bin"), "bytes");

  folders.Forget();
  EXPECT_NE(folders.ParentForWriting("data/a.bin").get(), fresh.get());
}

}  // namespace
}  // namespace wn6::update
