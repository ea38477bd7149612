#include "app/uninstaller.h"

#include <fcntl.h>

#include <cerrno>
#include <exception>

#include "app/os/posix/uninstall_entry.h"
#include "launcher/core/config/settings_store.h"
#include "launcher/core/install/uninstall_plan.h"
#include "launcher/core/log.h"
#include "launcher/core/strings.h"
#include "update/base/errors.h"
#include "update/base/unique_fd.h"
#include "update/folder/local_path.h"

namespace wn6::app {

namespace {

namespace fs = std::filesystem;
using launcher::Log;
using launcher::Strings;
using launcher::install::UninstallPlan;

QString Text(const char* key) { return Strings::Get(QString::fromLatin1(key)); }

QString Q(const fs::path& path) { return QString::fromStdString(path.string()); }

// Logging never stops an uninstall; a log file that cannot be rotated is written as it is.
void InitLog(const fs::path& folder, const char* file_name) {
  try {
    Log::Init(Q(folder), QString::fromLatin1(file_name));
  } catch (const update::Exception&) {
  }
}

std::string WithoutTrailingSlashes(std::string text) {
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

bool NamesFolder(const QString& location, const fs::path& folder) {
  return WithoutTrailingSlashes(update::FullLocalPath(location.toStdString()).string()) ==
         WithoutTrailingSlashes(update::FullLocalPath(folder).string());
}

// The game folder the launcher's settings name (the folder "Game" beside it by default).
QString GameFolder(const fs::path& launcher_folder) {
  launcher::LauncherSettings settings;
  try {
    settings = launcher::FileSettingsStore(Q(launcher_folder)).Load();
  } catch (const update::Exception&) {
    // Unreadable settings are the defaults.
  }
  return settings.GameFolder(Q(launcher_folder));
}

// The entry goes when it records this folder, or records no folder at all; an entry of an
// installation elsewhere stays.
void RemoveEntry(const UninstallRequest& request, const fs::path& launcher_folder) {
  try {
    UninstallEntryStore store(request.folders.UninstallEntry(), *request.operations);
    const std::optional<StoredEntry> entry = store.Read();
    if (entry && entry->install_location &&
        !NamesFolder(*entry->install_location, launcher_folder)) {
      return;
    }
    store.Remove();
  } catch (const update::Exception&) {
    Log::Error(QStringLiteral("uninstall: registry entry not removed"), std::current_exception());
  }
}

// The running executable, then its folder when nothing else is left in it (a game kept
// inside it keeps it). False when the executable stays.
bool DeleteSelf(const fs::path& exe, update::IFileOperations& files) {
  const update::UniqueFd folder(
      ::open(exe.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return errno == ENOENT;
  if (const int error = files.UnlinkAt(folder.Get(), exe.filename().c_str());
      error != 0 && error != ENOENT) {
    Log::Warn(QStringLiteral("uninstall: could not delete ") + Q(exe));
    return false;
  }
  UninstallPlan::DeleteDirIfEmpty(Q(exe.parent_path()), files);
  return true;
}

}  // namespace

int Uninstaller::Run(const UninstallRequest& request) {
  const fs::path exe = update::FullLocalPath(request.exe_path.toStdString());
  const fs::path launcher_folder = exe.parent_path();
  const QString folder_text = Q(launcher_folder);
  const bool interactive = !request.quiet;
  const auto ask = [&](const QString& text, DialogType type) {
    return request.dialogs->Show(Text("UninstallTitle"), text, type);
  };

  InitLog(launcher_folder, "hWN6Launcher.log");
  if (interactive && !ask(Strings::UninstallConfirm(folder_text), kDialogYesNoQuestion)) return 3;
  if (request.is_launcher_running && request.is_launcher_running()) {
    if (interactive) {
      ask(Text("SetupLauncherRunning"), kDialogOkWarning);
    } else {
      *request.err << Text("SetupLauncherRunning").toStdString() << std::endl;
    }
    return 4;
  }

  const UninstallPlan plan =
      UninstallPlan::Build(Q(exe), GameFolder(launcher_folder), Q(request.folders.desktop),
                           Q(request.folders.Applications()));
  bool delete_game = request.delete_game;
  if (interactive && plan.HasGame()) {
    delete_game = ask(Strings::UninstallGame(*plan.game_root), kDialogYesNoQuestion);
  }

  if (request.log_folder) InitLog(*request.log_folder, "hWN6Uninstall.log");
  Log::Info(QStringLiteral("uninstall: %1, game %2 (%3 files)")
                .arg(folder_text, !plan.HasGame() ? QStringLiteral("none")
                                  : delete_game   ? QStringLiteral("deleted")
                                                  : QStringLiteral("kept"))
                .arg(plan.game_files.size()));

  std::int32_t left = 0;
  try {
    left = plan.Execute(
        delete_game && plan.HasGame(), Q(exe), [](const QString& line) { Log::Info(line); },
        *request.operations);
  } catch (const update::Exception& e) {
    // The game's state names a path outside the rules: nothing is deleted, and the
    // launcher stays so the entry's command can run again.
    Log::Error(QStringLiteral("uninstall failed"), std::current_exception());
    const QString message =
        QStringLiteral("uninstall failed: ") + QString::fromStdString(e.Message());
    if (interactive) {
      ask(message, kDialogOkWarning);
    } else {
      *request.err << message.toStdString() << std::endl;
    }
    return 1;
  }

  RemoveEntry(request, launcher_folder);
  if (interactive) ask(Text("UninstallDone"), kDialogOkInformation);
  // The executable that stays is a file left like any other, not a clean uninstall.
  if (!DeleteSelf(exe, *request.operations)) ++left;
  *request.out << "uninstalled " << folder_text.toStdString() << " (" << left
               << " file(s) in use left)" << std::endl;
  return left != 0 ? 1 : 0;
}

}  // namespace wn6::app
