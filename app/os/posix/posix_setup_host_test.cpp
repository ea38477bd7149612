/*
 * Exercises the whole install path on a made-up home folder: finding the user's desktop, writing
 * shortcuts, reading an earlier installation and copying the executable. Shortcut texts are not
 * compared literally but decoded by EntryValue and ExecWords, roughly as a desktop would, and also
 * passed to an outside validator. The fixture builds a new host for each install, because a host
 * reads the uninstall entry in its constructor; files and entries have to be in place before
 * Host() is called. Failures come from FaultyFileOperations, which makes chosen calls fail for
 * matching names.
 */
#include "app/os/posix/posix_setup_host.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/child_run_test_support.h"
#include "app/os/posix/shortcuts.h"
#include "app/os/posix/uninstall_entry.h"
#include "app/os/posix/user_folders.h"
#include "testing/faulty_file_operations.h"
#include "testing/temp_dir.h"
#include "update/base/errors.h"
#include "update/format/json_document.h"

namespace wn6::app {
namespace {

namespace fs = std::filesystem;
using testing::FaultyFileOperations;
using testing::FileCall;
using testing_support::Child;

QString Q(const fs::path& path) { return QString::fromStdString(path.string()); }

// The value of `key` in a desktop entry, its string escapes undone.
std::string EntryValue(const std::string& text, const std::string& key) {
  // The leading line break ties the key to the start of a line, so "Exec" is not found inside
  // "TryExec=". A key on the very first line would be missed, but a desktop entry opens with its
  // group header.
  const std::string prefix = "\n" + key + "=";
  const auto at = text.find(prefix);
  if (at == std::string::npos) return "(missing)";
  // Without a final line break end is npos, and the length computed below is so large that substr
  // takes the rest of the text.
  const auto end = text.find('\n', at + prefix.size());
  const std::string raw = text.substr(at + prefix.size(), end - at - prefix.size());
  std::string value;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\\' && i + 1 < raw.size()) {
      const char next = raw[++i];
      // Other characters stand for themselves, so two backslashes give one.
      value += next == 's' ? ' ' : next == 'n' ? '\n' : next == 't' ? '\t' : next;
    } else {
      value += raw[i];
    }
  }
  return value;
}

// The words of an Exec value as a desktop would run them: quoted words with their escapes,
// "%%" a percent sign.
std::vector<std::string> ExecWords(const std::string& exec) {
  // Undoes the second layer of escaping, after EntryValue has undone the first: four backslashes
  // in the file are two in the value and one in the word. A plain blank ends a word, a quoted one
  // belongs to it.
  std::vector<std::string> words;
  std::string word;
  // in_word is kept apart from word being empty: a quoted empty argument still counts as a word,
  // while a run of blanks adds none.
  bool quoted = false, in_word = false;
  for (std::size_t i = 0; i < exec.size(); ++i) {
    const char c = exec[i];
    if (quoted) {
      if (c == '\\' && i + 1 < exec.size()) {
        word += exec[++i];
      } else if (c == '"') {
        quoted = false;
      } else if (c == '%' && i + 1 < exec.size() && exec[i + 1] == '%') {
        word += '%';
        ++i;
      } else {
        word += c;
      }
    } else if (c == '"') {
      quoted = in_word = true;
    } else if (c == ' ') {
      if (in_word) words.push_back(word);
      word.clear();
      in_word = false;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (in_word) words.push_back(word);
  return words;
}

// desktop-file-validate's verdict: empty when it passes.
std::string Validate(const fs::path& file, const testing::TempDir& temp) {
  Child child("/usr/bin/desktop-file-validate", temp.path(), {.args = {file.string()}}, temp.path(),
              "validate");
  const testing_support::ChildEnd end = child.Wait();
  // Anything printed on standard output fails the check even when the exit code is 0. Error output
  // alone does not, but is shown with a failure.
  if (end.exited && end.code == 0 && end.out.empty()) return "";
  return "exit " + std::to_string(end.code) + ": " + end.out + end.err;
}

TEST(UserFoldersTest, DesktopFromUserDirs) {
  const fs::path home = "/home/you";
  struct Case {
    const char* text;
    std::optional<fs::path> desktop;
  };
  const Case cases[] = {
      {"XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n", home / "Schreibtisch"},
      {"# comment\nXDG_MUSIC_DIR=\"$HOME/M\"\n  XDG_DESKTOP_DIR=\"/data/desk top\"  \n",
       fs::path("/data/desk top")},
      {"XDG_DESKTOP_DIR=\"$HOME/a\\\"b\\$c\\\\d\"", home / "a\"b$c\\d"},
      {"XDG_DESKTOP_DIR=\"$HOME/first\"\nXDG_DESKTOP_DIR=\"$HOME/last\"\n", home / "last"},
      {"XDG_DESKTOP_DIR=\"$HOME\"\n", std::nullopt},  // switched off
      {"XDG_DESKTOP_DIR=$HOME/unquoted\n", std::nullopt},
      {"XDG_DESKTOP_DIR=\"relative/x\"\n", std::nullopt},
      {"XDG_DESKTOP_DIR=\"$HOME/a\" trailing\"\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseDesktopDir(c.text, home), c.desktop) << c.text;

  const testing::TempDir temp;
  fs::create_directories(temp / "cfg");
  testing::WriteFile(temp / "cfg" / "user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n");
  // The arguments are the home, the data folder and the config folder. "relative" is no absolute
  // path, so the data folder falls back to .local/share, and $HOME in the file means the home
  // passed in, not that of the process.
  const UserFolders folders = UserFolders::From(temp / "h", "relative", (temp / "cfg").string());
  EXPECT_EQ(folders.desktop, temp / "h" / "Bureau");
  EXPECT_EQ(folders.data_home, temp / "h" / ".local" / "share");
  EXPECT_EQ(folders.Applications(), temp / "h" / ".local" / "share" / "applications");
  EXPECT_EQ(folders.UninstallEntry(), temp / "h" / ".local" / "share" / "hWN6" / "uninstall.json");
  EXPECT_EQ(UserFolders::From(temp / "h", "/d", "").desktop, temp / "h" / "Desktop");
}

TEST(ShortcutsTest, ExecRunsExactlyTheTargetAndThePathsValidate) {
  const testing::TempDir temp;
  // Each name after the first holds something an Exec line treats specially: a blank, dollar,
  // backtick, backslash, percent or quote, and at the end a mix of them. The target must still
  // come back as exactly one word.
  const char* names[] = {"plain",       "a blank",     "dollar $HOME", "back`tick`",
                         "back\\slash", "per%cent %f", "quote\"d",     "all $`\\%\" of them"};
  int i = 0;
  for (const char* name : names) {
    const fs::path folder = temp / "Games" / name;
    const fs::path exe = folder / "hWN6Launcher";
    const fs::path link = temp / "desk" / ("hWN6-" + std::to_string(i++) + ".desktop");
    Shortcuts::Create(link, Q(exe), Q(folder), QStringLiteral("hWN6 - Velmorin 3"));
    const std::string text = testing::ReadFile(link);
    EXPECT_EQ(ExecWords(EntryValue(text, "Exec")), std::vector<std::string>{exe.string()}) << text;
    EXPECT_EQ(EntryValue(text, "Path"), folder.string());
    EXPECT_EQ(EntryValue(text, "Comment"), "hWN6 - Velmorin 3");
    EXPECT_EQ(Validate(link, temp), "") << text;
  }
  // The line break would start a second Exec line in the entry, so the path is refused; that no
  // file exists afterwards shows the refusal comes before the writing.
  EXPECT_THROW(Shortcuts::Create(temp / "desk" / "x.desktop", QStringLiteral("/a\nExec=/bin/sh"),
                                 QStringLiteral("/a"), QStringLiteral("d")),
               update::ArgumentException);
  EXPECT_FALSE(fs::exists(temp / "desk" / "x.desktop"));
}

// A user's home with its XDG folders below a temporary folder, and a "running executable".
class PosixSetupHostTest : public ::testing::Test {
 protected:
  PosixSetupHostTest() {
    fs::create_directories(home_ / ".config");
    testing::WriteFile(home_ / ".config" / "user-dirs.dirs",
                       "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
    // The mode of 0700 differs from the 0755 expected after an install, which shows that the mode
    // is set and not taken over from the source.
    testing::WriteFile(source_, "new launcher build");
    ::chmod(source_.c_str(), 0700);
  }

  // The host keeps the address of `operations`, so a faulty one must outlive it. running_ is read
  // when the host asks, not when it is built.
  std::unique_ptr<PosixSetupHost> Host(
      update::IFileOperations& operations = update::SystemFileOperations()) {
    return std::make_unique<PosixSetupHost>(SetupHostOptions{
        .folders = UserFolders::From(home_, "", ""),
        .source = source_,
        .version = update::SemVersion(1, 4, 2),
        .is_launcher_running = [this] { return running_; },
        .operations = &operations,
    });
  }

  void WriteEntry(const std::string& location, const std::string& version) {
    UninstallEntry entry =
        UninstallEntry::For(QString::fromStdString(location + "/hWN6Launcher"),
                            QString::fromStdString(location), QString::fromStdString(version));
    UninstallEntryStore(entry_).Write(entry);
  }

  std::string EntryVersion() {
    // Needs an existing entry, as the result of Read is dereferenced unchecked; "-" stands for an
    // entry without a version.
    return UninstallEntryStore(entry_).Read()->display_version.value_or("-").toStdString();
  }

  // Members are initialized in the order of their declaration, and the paths below are built from
  // this one, so it has to stay first.
  testing::TempDir temp_;
  const fs::path home_ = temp_ / "home";
  fs::path source_ = temp_ / "downloads" / "hWN6Setup";
  const fs::path entry_ = home_ / ".local" / "share" / "hWN6" / "uninstall.json";
  const fs::path folder_ = home_ / "Games" / "hWN6";
  bool running_ = false;

 private:
  // Exists for its initializer: the folder is there before the constructor's body writes source_
  // into it.
  bool made_ = fs::create_directories(temp_ / "downloads");
};

TEST_F(PosixSetupHostTest, FixedFields) {
  const auto host = Host();
  EXPECT_EQ(host->DefaultFolder(), Q(folder_));
  EXPECT_EQ(host->ProtectedRoots().size(), 16);
  EXPECT_FALSE(host->ProtectedRoots().contains(QStringLiteral("/")));
  EXPECT_TRUE(host->ProtectedRoots().contains(QStringLiteral("/usr")));
  EXPECT_EQ(host->LauncherVersion(), update::SemVersion(1, 4, 2));
  EXPECT_FALSE(host->IsLauncherRunning());
  // Changed after the host was built, so a true answer below means the test is asked anew and not
  // remembered.
  running_ = true;
  EXPECT_TRUE(host->IsLauncherRunning());
  EXPECT_EQ(host->InstalledLocation(), std::nullopt);
}

TEST_F(PosixSetupHostTest, ExistingInstallationFromTheEntry) {
  const fs::path other = temp_ / "apps" / "hWN6";
  fs::create_directories(other);
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::optional<QString> location;
    std::optional<QString> version;
  };
  const std::vector<Case> cases = {
      {"missing", [] {}, std::nullopt, std::nullopt},
      {"stale: no launcher there", [&] { WriteEntry(other.string(), "1.4.1"); }, std::nullopt,
       std::nullopt},
      {"installed",
       [&] {
         WriteEntry(other.string(), "1.4.1");
         testing::WriteFile(other / "hWN6Launcher", "x");
       },
       Q(other), QStringLiteral("1.4.1")},
      {"damaged", [&] { testing::WriteFile(entry_, "{\"InstallLocation\": "); }, std::nullopt,
       std::nullopt},
      {"location not a text",
       [&] { testing::WriteFile(entry_, "{\"InstallLocation\": 5, \"DisplayVersion\": \"1\"}"); },
       std::nullopt, std::nullopt},
      {"a link in its place",
       [&] {
         WriteEntry(other.string(), "1.4.1");
         fs::rename(entry_, temp_ / "elsewhere.json");
         fs::create_symlink(temp_ / "elsewhere.json", entry_);
       },
       std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    // Rows must not inherit from each other: without this the launcher and entry of the
    // "installed" row would still be there for the rows after it.
    fs::remove_all(home_ / ".local");
    fs::create_directories(entry_.parent_path());
    fs::remove(other / "hWN6Launcher");
    c.arrange();
    const auto host = Host();
    EXPECT_EQ(host->InstalledLocation(), c.location) << c.name;
    EXPECT_EQ(host->InstalledVersion(), c.version) << c.name;
  }
}

TEST_F(PosixSetupHostTest, InstallCopiesWritesShortcutsAndTheEntry) {
  const auto host = Host();
  const QString exe = host->InstallLauncher(Q(folder_));
  EXPECT_EQ(exe, Q(folder_ / "hWN6Launcher"));
  EXPECT_EQ(testing::ReadFile(folder_ / "hWN6Launcher"), "new launcher build");
  EXPECT_EQ(fs::status(folder_ / "hWN6Launcher").permissions() & fs::perms::all,
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                fs::perms::others_read | fs::perms::others_exec);
  EXPECT_FALSE(fs::exists(folder_ / "hWN6Launcher.setup.tmp"));

  for (const fs::path& link : {home_ / "Schreibtisch" / "hWN6.desktop",
                               home_ / ".local" / "share" / "applications" / "hWN6.desktop"}) {
    const std::string text = testing::ReadFile(link);
    EXPECT_EQ(ExecWords(EntryValue(text, "Exec")), std::vector<std::string>{exe.toStdString()});
    EXPECT_EQ(EntryValue(text, "Path"), folder_.string());
    EXPECT_EQ(EntryValue(text, "Name"), "hWN6");
    EXPECT_EQ(EntryValue(text, "Comment"), "hWN6 - Velmorin 3");
  }

  const std::string json = testing::ReadFile(entry_);
  const update::JsonDocument document = update::JsonDocument::Parse(json);
  std::vector<std::string> names;
  // The names are collected in file order, so the comparison fixes the order of the members as
  // well as their number.
  for (const auto& member : document.Root().AsObject().Members()) {
    names.emplace_back(member.name);
  }
  EXPECT_EQ(names,
            (std::vector<std::string>{"DisplayName", "DisplayVersion", "Publisher", "DisplayIcon",
                                      "InstallLocation", "UninstallString", "QuietUninstallString",
                                      "NoModify", "NoRepair", "EstimatedSize", "InstallDate"}));
  const update::JsonObject o = document.Root().AsObject();
  EXPECT_EQ(o.Text("DisplayVersion"), "1.4.2");
  EXPECT_EQ(o.Text("DisplayIcon"), exe.toStdString() + ",0");
  EXPECT_EQ(o.Text("InstallLocation"), folder_.string());
  EXPECT_EQ(o.Text("UninstallString"), "\"" + exe.toStdString() + "\" --uninstall");
  EXPECT_EQ(o.Text("QuietUninstallString"), "\"" + exe.toStdString() + "\" --uninstall --quiet");
  // The installed file holds 18 bytes, so this figure is not measured from it.
  EXPECT_EQ(o.Int64("EstimatedSize"), 26'214'400);
  EXPECT_EQ(o.Int64("NoModify"), 1);
  EXPECT_EQ(o.TextOrEmpty("InstallDate").size(), 8u);
}

TEST_F(PosixSetupHostTest, NewerInstalledLauncherStaysOlderIsReplaced) {
  fs::create_directories(folder_);
  testing::WriteFile(folder_ / "hWN6Launcher", "installed build");
  // 9.0.0 is above the setup's 1.4.2, and the slash must not make the folder look like another
  // one. Both file and recorded version then stay, although the entry itself is written again.
  WriteEntry(folder_.string() + "/", "9.0.0");  // recorded with a trailing slash
  Host()->InstallLauncher(Q(folder_));
  EXPECT_EQ(testing::ReadFile(folder_ / "hWN6Launcher"), "installed build");
  EXPECT_EQ(EntryVersion(), "9.0.0");

  WriteEntry(folder_.string(), "1.0.0");
  Host()->InstallLauncher(Q(folder_));
  EXPECT_EQ(testing::ReadFile(folder_ / "hWN6Launcher"), "new launcher build");
  EXPECT_EQ(EntryVersion(), "1.4.2");

  // A newer build recorded for another folder does not keep this one.
  testing::WriteFile(folder_ / "hWN6Launcher", "installed build");
  // No launcher lies in that folder, so the new host discards the entry when it is built and has
  // no installed version to compare with.
  WriteEntry((temp_ / "elsewhere").string(), "9.0.0");
  Host()->InstallLauncher(Q(folder_));
  EXPECT_EQ(testing::ReadFile(folder_ / "hWN6Launcher"), "new launcher build");
}

TEST_F(PosixSetupHostTest, RunningFromTheInstallFolderCopiesNothing) {
  // Any copy would fail here.
  FaultyFileOperations faults;
  // Limited to names with the twin's suffix, so shortcuts and the uninstall entry can still be
  // written.
  faults.Fail(FileCall::Open, EIO, FaultyFileOperations::kAlways, ".setup.tmp");
  fs::create_directories(folder_);
  // The same file by another name (a hard link)...
  fs::create_hard_link(source_, folder_ / "hWN6Launcher");
  // The two paths differ, so it is the matching device and inode that show there is nothing to
  // copy.
  EXPECT_EQ(Host(faults)->InstallLauncher(Q(folder_)), Q(folder_ / "hWN6Launcher"));
  // ...and by its very path.
  fs::remove(source_);
  source_ = folder_ / "hWN6Launcher";
  EXPECT_EQ(Host(faults)->InstallLauncher(Q(folder_)), Q(folder_ / "hWN6Launcher"));
  EXPECT_EQ(testing::ReadFile(folder_ / "hWN6Launcher"), "new launcher build");
  EXPECT_TRUE(fs::exists(entry_));
}

TEST_F(PosixSetupHostTest, CopyFailingMidwayKeepsTheOldExecutable) {
  fs::create_directories(folder_);
  testing::WriteFile(folder_ / "hWN6Launcher", "old build");
  for (const FileCall call : {FileCall::Write, FileCall::Fsync, FileCall::Rename}) {
    FaultyFileOperations faults;
    // The filter matches the target and its twin, whose name begins the same way, so the copy
    // breaks at the first write, at the flush or at the rename.
    faults.Fail(call, ENOSPC, FaultyFileOperations::kAlways, "hWN6Launcher");
    try {
      Host(faults)->InstallLauncher(Q(folder_));
      ADD_FAILURE() << "no error for call " << static_cast<int>(call);
    } catch (const update::LocalFileException& e) {
      EXPECT_TRUE(e.Message().starts_with("cannot copy the launcher to '" +
                                          (folder_ / "hWN6Launcher").string() + "': "))
          << e.Message();
      EXPECT_TRUE(e.Message().ends_with(": No space left on device")) << e.Message();
    }
    // The rename is the one step that touches the target, so a failure up to it leaves the old
    // build; the twin is removed on the way out, and the entry comes too late to be written.
    EXPECT_EQ(testing::ReadFile(folder_ / "hWN6Launcher"), "old build");
    EXPECT_FALSE(fs::exists(folder_ / "hWN6Launcher.setup.tmp"));
    EXPECT_FALSE(fs::exists(entry_));
  }
}

TEST_F(PosixSetupHostTest, EntryStoreRemovesLinksNotTheirTargets) {
  WriteEntry(folder_.string(), "1.4.2");
  fs::rename(entry_, temp_ / "target.json");
  fs::create_symlink(temp_ / "target.json", entry_);
  UninstallEntryStore store(entry_);
  // The host built next meets the same refusal, logs it and installs as if nothing were recorded.
  EXPECT_THROW(store.Read(), update::LocalFileException);
  // The next install replaces the link, never writes through it.
  Host()->InstallLauncher(Q(folder_));
  EXPECT_FALSE(fs::is_symlink(entry_));
  EXPECT_EQ(UninstallEntryStore(temp_ / "target.json").Read()->display_version, "1.4.2");
  fs::remove(entry_);
  fs::create_symlink(temp_ / "target.json", entry_);
  store.Remove();
  // symlink_status looks at the name itself, so a link left behind would be noticed. Remove also
  // takes away the folder once it is empty.
  EXPECT_FALSE(fs::exists(fs::symlink_status(entry_)));
  EXPECT_FALSE(fs::exists(entry_.parent_path()));
  EXPECT_TRUE(fs::exists(temp_ / "target.json"));
  store.Remove();  // nothing left: no error
}

}  // namespace
}  // namespace wn6::app
