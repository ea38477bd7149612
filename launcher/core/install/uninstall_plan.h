#pragma once

// Everything the launcher put on the machine, and its removal in a fixed order that counts
// what stayed in place: the two shortcuts, the launcher's side files (settings, log,
// launcher.ini, self-update and endpoint-cache files) and the executable, and, when asked,
// the game files recorded in the game folder's install state, its ".hwn6" folder and the
// folders those leave empty.
//
// A launcher cut short between a write and its rename leaves temporaries that nothing else
// would ever remove, and they go too: each atomic write's "<name>.tmp" twin (settings,
// endpoint cache, skip record, the shortcuts' "hWN6.desktop.tmp"), the setup's copy of
// itself "<exe>.setup.tmp", a previous build moved aside "<exe>.old.<hex>" and the write
// test's ".hwn6-write-test-<pid>.tmp". Only names of exactly these forms, in the launcher
// folder and the shortcut folders themselves, are touched: a file of the player's there
// stays.
//
// Nothing outside the game folder is ever deleted: each recorded path must obey the release
// path rules before anything is done with it, files are deleted relative to folders opened
// from the game folder one at a time without following a link, a recorded file reached
// through a link (a game subfolder replaced by a link to the player's own files) is skipped,
// counted and logged, and only real, empty folders are removed.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>

#include "update/folder/file_operations.h"

namespace wn6::launcher::install {

struct UninstallPlan {
  using LogLine = std::function<void(const QString& line)>;

  QString launcher_folder;
  QStringList launcher_files;        // full paths, in deletion order, the executable last
  QStringList shortcuts;             // the desktop's, the applications menu's, their twins
  QString registry_key;              // below the user's data folder
  std::optional<QString> game_root;  // only when its install state file exists
  QStringList game_files;            // release paths of the state, sorted; empty when unreadable

  bool HasGame() const { return game_root.has_value(); }

  bool operator==(const UninstallPlan&) const = default;
  // "UninstallPlan { LauncherFolder = ..., ..., HasGame = True }".
  QString ToString() const;

  // `exe` is the launcher's full path; `game_root` the game folder the settings name.
  static UninstallPlan Build(const QString& exe, const std::optional<QString>& game_root,
                             const QString& desktop_folder, const QString& applications_folder);

  // Deletes in this order: shortcuts, launcher files (but `keep_path`, the running
  // executable, which its caller removes once it is done, and the settings), the graphics
  // add-on's cache folder "cache/gfx" (and "cache" when that is left empty), then, when
  // `remove_game` and the plan has a game, the game files (each with the ".wn6tmp" twin an
  // update cut short may have left beside it), the game's ".hwn6" folder and the folders
  // that became empty, deepest first, the game folder last; then the settings, which name
  // the game folder; finally the default game folder under the launcher folder and its
  // ".hwn6" when empty. Returns how many files stayed (in use, or reached through a link)
  // and logs "uninstall: done, <n> file(s) left (in use)".
  // A recorded path that breaks the release path rules ends the run with the rules'
  // UpdateException before anything is deleted.
  std::int32_t Execute(bool remove_game, const std::optional<QString>& keep_path,
                       const LogLine& log,
                       update::IFileOperations& operations = update::SystemFileOperations()) const;

  // Deletes the file (or link) at `path` when there is one; a failure adds 1 to `left` and
  // logs "uninstall: could not delete <path>: <reason>". Never throws.
  static void TryDeleteFile(const QString& path, std::int32_t& left, const LogLine& log,
                            update::IFileOperations& operations = update::SystemFileOperations());

  // Removes the folder at `path` when it is a real folder (not a link) with nothing in it.
  // Every failure is ignored.
  static void DeleteDirIfEmpty(
      const QString& path, update::IFileOperations& operations = update::SystemFileOperations());
};

}  // namespace wn6::launcher::install
