#pragma once

// The "--uninstall" mode: removes what the setup put on the machine (the shortcuts, the
// launcher's files, optionally the game, the uninstall entry) and finally the running
// executable and its folder when that is left empty. Interactive it asks through dialogs;
// quiet it asks nothing and reports on standard error. Exit codes: 0 everything deleted,
// 1 some files stayed (in use, reached through a link) or the game's state broke the release
// path rules, 3 not confirmed, 4 a launcher is running (nothing deleted).
//
// The executable removes itself: on this system a running program's file can be unlinked,
// so no helper process and no shell command is needed.

#include <QString>

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>

#include "app/dialogs.h"
#include "app/os/posix/user_folders.h"
#include "update/folder/file_operations.h"

namespace wn6::app {

struct UninstallRequest {
  bool quiet = false;
  bool delete_game = false;
  QString exe_path;  // the running executable
  UserFolders folders;
  IDialogs* dialogs = nullptr;  // required unless quiet
  std::function<bool()> is_launcher_running;
  // Where the rest of the log goes once the launcher folder is being emptied; none keeps it
  // in the launcher folder.
  std::optional<std::filesystem::path> log_folder;
  std::ostream* out = nullptr;
  std::ostream* err = nullptr;
  update::IFileOperations* operations = &update::SystemFileOperations();
};

class Uninstaller final {
 public:
  Uninstaller() = delete;

  static int Run(const UninstallRequest& request);
};

}  // namespace wn6::app
