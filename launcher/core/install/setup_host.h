#pragma once

// What installing the launcher needs from the machine: the folder to propose, the system
// folders an install must stay out of, what is installed already, a folder picker, the copy
// with its shortcuts and uninstall entry, starting the installed launcher, and whether a
// launcher runs. The desktop application implements it; the setup view model knows only this.

#include <QString>
#include <QStringList>

#include <optional>

#include <qcoro/qcorotask.h>

#include "update/format/sem_version.h"

namespace wn6::launcher::install {

class ISetupHost {
 public:
  virtual ~ISetupHost() = default;

  // Proposed when nothing is installed.
  virtual QString DefaultFolder() const = 0;
  virtual QStringList ProtectedRoots() const = 0;
  // The folder of an existing installation and the version recorded for it.
  virtual std::optional<QString> InstalledLocation() const = 0;
  virtual std::optional<QString> InstalledVersion() const = 0;
  // The running (installing) launcher build's version.
  virtual update::SemVersion LauncherVersion() const = 0;

  // The folder the user picked, or none.
  virtual QCoro::Task<std::optional<QString>> PickFolderAsync(QString current_folder) = 0;
  // Copies the launcher into the canonical `folder`, writes the shortcuts and the uninstall
  // entry, and answers the installed executable's full path. Throws on failure; runs on a
  // worker thread.
  virtual QString InstallLauncher(const QString& folder) = 0;
  virtual void StartLauncher(const QString& exe) = 0;
  // A launcher holds the single-instance lock.
  virtual bool IsLauncherRunning() = 0;
};

}  // namespace wn6::launcher::install
