#include "app/uninstaller.h"

#include <cerrno>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/os/posix/uninstall_entry.h"
#include "testing/faulty_file_operations.h"
#include "testing/folder_contents.h"
#include "testing/temp_dir.h"
#include "update/format/update_json.h"

namespace wn6::app {
namespace {

namespace fs = std::filesystem;

QString Q(const fs::path& path) { return QString::fromStdString(path.string()); }

// Answers each box from a list and keeps what it was shown.
class ScriptedDialogs final : public IDialogs {
 public:
  explicit ScriptedDialogs(std::vector<bool> answers) : answers_(std::move(answers)) {}
  bool Show(const QString& caption, const QString& text, DialogType type) override {
    shown.push_back(caption.toStdString() + " | " + text.toStdString() + " | " +
                    std::to_string(type));
    if (answers_.empty()) return false;
    const bool answer = answers_.front();
    answers_.erase(answers_.begin());
    return answer;
  }
  std::vector<std::string> shown;

 private:
  std::vector<bool> answers_;
};

// An installation as the setup leaves it, with a game in the launcher's default game folder.
class UninstallerTest : public ::testing::Test {
 protected:
  UninstallerTest() {
    fs::create_directories(launcher_);
    testing::WriteFile(exe_, "launcher");
    testing::WriteFile(launcher_ / "hWN6Launcher.log", "old log\n");
    for (const fs::path& shortcut :
         {folders_.desktop / "hWN6.desktop", folders_.Applications() / "hWN6.desktop"}) {
      fs::create_directories(shortcut.parent_path());
      testing::WriteFile(shortcut, "[Desktop Entry]\n");
    }
    UninstallEntryStore(folders_.UninstallEntry())
        .Write(UninstallEntry::For(Q(exe_), Q(launcher_), QStringLiteral("1.4.2")));
    update::InstallState state;
    state.files["wn6.exe"] =
        update::InstalledFile{.size = 1, .mtime = 0, .sha256 = std::string(64, 'a')};
    fs::create_directories(game_ / ".hwn6");
    testing::WriteFile(game_ / "wn6.exe", "g");
    testing::WriteFile(game_ / ".hwn6" / "state.json", update::UpdateJson::WriteState(state));
    fs::create_directories(log_folder_);
  }

  int Run(bool quiet, bool delete_game, IDialogs* dialogs,
          update::IFileOperations& operations = update::SystemFileOperations()) {
    return Uninstaller::Run(UninstallRequest{
        .quiet = quiet,
        .delete_game = delete_game,
        .exe_path = Q(exe_),
        .folders = folders_,
        .dialogs = dialogs,
        .is_launcher_running = [this] { return running_; },
        .log_folder = log_folder_,
        .out = &out_,
        .err = &err_,
        .operations = &operations,
    });
  }

  std::map<std::string, std::string> Contents() {
    return testing::FolderContents(temp_.path(), {.folders = true, .links = true});
  }

  testing::TempDir temp_;
  const UserFolders folders_ = UserFolders::From(temp_ / "home", "", "");
  const fs::path launcher_ = temp_ / "home" / "Games" / "hWN6";
  const fs::path exe_ = launcher_ / "hWN6Launcher";
  const fs::path game_ = launcher_ / "Game";
  const fs::path log_folder_ = temp_ / "runtime";
  bool running_ = false;
  std::ostringstream out_;
  std::ostringstream err_;
};

TEST_F(UninstallerTest, NotConfirmedOrLauncherRunningDeletesNothing) {
  const auto before = Contents();
  ScriptedDialogs no({false});
  EXPECT_EQ(Run(false, false, &no), 3);
  ASSERT_EQ(no.shown.size(), 1u);
  EXPECT_EQ(no.shown[0], "Uninstall hWN6 | Remove the hWN6 launcher and its shortcuts from \"" +
                             launcher_.string() + "\"? | 36");

  running_ = true;
  ScriptedDialogs yes({true, true});
  EXPECT_EQ(Run(false, true, &yes), 4);
  ASSERT_EQ(yes.shown.size(), 2u);
  EXPECT_EQ(yes.shown[1],
            "Uninstall hWN6 | The hWN6 launcher is running. Close it, then try again. | 48");
  EXPECT_EQ(Run(true, true, nullptr), 4);
  EXPECT_EQ(err_.str(), "The hWN6 launcher is running. Close it, then try again.\n");
  EXPECT_EQ(out_.str(), "");

  auto after = Contents();
  after.erase("home/Games/hWN6/hWN6Launcher.log");  // the attempts are logged
  auto expected = before;
  expected.erase("home/Games/hWN6/hWN6Launcher.log");
  EXPECT_EQ(after, expected);
}

TEST_F(UninstallerTest, InteractiveKeepsTheGameWhenAskedTo) {
  ScriptedDialogs answers({true, false, true});
  EXPECT_EQ(Run(false, /*delete_game=*/true, &answers), 0);
  ASSERT_EQ(answers.shown.size(), 3u);
  EXPECT_EQ(answers.shown[1], "Uninstall hWN6 | Also delete the game files in \"" + game_.string() +
                                  "\"?\n\nChoose No to keep them (you can point a new launcher "
                                  "at them later). | 36");
  EXPECT_EQ(answers.shown[2], "Uninstall hWN6 | hWN6 was removed. | 64");
  EXPECT_EQ(out_.str(), "uninstalled " + launcher_.string() + " (0 file(s) in use left)\n");

  // The launcher folder stays, holding the game.
  const std::map<std::string, std::string> expected = {
      {"home", "/"},
      {"home/.local", "/"},
      {"home/.local/share", "/"},
      {"home/.local/share/applications", "/"},
      {"home/Desktop", "/"},
      {"home/Games", "/"},
      {"home/Games/hWN6", "/"},
      {"home/Games/hWN6/Game", "/"},
      {"home/Games/hWN6/Game/wn6.exe", "g"},
      {"runtime", "/"},
      {"runtime/hWN6Uninstall.log", testing::ReadFile(log_folder_ / "hWN6Uninstall.log")},
  };
  auto contents = Contents();
  EXPECT_EQ(contents.erase("home/Games/hWN6/Game/.hwn6"), 1u);
  EXPECT_EQ(contents.erase("home/Games/hWN6/Game/.hwn6/state.json"), 1u);
  EXPECT_EQ(contents, expected);
  const std::string log = testing::ReadFile(log_folder_ / "hWN6Uninstall.log");
  EXPECT_NE(log.find(" INFO uninstall: " + launcher_.string() + ", game kept (1 files)"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(" INFO uninstall: done, 0 file(s) left (in use)"), std::string::npos);
}

TEST_F(UninstallerTest, QuietWithTheGameLeavesNothing) {
  EXPECT_EQ(Run(true, true, nullptr), 0);
  EXPECT_FALSE(fs::exists(launcher_));
  EXPECT_FALSE(fs::exists(folders_.UninstallEntry()));
  EXPECT_FALSE(fs::exists(folders_.UninstallEntry().parent_path()));
  EXPECT_FALSE(fs::exists(folders_.desktop / "hWN6.desktop"));
  EXPECT_EQ(err_.str(), "");
  const std::string log = testing::ReadFile(log_folder_ / "hWN6Uninstall.log");
  EXPECT_NE(log.find(", game deleted (1 files)"), std::string::npos) << log;
}

// Only the settings know a game folder of the player's choice. An uninstall that dies while
// it deletes the game must find the rest of it when it runs once more, or that stays for good.
TEST_F(UninstallerTest, AnUninstallCutShortFindsTheGameAgainWhenRunOnceMore) {
  fs::remove_all(game_);
  const fs::path game = temp_ / "library" / "hWN6";
  update::InstallState state;
  for (const char* path : {"data/a.bin", "wn6.exe"}) {
    state.files[path] = update::InstalledFile{.size = 1, .sha256 = std::string(64, 'a')};
    testing::WriteFile(game / path, "g");
  }
  testing::WriteFile(game / ".hwn6" / "state.json", update::UpdateJson::WriteState(state));
  testing::WriteFile(launcher_ / "hWN6Launcher.settings.json",
                     "{\"install_root\": \"" + game.string() + "\"}");

  // The process ends as a power cut would end it: right before the game's last file goes.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::alarm(30);  // a child stuck on a lock another thread held at the fork fails, never hangs
    testing::FaultyFileOperations dies;
    dies.Before(testing::FileCall::Unlink, [](std::string_view name) {
      if (name == "wn6.exe") ::_exit(9);
    });
    Run(true, true, nullptr, dies);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 9) << status;
  ASSERT_FALSE(fs::exists(game / "data" / "a.bin"));

  EXPECT_EQ(Run(true, true, nullptr), 0);
  EXPECT_FALSE(fs::exists(game)) << testing::ReadFile(log_folder_ / "hWN6Uninstall.log");
  EXPECT_FALSE(fs::exists(launcher_));
}

// An update cut short leaves the twin it was writing beside a recorded file (its whole size
// reserved): with the launcher gone, nothing would ever remove it, nor the folders it keeps.
TEST_F(UninstallerTest, TheGameGoesWithTheTwinsAnUpdateLeft) {
  testing::WriteFile(game_ / "wn6.exe.wn6tmp", "half");
  EXPECT_EQ(Run(true, true, nullptr), 0);
  EXPECT_FALSE(fs::exists(game_));
  EXPECT_FALSE(fs::exists(launcher_));
}

// The graphics add-on's verified copies are the launcher's files too: left there, they would
// keep the launcher folder for good.
TEST_F(UninstallerTest, TheGraphicsCacheGoesWithTheLauncher) {
  testing::WriteFile(launcher_ / "cache" / "gfx" / "2.3.1" / "d3d11.dll", "MZ");
  testing::WriteFile(launcher_ / "cache" / "gfx" / "2.3.1" / "dxgi.dll.wn6tmp", "M");
  EXPECT_EQ(Run(true, true, nullptr), 0);
  EXPECT_FALSE(fs::exists(launcher_));
}

// What a launcher cut short between a write and its rename leaves: nothing else would ever
// remove it, and it would keep the launcher folder and the entry's folder for good.
TEST_F(UninstallerTest, TheTemporariesACrashLeftGoWithTheLauncher) {
  for (const char* name : {"hWN6Launcher.skip.tmp", "hWN6Launcher.setup.tmp",
                           "hWN6Launcher.old.18c4f2a", ".hwn6-write-test-977.tmp",
                           "hWN6Launcher.settings.json.tmp", "hWN6Launcher.endpoints.sig.tmp"}) {
    testing::WriteFile(launcher_ / name, "left");
  }
  for (const fs::path& folder : {folders_.desktop, folders_.Applications()}) {
    testing::WriteFile(folder / "hWN6.desktop.tmp", "left");
  }
  testing::WriteFile(folders_.UninstallEntry().string() + ".tmp", "left");
  EXPECT_EQ(Run(true, true, nullptr), 0);
  EXPECT_FALSE(fs::exists(launcher_));
  EXPECT_FALSE(fs::exists(folders_.UninstallEntry().parent_path()));
  EXPECT_TRUE(fs::is_empty(folders_.desktop));
  EXPECT_TRUE(fs::is_empty(folders_.Applications()));
}

TEST_F(UninstallerTest, EntryOfAnotherFolderStays) {
  struct Case {
    std::string location;
    bool removed;
  };
  const Case cases[] = {
      {launcher_.string() + "/", true},
      {launcher_.string() + "/../hWN6", true},
      {(temp_ / "home" / "Games" / "HWN6").string(), false},  // another folder here
      {(temp_ / "elsewhere").string(), false},
  };
  for (const Case& c : cases) {
    fs::create_directories(launcher_);
    testing::WriteFile(exe_, "launcher");
    UninstallEntryStore(folders_.UninstallEntry())
        .Write(UninstallEntry::For(QStringLiteral("/x/hWN6Launcher"),
                                   QString::fromStdString(c.location), QStringLiteral("1.0.0")));
    EXPECT_EQ(Run(true, false, nullptr), 0) << c.location;
    EXPECT_EQ(fs::exists(folders_.UninstallEntry()), !c.removed) << c.location;
  }
  // An entry without a folder is ours to remove too.
  fs::create_directories(launcher_);
  testing::WriteFile(exe_, "launcher");
  testing::WriteFile(folders_.UninstallEntry(), "{\"DisplayName\": \"hWN6\"}");
  EXPECT_EQ(Run(true, false, nullptr), 0);
  EXPECT_FALSE(fs::exists(folders_.UninstallEntry()));
}

TEST_F(UninstallerTest, BadPathInTheStateStopsWithItsText) {
  update::InstallState state;
  state.files["../../../.bashrc"] = update::InstalledFile{};
  testing::WriteFile(game_ / ".hwn6" / "state.json", update::UpdateJson::WriteState(state));
  testing::WriteFile(temp_ / "home" / ".bashrc", "mine");
  EXPECT_EQ(Run(true, true, nullptr), 1);
  EXPECT_EQ(err_.str().rfind("uninstall failed: bad path '../../../.bashrc': ", 0), 0u)
      << err_.str();
  EXPECT_EQ(testing::ReadFile(temp_ / "home" / ".bashrc"), "mine");
  EXPECT_TRUE(fs::exists(exe_));  // kept, so the uninstall can run again
  EXPECT_TRUE(fs::exists(folders_.UninstallEntry()));
  EXPECT_EQ(out_.str(), "");
}

TEST_F(UninstallerTest, AnExecutableThatCannotBeDeletedIsAFileLeft) {
  // A name of its own, so that the failing rule meets the running executable alone.
  const fs::path exe = launcher_ / "launcher-bin";
  fs::rename(exe_, exe);
  testing::FaultyFileOperations operations;
  operations.Fail(testing::FileCall::Unlink, EPERM, testing::FaultyFileOperations::kAlways,
                  "launcher-bin");
  const int code = Uninstaller::Run(UninstallRequest{
      .quiet = true,
      .delete_game = true,
      .exe_path = Q(exe),
      .folders = folders_,
      .dialogs = nullptr,
      .is_launcher_running = [] { return false; },
      .log_folder = log_folder_,
      .out = &out_,
      .err = &err_,
      .operations = &operations,
  });
  EXPECT_EQ(code, 1);
  EXPECT_TRUE(fs::exists(exe));
  EXPECT_EQ(out_.str(), "uninstalled " + launcher_.string() + " (1 file(s) in use left)\n");
}

}  // namespace
}  // namespace wn6::app
