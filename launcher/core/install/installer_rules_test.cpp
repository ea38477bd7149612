/*
 * Checks the install rules, for the most part with tables of input and expected answer. The name
 * and folder rules are pure text, so both flavours run here whatever the machine is. CanWrite
 * needs a real disk and works in a temporary folder, whose contents are compared before and after
 * the call. Passing an empty or a recording write test to CheckFolder separates its text checks
 * from its disk check.
 */
#include "launcher/core/install/installer_rules.h"

#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "testing/folder_contents.h"
#include "testing/temp_dir.h"

namespace wn6::launcher::install {
namespace {

namespace fs = std::filesystem;

// The tables are read as UTF-8, which lets one case spell U+0085 as the two bytes C2 85.
QString Q(const char* text) { return QString::fromUtf8(text); }

TEST(InstallerRulesTest, LauncherNameWithOrWithoutSuffixIgnoringCase) {
  struct Case {
    const char* name;
    bool launcher;
  };
  // The near misses show that the whole last name is compared: "xhWN6Launcher" fails although it
  // ends in the right text, and "hWN6Launcher.new" although it begins with it.
  const Case cases[] = {
      {"hWN6Launcher", true},           {"hWN6Launcher.exe", true},
      {"HWN6LAUNCHER.EXE", true},       {"hwn6launcher", true},
      {"/opt/wn6/hWN6Launcher", true},  {"hWN6Setup", false},
      {"hWN6Setup.exe", false},         {"hWN6Launcher (1).exe", false},
      {"hWN6Launcher.exe.part", false}, {"hWN6Launcher.new", false},
      {"xhWN6Launcher", false},         {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(InstallerRules::IsLauncherExe(Q(c.name)), c.launcher) << c.name;
  }
}

TEST(InstallerRulesTest, WindowsLauncherNameAfterEitherSeparator) {
  struct Case {
    const char* name;
    bool launcher;
  };
  // The name without ".exe" counts for POSIX but not here. A folder called "hWN6Launcher.exe" does
  // not count either, since only "setup.exe" after it is judged.
  const Case cases[] = {
      {"C:/x/HWN6LAUNCHER.EXE", true},
      {"C:\\Games\\hWN6\\hWN6Launcher.exe", true},
      {"C:\\Games\\hWN6\\hWN6Launcher.exe.old", false},
      {"C:\\Games\\hWN6Launcher.exe\\setup.exe", false},
      {"hWN6Launcher", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(InstallerRules::IsLauncherExe(Q(c.name), PathFlavor::Windows), c.launcher) << c.name;
  }
}

TEST(InstallerRulesTest, NormalizeFolderInBothFlavours) {
  struct Case {
    PathFlavor flavor;
    const char* path;
    const char* normalised;  // nullptr: none
  };
  const PathFlavor W = PathFlavor::Windows;
  const PathFlavor P = PathFlavor::Posix;
  // In the first row the quotes go, slashes turn, and the segments Games, x, ".", y, ".." leave
  // Games and x; the drive letter becomes a capital. In the rows with hex escapes the letter after
  // the escape must not be a hex digit, or the compiler would read it as part of the escape: "z"
  // and "x" end it.
  const Case cases[] = {
      {W, "\"c:/Games//x/./y/../\"", "C:\\Games\\x"},
      {W, "C:", "C:\\"},
      {W, "c:\\", "C:\\"},
      {W, "C:\\..", "C:\\"},
      {W, "  D:\\Games\\hWN6  ", "D:\\Games\\hWN6"},
      {W, "C:games", nullptr},
      {W, "\\\\server\\share", nullptr},
      {W, "C:\\a\\b.", nullptr},
      {W, "\"C:\\a\\b \"", nullptr},  // inside quotes the blank survives the trim
      {W, "C:\\a<b", nullptr},
      {W, "C:\\a|b", nullptr},
      {W, "C:\\a\x01z", nullptr},
      {W, "1:\\x", nullptr},
      {W, "", nullptr},
      {W, "   ", nullptr},
      {P, "/a//b/./c/../", "/a/b"},
      {P, "\"/home/you/Games/hWN6\"", "/home/you/Games/hWN6"},
      {P, "/..", "/"},
      {P, "/a/../..", "/"},
      {P, "/", "/"},
      {P, "/a/b ", "/a/b"},  // the trim takes the blank
      {P, "rel", nullptr},
      {P, "rel/a", nullptr},
      {P, "~/x", nullptr},
      {P, "/a/b.", nullptr},
      {P, "\"/a/b \"", nullptr},
      {P, "/a<b", nullptr},
      {P, "/a:b", nullptr},
      {P, "/a\\b", nullptr},
      {P, "/a\x7f", nullptr},
      {P, "/a/\xc2\x85x", nullptr},  // U+0085, a C1 control
      {P, "/a/.hidden/x", "/a/.hidden/x"},
      {P, "", nullptr},
  };
  for (const Case& c : cases) {
    const std::optional<QString> got = InstallerRules::NormalizeFolder(Q(c.path), c.flavor);
    // A null pointer in the table means that the path must be refused, which is distinct from an
    // empty result.
    if (c.normalised) {
      EXPECT_EQ(got, std::optional<QString>(Q(c.normalised))) << c.path;
    } else {
      EXPECT_EQ(got, std::nullopt) << c.path;
    }
  }
}

TEST(InstallerRulesTest, InsideAProtectedRoot) {
  struct Case {
    PathFlavor flavor;
    const char* path;
    FolderCheck check;
  };
  // The empty entry in each list is a root that must be skipped. If it matched everything, the
  // rows that expect Ok would fail.
  const QStringList windows_roots{Q("C:\\Windows"), QString()};
  const QStringList posix_roots{Q("/usr"), Q("/etc"), QString()};
  // "/home/../usr/x" is Protected because it becomes "/usr/x" before the comparison.
  // "C:\WindowsApps" only shares its first letters with the root, and "/" is a parent of the
  // roots, not inside one.
  const Case cases[] = {
      {PathFlavor::Windows, "c:\\windows\\x", FolderCheck::Protected},
      {PathFlavor::Windows, "C:\\WindowsApps", FolderCheck::Ok},
      {PathFlavor::Windows, "C:\\Games", FolderCheck::Ok},
      {PathFlavor::Windows, "Games", FolderCheck::NotFullPath},
      {PathFlavor::Posix, "/usr/x", FolderCheck::Protected},
      {PathFlavor::Posix, "/usr", FolderCheck::Protected},
      {PathFlavor::Posix, "/home/../usr/x", FolderCheck::Protected},
      {PathFlavor::Posix, "/usr2", FolderCheck::Ok},
      {PathFlavor::Posix, "/USR/x", FolderCheck::Ok},  // another folder here
      {PathFlavor::Posix, "/", FolderCheck::Ok},
      {PathFlavor::Posix, "Games", FolderCheck::NotFullPath},
  };
  for (const Case& c : cases) {
    const QStringList& roots = c.flavor == PathFlavor::Windows ? windows_roots : posix_roots;
    // With an empty write test, Ok rests on the text rules alone and none of these folders has to
    // exist.
    EXPECT_EQ(InstallerRules::CheckFolder(Q(c.path), roots, {}, c.flavor), c.check) << c.path;
  }
  EXPECT_TRUE(InstallerRules::IsSameOrInside(Q("/anything"), Q("/")));
  // The trailing backslash of the root must not matter, nor the case of either text.
  EXPECT_TRUE(
      InstallerRules::IsSameOrInside(Q("d:\\games\\x"), Q("D:\\Games\\"), PathFlavor::Windows));
  EXPECT_FALSE(
      InstallerRules::IsSameOrInside(Q("D:\\Games2"), Q("D:\\Games"), PathFlavor::Windows));
  // A relative path has no canonical form, so it is inside nothing, not even "/".
  EXPECT_FALSE(InstallerRules::IsSameOrInside(Q("rel"), Q("/")));
}

TEST(InstallerRulesTest, WriteTestDecidesLast) {
  QString tested;
  // Records its argument and refuses, so the test sees both whether it was called and with which
  // text.
  const auto refuse = [&](const QString& folder) {
    tested = folder;
    return false;
  };
  // "/srv2" only resembles the protected "/srv", so the check gets as far as the write test.
  EXPECT_EQ(InstallerRules::CheckFolder(Q(" /srv2//x/ "), {Q("/srv")}, refuse),
            FolderCheck::NotWritable);
  EXPECT_EQ(tested, Q("/srv2/x"));  // the canonical folder is what is tested
  // Cleared so that a text still empty after the next check proves that the write test was not
  // called for a protected folder.
  tested.clear();
  EXPECT_EQ(InstallerRules::CheckFolder(Q("/srv/x"), {Q("/srv")}, refuse), FolderCheck::Protected);
  EXPECT_EQ(tested, QString());
}

TEST(InstallerRulesTest, DefaultFolders) {
  EXPECT_EQ(InstallerRules::DefaultInstallFolder(Q("/home/you")), Q("/home/you/Games/hWN6"));
  EXPECT_EQ(InstallerRules::DefaultInstallFolder(Q("/home/you/")), Q("/home/you/Games/hWN6"));
  // A home of "/" must not lead to "//Games/hWN6".
  EXPECT_EQ(InstallerRules::DefaultInstallFolder(Q("/")), Q("/Games/hWN6"));

  struct Case {
    std::vector<DriveSlot> drives;
    const char* system;
    const char* folder;
  };
  // In the first row D: wins although C: stands before it and is fixed and ready as well. "C:"
  // without a backslash is completed by NormalizeFolder, and "::bad" has no canonical form, so the
  // fixed "C:\" is the last resort.
  const Case cases[] = {
      {{{Q("C:\\"), true, true}, {Q("d:\\"), true, true}}, "C:\\", "D:\\Games\\hWN6"},
      {{{Q("D:\\"), false, true}}, "C:\\", "C:\\Games\\hWN6"},  // removable
      {{{Q("D:\\"), true, false}}, "C:\\", "C:\\Games\\hWN6"},  // not ready
      {{}, "E:\\", "E:\\Games\\hWN6"},
      {{}, "C:", "C:\\Games\\hWN6"},
      {{}, "::bad", "C:\\Games\\hWN6"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(InstallerRules::DefaultInstallFolder(c.drives, Q(c.system)), Q(c.folder)) << c.system;
  }
}

TEST(InstallerRulesTest, UninstallCommands) {
  // The blank in the path must stay between the quotes, so that the path remains one argument.
  EXPECT_EQ(InstallerRules::UninstallCommand(Q("/home/a b/hWN6Launcher")),
            Q("\"/home/a b/hWN6Launcher\" --uninstall"));
  EXPECT_EQ(InstallerRules::QuietUninstallCommand(Q("/x/hWN6Launcher")),
            Q("\"/x/hWN6Launcher\" --uninstall --quiet"));
}

TEST(InstallerRulesTest, CanWriteLeavesTheDiskAsItWas) {
  const testing::TempDir temp;
  // Folders are listed too, because an empty folder left behind would not show up in a list of
  // files.
  const auto before = testing::FolderContents(temp.path(), {.folders = true, .links = true});

  // Two levels are missing, so both must be made for the probe and both removed again.
  EXPECT_TRUE(InstallerRules::CanWrite(QString::fromStdString((temp / "new1" / "new2").string())));
  EXPECT_EQ(testing::FolderContents(temp.path(), {.folders = true, .links = true}), before);

  // A folder that was there before is not among those CanWrite made, so it must survive even
  // though it is empty.
  fs::create_directory(temp / "kept");
  EXPECT_TRUE(InstallerRules::CanWrite(QString::fromStdString((temp / "kept").string())));
  EXPECT_TRUE(fs::is_directory(temp / "kept"));
  EXPECT_TRUE(fs::is_empty(temp / "kept"));

  // A file where the folder would go.
  testing::WriteFile(temp / "file", "x");
  // "sub" counts as missing and "file" as existing, so the climb stops at the file and mkdir below
  // it fails.
  EXPECT_FALSE(InstallerRules::CanWrite(QString::fromStdString((temp / "file" / "sub").string())));
  EXPECT_EQ(testing::ReadFile(temp / "file"), "x");
}

TEST(InstallerRulesTest, CanWriteNeverWritesThroughAPlantedLink) {
  const testing::TempDir temp;
  fs::create_directory(temp / "folder");
  testing::WriteFile(temp / "victim", "mine");
  // Must be the very name CanWrite builds, which works because the test runs in the same process
  // and so has the same id. With another name the link would not be met and the call would
  // succeed.
  const std::string probe = ".hwn6-write-test-" + std::to_string(::getpid()) + ".tmp";
  fs::create_symlink(temp / "victim", temp / "folder" / probe);

  EXPECT_FALSE(InstallerRules::CanWrite(QString::fromStdString((temp / "folder").string())));
  EXPECT_EQ(testing::ReadFile(temp / "victim"), "mine");
  // The probe's open fails on the taken name and returns before the unlink, so the link itself
  // stays.
  EXPECT_TRUE(fs::is_symlink(temp / "folder" / probe));
}

}  // namespace
}  // namespace wn6::launcher::install
