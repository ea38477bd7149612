#pragma once

// The rules of installing the launcher: which file name is the launcher itself. Started
// under any other name (a downloaded setup file) the executable offers to install itself.

#include <QString>

namespace wn6::launcher::install {

class InstallerRules final {
 public:
  InstallerRules() = delete;

  // The launcher's own file name without and with the Windows suffix.
  static constexpr char kLauncherName[] = "hWN6Launcher";
  static constexpr char kLauncherExeName[] = "hWN6Launcher.exe";

  // True for "hWN6Launcher" and "hWN6Launcher.exe", ignoring case. `file_name` is a bare
  // file name; a path is judged by its last component.
  static bool IsLauncherExe(const QString& file_name);
};

}  // namespace wn6::launcher::install
