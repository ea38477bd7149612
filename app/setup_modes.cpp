/*
 * Carries out setup in a window, installation from the command line, and uninstallation. The first
 * two drive the same view model and host, one through a window and the other directly, and both
 * open the log and install the crash guard before they touch either. Uninstallation asks its
 * questions through dialogs unless "--quiet" is given, and only then needs a display. Each entry
 * point returns the exit code for the process.
 */
#include "app/setup_modes.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <iostream>
#include <memory>
#include <optional>

#include "app/console_text.h"
#include "app/crash_guard.h"
#include "app/os/display_check.h"
#include "app/os/posix/posix_setup_host.h"
#include "app/os/posix/runtime_folder.h"
#include "app/os/posix/single_instance.h"
#include "app/program.h"
#include "app/ui_dialogs.h"
#include "app/ui_start.h"
#include "app/uninstaller.h"
#include "launcher/core/async/single_thread_pump.h"
#include "launcher/core/install/setup_view_model.h"
#include "launcher/core/log.h"
#include "launcher/core/strings.h"
#include "update/base/errors.h"

namespace wn6::app {

namespace {

using launcher::Log;

// The per-user runtime folder, where the setup's and the uninstaller's logs go: a fixed
// name in the shared temporary folder would let another user plant a link there.
std::optional<std::filesystem::path> PrivateLogFolder() {
  try {
    // Callers treat none as "go on without a log", so an unusable folder costs the log file but
    // not the operation.
    return RuntimeFolder();
  } catch (const update::Exception& e) {
    std::cerr << "no log file: " << e.Message() << std::endl;
    return std::nullopt;
  }
}

// The setup's log, in that folder.
void InitSetupLog() {
  // A missing folder and a failing Init are both passed over: the setup matters more than its log.
  if (const std::optional<std::filesystem::path> folder = PrivateLogFolder()) {
    try {
      Log::Init(QString::fromStdString(folder->string()), QStringLiteral("hWN6Setup.log"));
    } catch (const update::Exception&) {
    }
  }
}

// A launcher whose runtime folder is unusable could not have started either.
bool LauncherRunning() {
  try {
    return SingleInstance::IsRunning();
  } catch (const update::Exception& e) {
    Log::Warn(QStringLiteral("single-instance test: ") + QString::fromStdString(e.Message()));
    return false;
  }
}

// Qt keeps the arguments it was given for the application's whole life.
int fixed_argc = 1;
// A writable array, because argv is made of char pointers that are not const. Static storage keeps
// it valid for as long as Qt may read it.
char fixed_program[] = "hWN6Launcher";
// The closing null is the argv[argc] that C programs may rely on.
char* fixed_argv[] = {fixed_program, nullptr};

// The source is the running executable itself, reached through the kernel's link, so the setup
// needs no separate package to copy from.
SetupHostOptions SetupHostOfThisUser() {
  return SetupHostOptions{
      .folders = UserFolders::FromEnvironment(),
      .source = "/proc/self/exe",
      .version = Program::Version(),
      .is_launcher_running = &LauncherRunning,
  };
}

}  // namespace

// Gives 0 after an installation, 1 when the toolkit or the window could not be loaded, and 3 when
// the window closed with nothing installed.
int RunSetup(const QString& exe_path, const ProcessEntry& entry) {
  InitSetupLog();
  CrashGuard::Install(entry.stderr_was_closed);
  Log::Info(QStringLiteral("hWN6 Setup ") + Program::VersionText() +
            QStringLiteral(" starting from ") + exe_path);
  const QString headline = launcher::Strings::Get(QStringLiteral("SetupFailed"));
  const std::unique_ptr<QCoreApplication> application =
      StartUiToolkit(fixed_argc, fixed_argv, exe_path, headline);
  if (!application) return 1;
  const RunSetupWindowEntry run_window = ResolveSetupWindow(exe_path, headline);
  if (!run_window) return 1;

  // Declared before the view model that works on it, and alive until run_window returns, because
  // the picker callback below refers to it.
  PosixSetupHost host(SetupHostOfThisUser());
  launcher::install::SetupViewModel view_model(host);
  // The host exists before the window does, so the window hands in its folder dialog later through
  // this callback.
  const SetupWindowRun run{
      .view_model = view_model,
      .set_folder_picker =
          [&host](SetupWindowRun::FolderPick pick) { host.folder_picker = std::move(pick); },
  };
  run_window(&run);
  return view_model.InstalledExe() ? 0 : 3;
}

int RunInstall(const QStringList& stripped, qsizetype install_index, const ProcessEntry& entry) {
  InitSetupLog();
  CrashGuard::Install(entry.stderr_was_closed);
  // If stderr already leads to the log, an echo would write each line there a second time.
  if (!CrashGuard::StderrIsLog()) Log::SetEcho(&std::cerr);
  // The core application is enough for a console run, so this path needs no display.
  QCoreApplication application(fixed_argc, fixed_argv);

  PosixSetupHost host(SetupHostOfThisUser());
  launcher::install::SetupViewModel view_model(host);
  if (install_index + 1 < stripped.size()) {
    const QString& next = stripped[install_index + 1];
    // Whatever does not begin with "--" is taken as the folder: "/g" is set, while "--no-launch"
    // leaves the default in place.
    if (next.size() < 2 || !next.startsWith(QLatin1String("--"))) view_model.SetFolder(next);
  }
  // Built after SetFolder, so it names the folder that will really be used.
  QString line = QStringLiteral("hWN6 Setup ") + Program::VersionText() +
                 QStringLiteral(": installing to ") + view_model.Folder();
  if (view_model.IsUpdate()) {
    line += QStringLiteral(" (existing install ") + host.InstalledVersion().value_or(QString()) +
            QStringLiteral(" at ") + host.InstalledLocation().value_or(QString()) + u')';
  }
  std::cout << ConsoleText(line).toStdString() << std::endl;

  const bool launch = !stripped.contains(QLatin1String("--no-launch"));
  // The pump runs the coroutine to its end on this thread, so its result can become the exit code.
  const bool installed =
      launcher::async::SingleThreadPump::Run([&] { return view_model.InstallAsync(launch); });
  if (installed) {
    std::cout << ConsoleText(QStringLiteral("installed: ") +
                             view_model.InstalledExe().value_or(QString()))
                     .toStdString()
              << std::endl;
    return 0;
  }
  std::cout << ConsoleText(QStringLiteral("failed: ") + view_model.ErrorTextValue()).toStdString()
            << std::endl;
  return 1;
}

int RunUninstall(const QStringList& stripped, const QString& exe_path) {
  const bool quiet = stripped.contains(QLatin1String("--quiet"));
  // Declared before the dialogs so that it is destroyed after them; Qt widgets must not outlive
  // their application.
  std::unique_ptr<QCoreApplication> application;
  std::optional<UiDialogs> dialogs;
  // A quiet run skips the log set-up, the display test and the toolkit, so it also works without a
  // desktop session.
  if (!quiet) {
    try {
      Log::Init(QFileInfo(exe_path).absolutePath(), QStringLiteral("hWN6Launcher.log"));
    } catch (const update::Exception&) {
    }
    // Tested before the toolkit starts, because Qt aborts the process when it cannot reach a
    // display, and the hint about "--quiet" would be lost.
    if (const std::optional<QString> missing = MissingDisplay(DisplayEnvironment::FromProcess())) {
      Log::Error(QStringLiteral("uninstall: no display for its questions: ") + *missing);
      std::cerr << "uninstall: no display to ask on (" << missing->toStdString()
                << "); run \"--uninstall --quiet\" to uninstall without questions" << std::endl;
      return 3;
    }
    application = StartUiToolkit(fixed_argc, fixed_argv, exe_path);
    if (!application) return 1;
    dialogs.emplace(exe_path);
  }
  // The request only borrows the dialogs and streams by pointer; they live until Run returns. A
  // null dialogs pointer goes with a quiet run.
  return Uninstaller::Run(UninstallRequest{
      .quiet = quiet,
      .delete_game = stripped.contains(QLatin1String("--delete-game")),
      .exe_path = exe_path,
      .folders = UserFolders::FromEnvironment(),
      .dialogs = dialogs ? &*dialogs : nullptr,
      .is_launcher_running = &LauncherRunning,
      .log_folder = PrivateLogFolder(),
      .out = &std::cout,
      .err = &std::cerr,
  });
}

}  // namespace wn6::app
