// The console installer and the uninstaller as a user runs them: the built executable as a
// child process with a temporary home folder of its own.

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/child_run_test_support.h"
#include "app/os/posix/single_instance.h"
#include "testing/temp_dir.h"
#include "update/format/update_json.h"

namespace wn6::app {
namespace {

namespace fs = std::filesystem;
using testing_support::Child;
using testing_support::ChildEnd;
using testing_support::ChildStart;

// The build defines the version as a macro; kept as a std::string, it joins with "+" into the
// expected lines.
const std::string kVersion = WN6_PROJECT_VERSION;

// Splits at each newline, and a newline at the end adds no empty last line: "a\nb\n" gives "a" and
// "b", while "a\n\nb" keeps its empty middle. Empty text gives no lines, so front() needs a run
// that printed something.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t end = text.find('\n', begin);
    // A last line without a newline ends at the text's end; begin then moves past the size and the
    // loop stops.
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
  return lines;
}

// A path as the log writes it: the home folder masked.
std::string Masked(const std::string& path, const fs::path& home) {
  // With the home "/t/home", "/t/home/Apps" becomes "%USERPROFILE%/Apps"; a path that does not
  // begin with the home comes back unchanged.
  const std::string prefix = home.string();
  return path.rfind(prefix, 0) == 0 ? "%USERPROFILE%" + path.substr(prefix.size()) : path;
}

// A missing file reads as empty text, so a search in it simply finds nothing. The wait for the
// launcher's log relies on that, since it starts polling before the log need exist.
std::string ReadIfThere(const fs::path& path) {
  return fs::exists(path) ? testing::ReadFile(path) : std::string();
}

// Gives each test a setup executable in a downloads folder, a private runtime folder and the paths
// an install is expected to fill. Tests start children through Run and then compare their output,
// exit code and files.
class SetupModesTest : public ::testing::Test {
 protected:
  SetupModesTest() {
    fs::create_directories(temp_ / "downloads");
    // The link saves copying the executable for each test; where it cannot be made, as across file
    // systems, the error code leads to a copy instead of an exception. A linked file shares its
    // content with the build's own, so a test must not write to it.
    std::error_code error;
    fs::create_hard_link(WN6_LAUNCHER_EXE, setup_, error);
    if (error) fs::copy_file(WN6_LAUNCHER_EXE, setup_);
    fs::create_directories(runtime_);
    // The single-instance lock refuses a runtime folder that is open to other users.
    fs::permissions(runtime_, fs::perms::owner_all);
  }

  ChildEnd Run(const fs::path& exe, std::vector<std::string> args) {
    // The child's lock and logs go to this runtime folder, the one the tests look in and take the
    // lock in.
    ChildStart start{.args = std::move(args), .env = {{"XDG_RUNTIME_DIR", runtime_.string()}}};
    // The counter gives each run its own tag, so runs within one test keep their output apart.
    Child child(exe, temp_.path(), std::move(start), temp_.path(), "run" + std::to_string(++runs_));
    return child.Wait();
  }

  // An install at `folder` by the console installer, not started.
  void Install(const fs::path& folder) {
    const ChildEnd end = Run(setup_, {"--install", folder.string(), "--no-launch"});
    // A failed ASSERT returns from this helper only; the calling test goes on.
    ASSERT_EQ(end.code, 0) << end.out << end.err;
  }

  // A game recorded in the default game folder of an install.
  void AddGame(const fs::path& launcher_folder) {
    const fs::path game = launcher_folder / "Game";
    update::InstallState state;
    for (const char* file : {"wn6.exe", "Data/a.pak"}) {
      // The size matches the one byte written below, but the hash is a filler of the right length,
      // not the digest of "g".
      state.files[file] =
          update::InstalledFile{.size = 1, .mtime = 0, .sha256 = std::string(64, 'a')};
      fs::create_directories((game / file).parent_path());
      testing::WriteFile(game / file, "g");
    }
    fs::create_directories(game / ".hwn6");
    testing::WriteFile(game / ".hwn6" / "state.json", update::UpdateJson::WriteState(state));
  }

  // Stays the first member: members are initialised in the order of declaration, and the paths
  // below are built from it.
  testing::TempDir temp_;
  const fs::path setup_ = temp_ / "downloads" / "hWN6Setup";
  const fs::path home_ = temp_ / "home";
  const fs::path runtime_ = temp_ / "runtime";
  const fs::path entry_ = home_ / ".local" / "share" / "hWN6" / "uninstall.json";
  int runs_ = 0;
};

TEST_F(SetupModesTest, ConsoleInstallIntoAFolderWithoutLaunch) {
  // The space in the name checks that the path stays whole in the output and in the install
  // record.
  const fs::path folder = home_ / "Apps" / "h WN6";
  const ChildEnd end = Run(setup_, {"--install", folder.string(), "--no-launch"});
  EXPECT_EQ(end.code, 0) << end.err;
  const fs::path exe = folder / "hWN6Launcher";
  EXPECT_EQ(Lines(end.out), (std::vector<std::string>{
                                "hWN6 Setup " + kVersion + ": installing to " + folder.string(),
                                "installed: " + exe.string()}));
  EXPECT_EQ(fs::file_size(exe), fs::file_size(WN6_LAUNCHER_EXE));
  struct stat info {};
  // The mask also covers the set-user-ID, set-group-ID and sticky bits, so 0755 means that none of
  // them is set.
  ASSERT_EQ(::stat(exe.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0755u);
  EXPECT_TRUE(fs::exists(home_ / "Desktop" / "hWN6.desktop"));
  EXPECT_TRUE(fs::exists(home_ / ".local" / "share" / "applications" / "hWN6.desktop"));
  EXPECT_NE(ReadIfThere(entry_).find("\"InstallLocation\": \"" + folder.string() + "\""),
            std::string::npos);
  const std::string log = ReadIfThere(runtime_ / "hWN6Setup.log");
  EXPECT_NE(
      log.find(" INFO setup: launcher " + kVersion + " copied to " + Masked(exe.string(), home_)),
      std::string::npos)
      << log;
  EXPECT_NE(end.err.find("setup: installed to " + Masked(folder.string(), home_)),
            std::string::npos)
      << end.err;
  EXPECT_FALSE(fs::exists(folder / "hWN6Launcher.log"));  // not started

  // A second run names the existing install.
  const ChildEnd again = Run(setup_, {"--install", "--no-launch"});
  // No folder was given this time, so the one in the expected line comes from the first install.
  EXPECT_EQ(again.code, 0);
  EXPECT_EQ(Lines(again.out).front(), "hWN6 Setup " + kVersion + ": installing to " +
                                          folder.string() + " (existing install " + kVersion +
                                          " at " + folder.string() + ")");
}

// The folder's name is the player's: the console shows its control characters escaped (and
// the setup refuses such a folder).
TEST_F(SetupModesTest, AConsoleInstallWritesTheFolderWithoutItsControlCharacters) {
  // The escape "\x1b" is one byte here and ends at the "[", which is no hex digit. The expected
  // line below spells it as four visible characters.
  const fs::path folder = home_ / "Apps" / "h\x1b[2JWN6";
  const ChildEnd end = Run(setup_, {"--install", folder.string(), "--no-launch"});
  EXPECT_EQ(end.code, 1) << end.err;
  const std::vector<std::string> lines = Lines(end.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "hWN6 Setup " + kVersion + ": installing to " + (home_ / "Apps").string() +
                          "/h\\x1b[2JWN6");
  EXPECT_EQ(end.out.find('\x1b'), std::string::npos) << end.out;
}

TEST_F(SetupModesTest, ConsoleInstallToTheProposedFolderAndStart) {
  const fs::path folder = home_ / "Games" / "hWN6";
  const ChildEnd end = Run(setup_, {"--install"});
  EXPECT_EQ(end.code, 0) << end.err;
  EXPECT_EQ(Lines(end.out).front(),
            "hWN6 Setup " + kVersion + ": installing to " + folder.string());
  // The installed launcher runs on its own: it logs its start beside itself, then ends for
  // want of a display.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The setup has already returned, so the log is polled until the launcher's closing error shows
  // or 30 seconds pass. The start line comes before that error; on a timeout the check below fails
  // and prints the log.
  std::string log;
  while (std::chrono::steady_clock::now() < deadline) {
    log = ReadIfThere(folder / "hWN6Launcher.log");
    if (log.find("could not load the UI libraries") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_NE(log.find(" INFO hWN6 Launcher " + kVersion + " starting"), std::string::npos) << log;
}

TEST_F(SetupModesTest, ConsoleInstallRefusesWhileALauncherRuns) {
  // Held by the test process until the test ends, so both runs below meet a running launcher.
  const auto held = SingleInstance::TryAcquire(runtime_);
  ASSERT_TRUE(held);
  const ChildEnd end = Run(setup_, {"--install", (home_ / "x").string()});
  EXPECT_EQ(end.code, 1);
  EXPECT_EQ(Lines(end.out).at(1),
            "failed: The hWN6 launcher is running. Close it, then try again.");
  EXPECT_FALSE(fs::exists(home_ / "x"));

  // The lock is still held, so getting the folder message shows that the path is checked before
  // the running launcher.
  const ChildEnd bad = Run(setup_, {"--install", "relative/folder"});
  EXPECT_EQ(bad.code, 1);
  EXPECT_EQ(Lines(bad.out).at(1),
            "failed: Choose a full folder path, for example /home/you/Games/hWN6.");
}

TEST_F(SetupModesTest, QuietUninstallKeepsOrDeletesTheGame) {
  const fs::path folder = home_ / "Games" / "hWN6";
  Install(folder);
  AddGame(folder);
  const ChildEnd kept = Run(folder / "hWN6Launcher", {"--uninstall", "--quiet"});
  EXPECT_EQ(kept.code, 0) << kept.err;
  EXPECT_EQ(kept.out, "uninstalled " + folder.string() + " (0 file(s) in use left)\n");
  EXPECT_FALSE(fs::exists(folder / "hWN6Launcher"));
  EXPECT_EQ(ReadIfThere(folder / "Game" / "wn6.exe"), "g");
  EXPECT_FALSE(fs::exists(entry_));
  EXPECT_FALSE(fs::exists(home_ / "Desktop" / "hWN6.desktop"));
  // The log lies in the runtime folder, outside the install, and so outlasts it.
  const std::string log = ReadIfThere(runtime_ / "hWN6Uninstall.log");
  EXPECT_NE(log.find("uninstall: " + Masked(folder.string(), home_) + ", game kept (2 files)"),
            std::string::npos)
      << log;

  // Installs over the folder that still holds the kept game, so the next run has both to delete.
  Install(folder);
  const ChildEnd deleted =
      Run(folder / "hWN6Launcher", {"--uninstall", "--quiet", "--delete-game"});
  EXPECT_EQ(deleted.code, 0) << deleted.err;
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_TRUE(fs::exists(home_ / "Games"));
}

TEST_F(SetupModesTest, QuietUninstallCountsWhatStays) {
  const fs::path folder = home_ / "Games" / "hWN6";
  Install(folder);
  AddGame(folder);
  // A game folder replaced by a link to the player's own files.
  const fs::path mine = home_ / "Mine";
  fs::create_directories(mine);
  testing::WriteFile(mine / "a.pak", "player's");
  // The real folder must go first, as a link cannot be created over an existing path. The recorded
  // "Data/a.pak" now leads through the link to the player's file.
  fs::remove_all(folder / "Game" / "Data");
  fs::create_directory_symlink(mine, folder / "Game" / "Data");
  // An entry recorded with a trailing slash is this install's.
  testing::WriteFile(entry_, "{\"InstallLocation\": \"" + folder.string() + "/\"}");

  const ChildEnd end = Run(folder / "hWN6Launcher", {"--uninstall", "--quiet", "--delete-game"});
  // Of the two recorded files one stays, which turns the exit code from 0 to 1; the player's file
  // must keep its content.
  EXPECT_EQ(end.code, 1) << end.err;
  EXPECT_EQ(end.out, "uninstalled " + folder.string() + " (1 file(s) in use left)\n");
  EXPECT_EQ(ReadIfThere(mine / "a.pak"), "player's");
  EXPECT_FALSE(fs::exists(entry_));
}

TEST_F(SetupModesTest, InteractiveUninstallWithoutADisplayAsksForQuiet) {
  const fs::path folder = home_ / "Games" / "hWN6";
  Install(folder);
  const ChildEnd end = Run(folder / "hWN6Launcher", {"--uninstall"});
  EXPECT_EQ(end.code, 3);
  EXPECT_NE(end.err.find("--quiet"), std::string::npos) << end.err;
  // The executable, the install record and the desktop entry stand for the whole install: a
  // refused run leaves all three.
  EXPECT_TRUE(fs::exists(folder / "hWN6Launcher"));
  EXPECT_TRUE(fs::exists(entry_));
  EXPECT_TRUE(fs::exists(home_ / "Desktop" / "hWN6.desktop"));
}

}  // namespace
}  // namespace wn6::app
