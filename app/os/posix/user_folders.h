#pragma once

// The user's folders that the setup and the uninstaller write shortcuts and the uninstall
// entry into, by the XDG base-directory and user-dirs rules: the data folder
// ($XDG_DATA_HOME, else ~/.local/share), the desktop ("XDG_DESKTOP_DIR" of
// "$XDG_CONFIG_HOME/user-dirs.dirs", else ~/Desktop) and the applications menu
// ("<data folder>/applications"). Taken from the environment once by the modes; tests build
// them from temporary folders.

#include <QString>

#include <filesystem>
#include <optional>
#include <string_view>

namespace wn6::app {

struct UserFolders {
  std::filesystem::path home;
  std::filesystem::path data_home;
  std::filesystem::path desktop;

  std::filesystem::path Applications() const { return data_home / "applications"; }
  // "<data folder>/hWN6/uninstall.json".
  std::filesystem::path UninstallEntry() const;

  bool operator==(const UserFolders&) const = default;

  // HOME (else the account's home folder), XDG_DATA_HOME and XDG_CONFIG_HOME (relative values
  // are ignored, as the rules ask), and the desktop from the config folder's user-dirs.dirs.
  static UserFolders FromEnvironment();
  // The same from given values; an empty or relative value counts as unset.
  static UserFolders From(const std::filesystem::path& home, std::string_view data_home,
                          std::string_view config_home);
};

// The value of XDG_DESKTOP_DIR in the text of a user-dirs.dirs file: a line
// XDG_DESKTOP_DIR="$HOME/<path>" or XDG_DESKTOP_DIR="/<path>" with the shell's escapes inside
// the quotes ("\"", "\\", "\$", "\`"). None when the line is missing or malformed, and for
// "$HOME" itself (a desktop switched off).
std::optional<std::filesystem::path> ParseDesktopDir(std::string_view text,
                                                     const std::filesystem::path& home);

}  // namespace wn6::app
