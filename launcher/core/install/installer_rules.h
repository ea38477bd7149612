#pragma once

// The rules of installing the launcher: which file name is the launcher itself (started
// under any other name, a downloaded setup file, the executable offers to install itself),
// the folder proposed for an install, how a folder typed or picked by the user is made
// canonical and judged, the write test, and the command lines of the uninstall entry.
//
// The folder rules are pure text work in two flavours. Windows is the product's own form
// (drive letters, backslashes, letters compared ignoring case); POSIX is what this build
// installs with: folders are full "/" paths, compared exactly, and a name Windows could not
// hold is refused too, since a game client lives in that folder.
//
//   NormalizeFolder("\"c:/Games//x/./y/../\"", PathFlavor::Windows) == "C:\\Games\\x"
//   NormalizeFolder(" /home/me//Games/./hWN6/ ") == "/home/me/Games/hWN6"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace wn6::launcher::install {

enum class PathFlavor { Windows, Posix };

// One drive offered to the Windows default-folder rule.
struct DriveSlot {
  QString root;  // "D:\"
  bool is_fixed = false;
  bool is_ready = false;

  bool operator==(const DriveSlot&) const = default;
  QString ToString() const;
};

// What CheckFolder finds.
enum class FolderCheck {
  Ok = 0,
  NotFullPath = 1,  // NormalizeFolder gives none
  Protected = 2,    // in or under a protected root
  NotWritable = 3,  // the write test failed
};

class InstallerRules final {
 public:
  InstallerRules() = delete;

  // The launcher's own file name without and with the Windows suffix.
  static constexpr char kLauncherName[] = "hWN6Launcher";
  static constexpr char kLauncherExeName[] = "hWN6Launcher.exe";
  // The last folder of every proposed install folder.
  static constexpr char kInstallFolderName[] = "hWN6";
  // The two shortcuts' file name.
  static constexpr char kShortcutName[] = "hWN6.desktop";
  static constexpr char kWindowsShortcutName[] = "hWN6.lnk";
  // The setup's copy of itself beside the launcher, renamed over it once flushed.
  static constexpr char kSetupCopySuffix[] = ".setup.tmp";
  // The write test's probe file: prefix, the process id, suffix.
  static constexpr char kWriteProbePrefix[] = ".hwn6-write-test-";
  static constexpr char kWriteProbeSuffix[] = ".tmp";
  // The uninstall entry: a file below the user's data folder here, a registry key there.
  static constexpr char kRegistryKey[] = "hWN6/uninstall.json";
  static constexpr char kWindowsRegistryKey[] =
      "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\hWN6";

  using WriteTest = std::function<bool(const QString& folder)>;

  // POSIX: true for "hWN6Launcher" and "hWN6Launcher.exe", ignoring case; a path is judged
  // by what follows its last "/". Windows: the name after the last "\" or "/" equals
  // "hWN6Launcher.exe", ignoring case.
  static bool IsLauncherExe(const QString& file_name, PathFlavor flavor = PathFlavor::Posix);

  // POSIX: "<home>/Games/hWN6" (`home` made canonical; "/" when it is not a full path).
  static QString DefaultInstallFolder(const QString& home);
  // Windows: "D:\Games\hWN6" when a fixed, ready drive D: exists; else the system drive's
  // folder with "\Games\hWN6"; else "C:\Games\hWN6".
  static QString DefaultInstallFolder(const std::vector<DriveSlot>& drives,
                                      const QString& system_drive);

  // The canonical form of a folder the user typed or picked, or none for anything that is
  // not a full local folder path: white space and enclosing double quotes removed, repeated
  // separators collapsed, "." dropped, ".." taking back one folder but never climbing above
  // the root, and a name with a control character or one of < > : " | ? * (and, POSIX,
  // "\"), or ending in a blank or a dot, refused.
  static std::optional<QString> NormalizeFolder(const QString& path,
                                                PathFlavor flavor = PathFlavor::Posix);

  // `path` is `root` or lies below it, both made canonical (either failing gives false).
  // Windows compares ignoring case, POSIX exactly; "/usr2" is not inside "/usr".
  static bool IsSameOrInside(const QString& path, const QString& root,
                             PathFlavor flavor = PathFlavor::Posix);

  // Judges an install folder in this order: canonical, outside every non-empty protected
  // root, then the write test when one is given.
  static FolderCheck CheckFolder(const QString& path, const QStringList& protected_roots,
                                 const WriteTest& write_test,
                                 PathFlavor flavor = PathFlavor::Posix);

  // Whether the launcher can write in `folder`: the folder is created (with its missing
  // parents), a probe file ".hwn6-write-test-<pid>.tmp" holding 01 02 03 is created with
  // O_CREAT | O_EXCL | O_NOFOLLOW (a link planted at its name is never written through) and
  // deleted, and then every folder this created is removed again, deepest first and only
  // when empty. The disk is left as it was found. False on any failure.
  static bool CanWrite(const QString& folder);

  // The uninstall entry's two command lines: "\"<exe>\" --uninstall" and
  // "\"<exe>\" --uninstall --quiet".
  static QString UninstallCommand(const QString& exe);
  static QString QuietUninstallCommand(const QString& exe);
};

}  // namespace wn6::launcher::install
