/*
 * Takes an install from a folder text to a started launcher. InstallAsync judges the folder, asks
 * the host whether a launcher runs, and only then turns busy and has the copy made on a worker
 * thread; ChangeFolderAsync feeds a pick into SetFolder. Both commands are gated by is_busy_, and
 * property changes are announced through Raise. The view model can be destroyed during a wait or
 * by a listener, so a QPointer is tested before members are used again.
 */
#include "launcher/core/install/setup_view_model.h"

#include <QFileInfo>
#include <QMetaMethod>
#include <QPointer>

#include <exception>
#include <utility>

#include "launcher/core/async/run_blocking.h"
#include "launcher/core/log.h"
#include "launcher/core/strings.h"
#include "update/base/errors.h"

namespace wn6::launcher::install {

namespace {

QString Text(const char* key) { return Strings::Get(QString::fromLatin1(key)); }

// A folder that holds a launcher already is an install folder itself.
bool HoldsLauncher(const QString& folder) {
  for (const char* name : {InstallerRules::kLauncherName, InstallerRules::kLauncherExeName}) {
    if (QFileInfo::exists(folder + QLatin1Char('/') + QLatin1String(name))) return true;
  }
  return false;
}

}  // namespace

SetupViewModel::SetupViewModel(ISetupHost& host, InstallerRules::WriteTest write_test,
                               QObject* parent)
    : QObject(parent),
      host_(host),
      write_test_(write_test ? std::move(write_test)
                             : InstallerRules::WriteTest(&InstallerRules::CanWrite)),
      is_update_(host.InstalledLocation().has_value()) {
  folder_ = host_.InstalledLocation().value_or(host_.DefaultFolder());
  // Both commands ask is_busy_, so an install in progress disables the folder change as well as a
  // second install.
  install_command_ = new AsyncCommand([this] { return RunInstallCommand(); },
                                      [this] { return !is_busy_; }, false, this);
  change_folder_command_ = new AsyncCommand([this] { return ChangeFolderAsync(); },
                                            [this] { return !is_busy_; }, false, this);
}

SetupViewModel::~SetupViewModel() = default;

void SetupViewModel::SetFolder(const QString& folder) {
  if (folder_ == folder) return;
  folder_ = folder;
  Raise("Folder");
  SetErrorText(std::nullopt);
}

QString SetupViewModel::PrimaryLabel() const {
  if (is_busy_) return Text("SetupInstalling");
  return is_update_ ? Text("SetupUpdate") : Text("SetupInstall");
}

QString SetupViewModel::VersionText() const {
  return Strings::LauncherVersion(QString::fromStdString(host_.LauncherVersion().ToString()));
}

std::optional<QString> SetupViewModel::InstalledText() const {
  const std::optional<QString> version = host_.InstalledVersion();
  if (!version) return std::nullopt;
  return Strings::SetupInstalledVersion(*version);
}

QCoro::Task<void> SetupViewModel::ChangeFolderAsync() {
  QPointer<SetupViewModel> self(this);
  const std::optional<QString> picked = co_await host_.PickFolderAsync(folder_);
  // Tested first, because the view model may have gone while the picker was open.
  if (!self || !picked || picked->isEmpty()) co_return;
  SetFolder(FolderForPick(*picked));
}

QString SetupViewModel::FolderForPick(const QString& picked) const {
  const std::optional<QString> normalised = InstallerRules::NormalizeFolder(picked);
  // A pick that cannot be normalised is kept as it is, so that InstallAsync later reports it as a
  // bad folder.
  if (!normalised || HoldsLauncher(*normalised)) return picked;
  const QString tail = QLatin1Char('/') + QLatin1String(InstallerRules::kInstallFolderName);
  // Local folders compare exactly: "hwn6" is another folder than "hWN6" here.
  if (normalised->endsWith(tail)) return picked;
  // "/home/me" becomes "/home/me/hWN6". Stripping the slash matters for "/", which becomes "/hWN6"
  // and not "//hWN6".
  QString base = *normalised;
  while (base.endsWith(QLatin1Char('/'))) base.chop(1);
  return base + tail;
}

QCoro::Task<bool> SetupViewModel::InstallAsync(bool launch) {
  SetErrorText(std::nullopt);
  // The empty fallback never reaches the host: CheckFolder normalises the same text and answers
  // NotFullPath first.
  const QString target = InstallerRules::NormalizeFolder(folder_).value_or(QString());
  switch (InstallerRules::CheckFolder(folder_, host_.ProtectedRoots(), write_test_)) {
    case FolderCheck::NotFullPath:
      SetErrorText(Text("SetupBadFolder"));
      co_return false;
    case FolderCheck::Protected:
      SetErrorText(Text("SetupNeedsAdmin"));
      co_return false;
    case FolderCheck::NotWritable:
      SetErrorText(Text("SetupNotWritable"));
      co_return false;
    case FolderCheck::Ok:
      break;
  }
  // Asked before busy is set, so this refusal, like those above, has nothing to undo.
  if (host_.IsLauncherRunning()) {
    SetErrorText(Text("SetupLauncherRunning"));
    co_return false;
  }

  SetBusy(true);
  QPointer<SetupViewModel> self(this);
  bool installed = false;
  try {
    // The worker gets the host pointer and a copy of the path, not `this`, so the copy can finish
    // after the view model is gone.
    ISetupHost* host = &host_;
    auto copy = [host, target] { return host->InstallLauncher(target); };
    QString exe = co_await async::RunBlocking(std::move(copy));
    if (!self) co_return false;
    installed_exe_ = exe;
    Log::Info(QStringLiteral("setup: installed to ") + target);
    if (launch) host_.StartLauncher(exe);
    // Set after the start, so an exception from StartLauncher also gives the failure text and a
    // false result.
    installed = true;
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    Log::Error(QStringLiteral("setup failed"), error);
    if (self) {
      SetErrorText(Text("SetupFailed") + QStringLiteral(" (") +
                   QString::fromStdString(update::MessageOf(error)) + QLatin1Char(')'));
    }
  }
  if (!self) co_return false;
  // Emitted while still busy: a listener sees IsBusy true, and the commands stay disabled until
  // SetBusy(false).
  if (installed) emit Completed();
  // A listener may have closed the window, and the view model with it.
  if (self && is_busy_) SetBusy(false);
  co_return installed;
}

// The result can be dropped, as a failure is already shown in the error text.
QCoro::Task<void> SetupViewModel::RunInstallCommand() { co_await InstallAsync(true); }

void SetupViewModel::Raise(const char* name) {
  // "Folder" gives "FolderChanged()", looked up in the meta-object. A name without such a signal
  // raises propertyChanged alone.
  const QByteArray signal = QByteArray(name) + "Changed()";
  const int index = metaObject()->indexOfSignal(signal.constData());
  if (index >= 0) metaObject()->method(index).invoke(this, Qt::DirectConnection);
  emit propertyChanged(QString::fromLatin1(name));
}

void SetupViewModel::SetErrorText(std::optional<QString> text) {
  if (error_text_ == text) return;
  error_text_ = std::move(text);
  Raise("ErrorText");
}

void SetupViewModel::SetBusy(bool busy) {
  // Stored before anything is raised, because the listeners, the label and the commands'
  // conditions read it back.
  is_busy_ = busy;
  Raise("IsBusy");
  Raise("PrimaryLabel");
  AsyncCommand::RaiseCanExecuteChanged();
}

}  // namespace wn6::launcher::install
