/*
 * Checks the containment rules against real folders, files and links in a temporary directory. The
 * fixture builds one tree for each test, and Check turns the outcome of ContainedEntryPoint into a
 * Result so that the cases fit in a table. The last test goes through StartAsync, with entries
 * that fail before a process is started.
 */
#include "app/os/posix/posix_game_starter.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"
#include "update/base/errors.h"

namespace wn6::app {
namespace {

namespace fs = std::filesystem;

enum class Result { Inside, Leaves, NotFound };

// x/Game holds the game; x/Game2 and x/game are other folders with a "wn6.exe" of their own.
class ContainmentTest : public ::testing::Test {
 protected:
  ContainmentTest() {
    for (const char* folder : {"Game/bin", "Game2", "game"}) fs::create_directories(x_ / folder);
    for (const char* file : {"Game/wn6.exe", "Game/bin/wn6.exe", "Game2/wn6.exe", "game/wn6.exe"}) {
      wn6::testing::WriteFile(x_ / file, "#!/bin/sh\n");
    }
    // Three kinds of link: to a file outside, to a folder outside, and to a file inside the same
    // folder.
    fs::create_symlink(x_ / "Game2/wn6.exe", x_ / "Game/out.exe");
    fs::create_symlink(x_ / "Game2", x_ / "Game/linked");
    fs::create_symlink(x_ / "Game/wn6.exe", x_ / "Game/inner.exe");
  }

  // The root is joined as text so that its trailing separators arrive unchanged. `found` is
  // written only for Inside, and an exception of another type escapes and fails the test.
  Result Check(const std::string& root, const std::string& entry, fs::path* found = nullptr) {
    try {
      const fs::path exe = PosixGameStarter::ContainedEntryPoint(x_.string() + "/" + root, entry);
      if (found) *found = exe;
      return Result::Inside;
    } catch (const update::InvalidDataException& error) {
      EXPECT_EQ(std::string(error.what()), "entry point " + entry + " leaves the install folder");
      return Result::Leaves;
    } catch (const update::FileNotFoundException& error) {
      EXPECT_STREQ(error.what(), "game exe not found");
      return Result::NotFound;
    }
  }

  wn6::testing::TempDir dir_;
  // Built from dir_, so it must stay declared after it.
  const fs::path x_ = dir_.path() / "x";
};

TEST_F(ContainmentTest, OnlyFilesInsideTheFolderWithoutALinkOnTheWay) {
  struct Case {
    std::string entry;
    Result result;
  };
  // "bin/../wn6.exe" folds back to the file in the root and passes, while
  // "bin/../../Game2/wn6.exe" folds to the sibling x/Game2. "bin" exists inside the folder but is
  // no regular file, so it counts as not found.
  const Case cases[] = {
      {"wn6.exe", Result::Inside},
      {"bin/wn6.exe", Result::Inside},
      {"bin/../wn6.exe", Result::Inside},
      {"../Game2/wn6.exe", Result::Leaves},
      {"bin/../../Game2/wn6.exe", Result::Leaves},
      {(dir_.path() / "x/Game2/wn6.exe").string(), Result::Leaves},
      // Another folder on this file system, though it differs only in case.
      {"../game/wn6.exe", Result::Leaves},
      {"out.exe", Result::Leaves},
      {"linked/wn6.exe", Result::Leaves},
      // A link that stays inside is a link all the same.
      {"inner.exe", Result::Leaves},
      {"", Result::Leaves},
      {".", Result::Leaves},
      {"missing.exe", Result::NotFound},
      {"bin", Result::NotFound},
      {"wn6.exe/more", Result::NotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    EXPECT_EQ(Check("Game", c.entry), c.result);
  }
}

TEST_F(ContainmentTest, TrailingSeparatorsOnTheRootNameTheSameFolder) {
  for (const char* root : {"Game", "Game/", "Game//", "Game/./"}) {
    SCOPED_TRACE(root);
    fs::path exe;
    // An assertion that stops here, because exe stays empty unless the result is Inside.
    ASSERT_EQ(Check(root, "wn6.exe", &exe), Result::Inside);
    EXPECT_EQ(exe, x_ / "Game/wn6.exe");
  }
}

TEST_F(ContainmentTest, StartAsyncThrowsInTheCallAndNamesTheMissingFile) {
  PosixGameStarter starter;
  // The returned task is dropped without being awaited, so the exception can only come from the
  // call itself.
  try {
    (void)starter.StartAsync(QString::fromStdString((x_ / "Game/").string()),
                             QStringLiteral("missing.exe"), std::nullopt);
    FAIL() << "started";
  } catch (const update::FileNotFoundException& error) {
    EXPECT_EQ(error.FileName(), (x_ / "Game/missing.exe").string());
  }
  EXPECT_THROW((void)starter.StartAsync(QString::fromStdString((x_ / "Game").string()),
                                        QStringLiteral("../Game2/wn6.exe"), std::nullopt),
               update::InvalidDataException);
}

}  // namespace
}  // namespace wn6::app
