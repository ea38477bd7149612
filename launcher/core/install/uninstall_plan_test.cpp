/*
 * Builds uninstall plans against a throwaway launcher and game tree on the real file system,
 * executes them, and checks what is left on disk, the returned count and the logged lines. The
 * fixture lays out the launcher side before each test; InstallGame has to run before Build where a
 * test needs a game, because Build reads the state file at that moment. Execute appends to lines_,
 * so a test that checks the log of a second run clears it first. Failing deletions come from
 * passing FaultyFileOperations in place of the system operations.
 */
#include "launcher/core/install/uninstall_plan.h"

#include <cerrno>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/faulty_file_operations.h"
#include "testing/folder_contents.h"
#include "testing/temp_dir.h"
#include "update/base/errors.h"
#include "update/format/update_json.h"

namespace wn6::launcher::install {
namespace {

namespace fs = std::filesystem;
using testing::FaultyFileOperations;
using testing::FileCall;

QString Q(const fs::path& path) { return QString::fromStdString(path.string()); }

// A launcher installed in "<temp>/hWN6" with its side files and shortcuts, and a game in
// "<temp>/Game" whose install state records `recorded`.
class UninstallPlanTest : public ::testing::Test {
 protected:
  UninstallPlanTest() {
    fs::create_directories(launcher_);
    fs::create_directories(desktop_);
    fs::create_directories(applications_);
    testing::WriteFile(exe_, "launcher");
    // Each side file holds its own name as its text, so a survivor can be recognised by content;
    // the launcher.ini check after a failed deletion relies on this.
    for (const char* name : {"hWN6Launcher.settings.json", "hWN6Launcher.log", "hWN6Launcher.log.1",
                             "launcher.ini", "hWN6Launcher.old", "hWN6Launcher.endpoints.json"}) {
      testing::WriteFile(launcher_ / name, name);
    }
    testing::WriteFile(desktop_ / "hWN6.desktop", "[Desktop Entry]\n");
    testing::WriteFile(applications_ / "hWN6.desktop", "[Desktop Entry]\n");
    // The control file: a shortcut the launcher did not write, which has to survive an uninstall.
    testing::WriteFile(desktop_ / "other.desktop", "theirs");
  }

  // Records every path in the state but creates a file only for those without "..", so a path that
  // climbs out of the game folder exists in the state alone. The recorded time and hash do not
  // match the one-byte file "g", and the files are still deleted, so removal does not hinge on
  // them.
  void InstallGame(const std::vector<std::string>& recorded) {
    update::InstallState state;
    state.release_id = "r1";
    for (const std::string& path : recorded) {
      state.files[path] =
          update::InstalledFile{.size = 1, .mtime = 0, .sha256 = std::string(64, 'a')};
      if (path.find("..") == std::string::npos) {
        fs::create_directories((game_ / path).parent_path());
        testing::WriteFile(game_ / path, "g");
      }
    }
    // The state folder gets a lock and a nested cache file besides state.json, so removing it
    // means clearing a small tree rather than one file.
    fs::create_directories(game_ / ".hwn6" / "cache");
    testing::WriteFile(game_ / ".hwn6" / "state.json", update::UpdateJson::WriteState(state));
    testing::WriteFile(game_ / ".hwn6" / "lock", "");
    testing::WriteFile(game_ / ".hwn6" / "cache" / "x", "x");
  }

  UninstallPlan Build() {
    return UninstallPlan::Build(Q(exe_), Q(game_), Q(desktop_), Q(applications_));
  }

  // The result is the number of files left behind, not a success flag: 0 means everything that was
  // due to go went. The executable's path is passed as the running one, which is why it is still
  // there afterwards.
  std::int32_t Execute(const UninstallPlan& plan, bool remove_game,
                       update::IFileOperations& operations = update::SystemFileOperations()) {
    return plan.Execute(
        remove_game, Q(exe_), [this](const QString& line) { lines_.push_back(line.toStdString()); },
        operations);
  }

  // Maps each path relative to the temporary folder to its text, with "/" standing for a folder,
  // so one comparison catches both missing and surplus entries.
  std::map<std::string, std::string> Contents() {
    return testing::FolderContents(temp_.path(), {.folders = true, .links = true});
  }

  // Members are initialised in declaration order and the paths below derive from this one, so it
  // has to stay first; exe_ likewise has to follow launcher_.
  testing::TempDir temp_;
  const fs::path launcher_ = temp_ / "hWN6";
  const fs::path exe_ = launcher_ / "hWN6Launcher";
  const fs::path desktop_ = temp_ / "Desktop";
  const fs::path applications_ = temp_ / "applications";
  const fs::path game_ = temp_ / "Game";
  std::vector<std::string> lines_;
};

TEST_F(UninstallPlanTest, BuildListsTheLauncherFilesInOrder) {
  InstallGame({"wn6.exe", "Data/b.pak", "Data/A.pak"});
  const UninstallPlan plan = Build();
  const QString l = Q(launcher_);
  const QStringList files = {
      l + "/hWN6Launcher.settings.json",
      l + "/hWN6Launcher.settings.json.tmp",
      l + "/hWN6Launcher.settings.json.bad",
      l + "/hWN6Launcher.settings.json.bad.tmp",
      l + "/hWN6Launcher.log",
      l + "/hWN6Launcher.log.1",
      l + "/launcher.ini",
      l + "/hWN6Launcher.old",
      l + "/hWN6Launcher.new",
      l + "/hWN6Launcher.new.part",
      l + "/hWN6Launcher.bad",
      l + "/hWN6Launcher.skip",
      l + "/hWN6Launcher.skip.tmp",
      l + "/hWN6Launcher.setup.tmp",
  };
  // Of the 21 entries, 14 are compared by name and order, the last must be the executable, and the
  // 6 between them are only counted. Many of the listed names do not exist on disk: the plan names
  // candidates, not files it has found.
  ASSERT_EQ(plan.launcher_files.size(), 21);
  EXPECT_EQ(plan.launcher_files.mid(0, 14), files);
  EXPECT_EQ(plan.launcher_files.last(), Q(exe_));
  EXPECT_EQ(plan.launcher_folder, l);
  // Both finished shortcuts come before both temporaries, desktop ahead of applications in each
  // pair.
  EXPECT_EQ(plan.shortcuts,
            QStringList({Q(desktop_ / "hWN6.desktop"), Q(applications_ / "hWN6.desktop"),
                         Q(desktop_ / "hWN6.desktop.tmp"), Q(applications_ / "hWN6.desktop.tmp")}));
  EXPECT_EQ(plan.registry_key, QStringLiteral("hWN6/uninstall.json"));
  EXPECT_EQ(plan.game_root, Q(game_));
  // The files come out sorted, not in the order in which InstallGame was given them.
  EXPECT_EQ(plan.game_files, QStringList({"Data/A.pak", "Data/b.pak", "wn6.exe"}));
  EXPECT_TRUE(plan.HasGame());
  EXPECT_TRUE(plan.ToString().startsWith("UninstallPlan { LauncherFolder = " + l +
                                         ", LauncherFiles = [" + l +
                                         "/hWN6Launcher.settings.json, "))
      << plan.ToString().toStdString();
  EXPECT_TRUE(plan.ToString().endsWith(
      ", GameFiles = [Data/A.pak, Data/b.pak, wn6.exe], HasGame = True }"));

  // Without a state file there is no game; with a damaged one the game stays in place.
  fs::remove(game_ / ".hwn6" / "state.json");
  EXPECT_FALSE(Build().HasGame());
  testing::WriteFile(game_ / ".hwn6" / "state.json", "{ not json");
  // A damaged state still counts as a game but yields no file names, so an uninstall can clear the
  // state folder while it has no list of game files to delete.
  const UninstallPlan damaged = Build();
  EXPECT_TRUE(damaged.HasGame());
  EXPECT_TRUE(damaged.game_files.isEmpty());
  EXPECT_FALSE(
      UninstallPlan::Build(Q(exe_), std::nullopt, Q(desktop_), Q(applications_)).HasGame());
}

TEST_F(UninstallPlanTest, KeepingTheGameRemovesOnlyTheLauncher) {
  InstallGame({"wn6.exe", "Data/a.pak"});
  // This folder lies inside the launcher folder, not in game_. It is missing from the expected
  // contents below, so empty folders here go even when the game is kept.
  fs::create_directories(launcher_ / "Game" / ".hwn6");  // the empty default game folder
  EXPECT_EQ(Execute(Build(), /*remove_game=*/false), 0);

  const std::map<std::string, std::string> expected = {
      {"Desktop", "/"},
      {"Desktop/other.desktop", "theirs"},
      {"Game", "/"},
      {"Game/.hwn6", "/"},
      {"Game/.hwn6/cache", "/"},
      {"Game/.hwn6/cache/x", "x"},
      {"Game/.hwn6/lock", ""},
      {"Game/Data", "/"},
      {"Game/Data/a.pak", "g"},
      {"Game/wn6.exe", "g"},
      {"applications", "/"},
      {"hWN6", "/"},
      {"hWN6/hWN6Launcher", "launcher"},  // the running executable is its caller's
  };
  std::map<std::string, std::string> contents = Contents();
  // The state's text is whatever the JSON writer produced, so it is taken out of the map rather
  // than compared; a result of 1 proves that the file survived.
  EXPECT_EQ(contents.erase("Game/.hwn6/state.json"), 1u);
  EXPECT_EQ(contents, expected);
  // The executable is still on disk, yet the count is 0: the file left to the caller is not
  // reported as a failure.
  EXPECT_EQ(lines_, std::vector<std::string>{"uninstall: done, 0 file(s) left (in use)"});
}

TEST_F(UninstallPlanTest, RemovingTheGameLeavesThePlayersFiles) {
  InstallGame({"wn6.exe", "Data/a.pak", "Data/Sub/b.pak", "Maps/m.bin"});
  testing::WriteFile(game_ / "Maps" / "mine.txt", "player's");
  EXPECT_EQ(Execute(Build(), /*remove_game=*/true), 0);

  // Data and Data/Sub disappear once their recorded files are gone, whereas Maps stays because
  // mine.txt is still in it, and that in turn keeps Game.
  const std::map<std::string, std::string> expected = {
      {"Desktop", "/"},   {"Desktop/other.desktop", "theirs"}, {"Game", "/"},
      {"Game/Maps", "/"}, {"Game/Maps/mine.txt", "player's"},  {"applications", "/"},
      {"hWN6", "/"},      {"hWN6/hWN6Launcher", "launcher"},
  };
  EXPECT_EQ(Contents(), expected);
  EXPECT_FALSE(fs::exists(game_ / ".hwn6"));

  // Nothing of the player's: the game folder itself goes too.
  fs::remove_all(game_ / "Maps");
  // The first run deleted the state file, so the game has to be installed again before a new plan
  // can see one.
  InstallGame({"wn6.exe"});
  // The launcher's side files already went in the first run, so a result of 0 also shows that a
  // listed file that is absent is not counted as left.
  EXPECT_EQ(Execute(Build(), true), 0);
  EXPECT_FALSE(fs::exists(game_));
}

TEST_F(UninstallPlanTest, DamagedStateRemovesTheStateFolderOnly) {
  InstallGame({"wn6.exe"});
  // Valid JSON, but an array where a state is expected; it has to be treated like text that does
  // not parse at all.
  testing::WriteFile(game_ / ".hwn6" / "state.json", "[]");
  EXPECT_EQ(Execute(Build(), true), 0);
  EXPECT_EQ(testing::ReadFile(game_ / "wn6.exe"), "g");
  EXPECT_FALSE(fs::exists(game_ / ".hwn6"));
}

TEST_F(UninstallPlanTest, LinksAreRemovedOrSkippedNeverFollowed) {
  InstallGame({"wn6.exe", "Data/a.pak", "Data/b.pak", "top.bin"});
  // The player's own folder of files, and a game subfolder replaced by a link to it.
  const fs::path mine = temp_ / "Mine";
  fs::create_directories(mine);
  testing::WriteFile(mine / "a.pak", "player's a");
  testing::WriteFile(mine / "b.pak", "player's b");
  fs::remove_all(game_ / "Data");
  // The recorded path Data/a.pak now leads to the player's own file of the same name, so a
  // deletion that followed the link would destroy it.
  fs::create_directory_symlink(mine, game_ / "Data");
  // A recorded file replaced by a link to a file of the player's.
  fs::remove(game_ / "top.bin");
  testing::WriteFile(temp_ / "photo.jpg", "photo");
  fs::create_symlink(temp_ / "photo.jpg", game_ / "top.bin");
  // A link inside the state folder.
  fs::create_directory_symlink(mine, game_ / ".hwn6" / "cache" / "elsewhere");

  // Of the four recorded files only wn6.exe can go. The other three are counted as left: a.pak and
  // b.pak behind the linked folder, and top.bin, which is itself a link.
  EXPECT_EQ(Execute(Build(), true), 3);
  EXPECT_EQ(testing::ReadFile(mine / "a.pak"), "player's a");
  EXPECT_EQ(testing::ReadFile(mine / "b.pak"), "player's b");
  EXPECT_EQ(testing::ReadFile(temp_ / "photo.jpg"), "photo");
  EXPECT_TRUE(fs::is_symlink(game_ / "Data"));
  EXPECT_FALSE(fs::exists(game_ / "wn6.exe"));
  EXPECT_FALSE(fs::exists(game_ / ".hwn6"));
  // Three refusals and the closing summary. This is an ASSERT because the lines are indexed next.
  ASSERT_EQ(lines_.size(), 4u);
  EXPECT_EQ(lines_[0], "uninstall: not deleted " + (game_ / "Data/a.pak").string() +
                           ": reached through a link, which the launcher never follows");
  EXPECT_EQ(lines_[3], "uninstall: done, 3 file(s) left (in use)");

  // A state folder that is itself a link: the link goes, its target stays.
  InstallGame({"wn6.exe"});
  // Moving the folder away and linking back to it keeps the state readable through the link, so
  // the plan still finds a game.
  fs::rename(game_ / ".hwn6", temp_ / "state-elsewhere");
  fs::create_directory_symlink(temp_ / "state-elsewhere", game_ / ".hwn6");
  UninstallPlan plan = Build();
  EXPECT_TRUE(plan.HasGame());
  EXPECT_EQ(Execute(plan, true), 0);
  // symlink_status looks at the link itself, so a link left behind would be noticed even if its
  // target were gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(game_ / ".hwn6")));
  EXPECT_TRUE(fs::exists(temp_ / "state-elsewhere" / "state.json"));
}

// A crash between a write and its rename leaves the launcher's temporaries beside the files
// they were to replace; with the launcher gone nothing would remove them, and they keep the
// launcher folder for good. Files of the player's that merely look alike stay.
TEST_F(UninstallPlanTest, TemporariesACrashLeftGoWithTheLauncher) {
  // launchers says whether the launcher owns the name: true entries must be gone after the run,
  // false entries must still be there.
  struct Leftover {
    fs::path path;
    bool launchers;
  };
  const Leftover leftovers[] = {
      {launcher_ / "hWN6Launcher.skip.tmp", true},      // the skip record's twin
      {launcher_ / "hWN6Launcher.setup.tmp", true},     // the setup's copy of itself
      {launcher_ / "hWN6Launcher.old.1a2b3c", true},    // a running build moved aside
      {launcher_ / "hWN6Launcher.old.0", true},         //
      {launcher_ / ".hwn6-write-test-4242.tmp", true},  // the setup's write probe
      {launcher_ / "hWN6Launcher.settings.json.tmp", true},
      {launcher_ / "hWN6Launcher.endpoints.json.tmp", true},
      {desktop_ / "hWN6.desktop.tmp", true},  // a shortcut's twin
      {applications_ / "hWN6.desktop.tmp", true},
      {launcher_ / "hWN6Launcher.old.notes", false},  // not a clock's hexadecimal
      {launcher_ / "hWN6Launcher.old.", false},
      {launcher_ / ".hwn6-write-test-mine.tmp", false},
      {launcher_ / "mine.tmp", false},
      {desktop_ / "other.desktop.tmp", false},
  };
  for (const Leftover& leftover : leftovers) testing::WriteFile(leftover.path, "left");
  // A link at a leftover's name goes itself; what it points to is the player's.
  testing::WriteFile(temp_ / "photo.jpg", "photo");
  // The endings beef here and cafe below are all hexadecimal digits, like 1a2b3c above, so the
  // name alone would select both; the kind of entry decides what happens to them.
  fs::create_symlink(temp_ / "photo.jpg", launcher_ / "hWN6Launcher.old.beef");
  // A folder at a leftover's name is not the launcher's file.
  fs::create_directories(launcher_ / "hWN6Launcher.old.cafe");

  // The folder and the player's lookalikes stay behind, yet the count is 0, because they were
  // never due to be deleted.
  EXPECT_EQ(Execute(Build(), /*remove_game=*/false), 0);
  for (const Leftover& leftover : leftovers) {
    // Existence must be the opposite of the flag.
    EXPECT_EQ(fs::exists(fs::symlink_status(leftover.path)), !leftover.launchers) << leftover.path;
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(launcher_ / "hWN6Launcher.old.beef")));
  EXPECT_EQ(testing::ReadFile(temp_ / "photo.jpg"), "photo");
  EXPECT_TRUE(fs::is_directory(launcher_ / "hWN6Launcher.old.cafe"));

  // One that cannot be deleted is counted and logged like any other launcher file.
  lines_.clear();
  // The first run removed these two, so they are written again to give the faulty operations
  // something to fail on.
  testing::WriteFile(launcher_ / "hWN6Launcher.old.1a2b3c", "left");
  testing::WriteFile(desktop_ / "hWN6.desktop.tmp", "left");
  FaultyFileOperations faults;
  // The closing dot keeps the fault to the suffixed copies. The player's hWN6Launcher.old.notes
  // contains the same text but adds nothing to the count, since no deletion is due for it.
  faults.Fail(FileCall::Unlink, EBUSY, FaultyFileOperations::kAlways, "hWN6Launcher.old.");
  faults.Fail(FileCall::Unlink, EACCES, FaultyFileOperations::kAlways, "hWN6.desktop.tmp");
  EXPECT_EQ(Execute(Build(), false, faults), 2);
  // The whole log is compared, which fixes the order too: shortcuts are dealt with before the
  // files in the launcher folder, and the summary comes last.
  EXPECT_EQ(lines_,
            (std::vector<std::string>{
                "uninstall: could not delete " + (desktop_ / "hWN6.desktop.tmp").string() +
                    ": Permission denied",
                "uninstall: could not delete " + (launcher_ / "hWN6Launcher.old.1a2b3c").string() +
                    ": Device or resource busy",
                "uninstall: done, 2 file(s) left (in use)",
            }));
}

TEST_F(UninstallPlanTest, PathBreakingTheReleaseRulesStopsBeforeAnythingIsDeleted) {
  // InstallGame only records the first path, so the file it points to is written separately below,
  // next to the game folder.
  InstallGame({"../outside.txt", "a.bin"});
  testing::WriteFile(temp_ / "outside.txt", "outside");
  const UninstallPlan plan = Build();
  // Build passes the bad path on unchanged; it is Execute that refuses it.
  ASSERT_EQ(plan.game_files, QStringList({"../outside.txt", "a.bin"}));
  // The snapshot covers the whole temporary tree, so it would show a deletion in the launcher,
  // desktop or game folder alike.
  const std::map<std::string, std::string> before = Contents();
  try {
    Execute(plan, true);
    // Reached only if Execute returns normally, which would mean that the path was accepted.
    FAIL() << "no error";
  } catch (const update::UpdateException& e) {
    EXPECT_EQ(e.Kind(), update::UpdateErrorKind::InvalidData);
    EXPECT_TRUE(e.Message().starts_with("bad path '../outside.txt': ")) << e.Message();
  }
  EXPECT_EQ(Contents(), before) << "nothing goes, the launcher and its shortcuts neither";
}

TEST_F(UninstallPlanTest, FailedDeletionsAreCountedAndLogged) {
  InstallGame({"wn6.exe", "Data/a.pak"});
  FaultyFileOperations faults;
  faults.Fail(FileCall::Unlink, EBUSY, FaultyFileOperations::kAlways, "launcher.ini");
  faults.Fail(FileCall::Unlink, EBUSY, FaultyFileOperations::kAlways, "a.pak");
  // One launcher file and one game file fail, and the run goes on past both: wn6.exe is still
  // deleted below.
  EXPECT_EQ(Execute(Build(), true, faults), 2);
  ASSERT_EQ(lines_.size(), 3u);
  EXPECT_EQ(lines_[0], "uninstall: could not delete " + (launcher_ / "launcher.ini").string() +
                           ": Device or resource busy");
  // rfind with position 0 can match only at the start, so this tests for a prefix and leaves the
  // wording of the reason after it open.
  EXPECT_EQ(lines_[1].rfind("uninstall: could not delete " + (game_ / "Data/a.pak").string() +
                                ": cannot delete 'Data/a.pak' (is the game running?): ",
                            0),
            0u)
      << lines_[1];
  EXPECT_EQ(lines_[2], "uninstall: done, 2 file(s) left (in use)");
  EXPECT_EQ(testing::ReadFile(launcher_ / "launcher.ini"), "launcher.ini");
  EXPECT_EQ(testing::ReadFile(game_ / "Data" / "a.pak"), "g");
  EXPECT_FALSE(fs::exists(game_ / "wn6.exe"));
  EXPECT_TRUE(fs::is_directory(game_ / "Data"));  // it still holds the file in use

  // A state folder that cannot be removed counts once; folders that stay are not counted.
  lines_.clear();
  // Data/a.pak is still on disk from the run above, but the new state does not record it. It
  // therefore keeps its folder in place without adding to the count.
  InstallGame({"wn6.exe"});
  FaultyFileOperations stuck;
  // The unlink that fails is that of the lock inside the state folder; the log line below names
  // the folder instead, as one failure.
  stuck.Fail(FileCall::Unlink, EACCES, FaultyFileOperations::kAlways, "lock");
  EXPECT_EQ(Execute(Build(), true, stuck), 1);
  EXPECT_EQ(lines_.front(),
            "uninstall: could not delete " + (game_ / ".hwn6").string() + ": Permission denied");
  // Shows that folder removal went through the injected operations as well, although folders do
  // not affect the count.
  EXPECT_GT(stuck.Calls(FileCall::RemoveFolder), 0);
}

}  // namespace
}  // namespace wn6::launcher::install
