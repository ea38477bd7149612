#pragma once

// The logic of installing the launcher, behind the setup window and the console installer:
// it proposes a folder (the installed one, else the host's default), lets the user pick
// another, judges the folder, has the host copy the launcher in on a worker thread and
// optionally starts it. Single-threaded: it belongs to the thread that made it, where every
// property changes; each change raises the property's own notify signal and then
// propertyChanged(name).
//
// Every expected failure becomes an error text of the text table and a false result; nothing
// is thrown to the commands.

#include <QObject>
#include <QString>

#include <optional>

#include <qcoro/qcorotask.h>

#include "launcher/core/async_command.h"
#include "launcher/core/install/installer_rules.h"
#include "launcher/core/install/setup_host.h"

namespace wn6::launcher::install {

class SetupViewModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString Folder READ Folder WRITE SetFolder NOTIFY FolderChanged)
  Q_PROPERTY(QString ErrorText READ ErrorTextValue NOTIFY ErrorTextChanged)
  Q_PROPERTY(bool IsUpdate READ IsUpdate CONSTANT)
  Q_PROPERTY(bool IsBusy READ IsBusy NOTIFY IsBusyChanged)
  Q_PROPERTY(QString PrimaryLabel READ PrimaryLabel NOTIFY PrimaryLabelChanged)
  Q_PROPERTY(QString VersionText READ VersionText CONSTANT)
  Q_PROPERTY(QString InstalledText READ InstalledTextValue CONSTANT)
  Q_PROPERTY(wn6::launcher::AsyncCommand* InstallCommand READ InstallCommand CONSTANT)
  Q_PROPERTY(wn6::launcher::AsyncCommand* ChangeFolderCommand READ ChangeFolderCommand CONSTANT)

 public:
  // `host` must outlive the view model and every install it starts. Without a write test,
  // InstallerRules::CanWrite.
  explicit SetupViewModel(ISetupHost& host, InstallerRules::WriteTest write_test = {},
                          QObject* parent = nullptr);
  ~SetupViewModel() override;

  const QString& Folder() const { return folder_; }
  // A different text raises "Folder" and clears a shown error text.
  void SetFolder(const QString& folder);

  const std::optional<QString>& ErrorText() const { return error_text_; }
  QString ErrorTextValue() const { return error_text_.value_or(QString()); }
  // The executable the last successful install answered; no notification.
  const std::optional<QString>& InstalledExe() const { return installed_exe_; }
  bool IsUpdate() const { return is_update_; }
  bool IsBusy() const { return is_busy_; }
  // "Installing…" while busy, else "Update" for an existing installation, else "Install".
  QString PrimaryLabel() const;
  QString VersionText() const;
  // "Installed: launcher <version>", none without a recorded version.
  std::optional<QString> InstalledText() const;
  QString InstalledTextValue() const { return InstalledText().value_or(QString()); }

  // Install with launch; allowed while not busy. Change folder likewise.
  AsyncCommand* InstallCommand() const { return install_command_; }
  AsyncCommand* ChangeFolderCommand() const { return change_folder_command_; }

  // The picked folder, with "/hWN6" appended unless it already ends so or already holds a
  // launcher; an empty pick changes nothing.
  QCoro::Task<void> ChangeFolderAsync();
  // True after a successful install (and start, when `launch`).
  QCoro::Task<bool> InstallAsync(bool launch);

 signals:
  void FolderChanged();
  void ErrorTextChanged();
  void IsBusyChanged();
  void PrimaryLabelChanged();
  void propertyChanged(const QString& name);
  // After a successful install.
  void Completed();

 private:
  QCoro::Task<void> RunInstallCommand();
  void Raise(const char* name);
  void SetErrorText(std::optional<QString> text);
  void SetBusy(bool busy);
  // The folder a pick becomes.
  QString FolderForPick(const QString& picked) const;

  ISetupHost& host_;
  InstallerRules::WriteTest write_test_;
  QString folder_;
  std::optional<QString> error_text_;
  std::optional<QString> installed_exe_;
  const bool is_update_;
  bool is_busy_ = false;
  // Children of the view model.
  AsyncCommand* install_command_ = nullptr;
  AsyncCommand* change_folder_command_ = nullptr;
};

}  // namespace wn6::launcher::install
