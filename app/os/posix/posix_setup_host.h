#pragma once

// The setup host of this platform: it proposes "~/Games/hWN6", keeps installs out of the
// system folders, finds an existing installation through the uninstall entry, copies the
// running executable into the chosen folder, writes the two desktop entries and the
// uninstall entry, and starts the installed launcher.
//
// Everything it reads from the machine is a parameter (the user's folders, the running
// executable, the single-instance test), so tests run it on temporary folders.

#include <QString>
#include <QStringList>

#include <filesystem>
#include <functional>
#include <optional>

#include "app/os/posix/uninstall_entry.h"
#include "app/os/posix/user_folders.h"
#include "launcher/core/install/setup_host.h"
#include "update/folder/file_operations.h"
#include "update/format/sem_version.h"

namespace wn6::app {

struct SetupHostOptions {
  UserFolders folders;
  // The running executable: "/proc/self/exe", whatever it was started as.
  std::filesystem::path source = "/proc/self/exe";
  update::SemVersion version;
  // A launcher holds the single-instance lock.
  std::function<bool()> is_launcher_running;
  update::IFileOperations* operations = &update::SystemFileOperations();
};

class PosixSetupHost final : public launcher::install::ISetupHost {
 public:
  static constexpr char kShortcutDescription[] = "hWN6 - Velmorin 3";

  // The system folders an install must stay out of ("/" is not one: everything lies in it).
  static QStringList SystemFolders();

  // Reads the uninstall entry once; never fails (an unreadable entry is no installation).
  explicit PosixSetupHost(SetupHostOptions options);

  // Set by the setup window; unset, PickFolderAsync answers none.
  std::function<QCoro::Task<std::optional<QString>>(QString)> folder_picker;

  QString DefaultFolder() const override { return default_folder_; }
  QStringList ProtectedRoots() const override { return SystemFolders(); }
  std::optional<QString> InstalledLocation() const override { return installed_location_; }
  std::optional<QString> InstalledVersion() const override { return installed_version_; }
  update::SemVersion LauncherVersion() const override { return options_.version; }

  QCoro::Task<std::optional<QString>> PickFolderAsync(QString current_folder) override;
  // LocalFileException (or ArgumentException for a shortcut path) on failure; what was done
  // before it stays done. The executable is replaced only as a whole: the copy goes to
  // "<target>.setup.tmp", is flushed and then renamed over the target.
  QString InstallLauncher(const QString& folder) override;
  // Starts `exe` directly (no shell, no arguments) in its own folder; the setup does not
  // wait for it.
  void StartLauncher(const QString& exe) override;
  bool IsLauncherRunning() override;

 private:
  // The copy is needed: false when the source is the target (by path or by file).
  bool IsSameFile(const std::filesystem::path& target) const;
  void CopySelf(const std::filesystem::path& target) const;

  SetupHostOptions options_;
  QString default_folder_;
  std::optional<QString> installed_location_;
  std::optional<QString> installed_version_;
};

}  // namespace wn6::app
