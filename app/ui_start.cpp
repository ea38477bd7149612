#include "app/ui_start.h"

#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QString>
#include <QtGlobal>

#include <cstdlib>
#include <iostream>

#include "app/crash_guard.h"
#include "app/os/display_check.h"
#include "app/ui_module.h"
#include "app/ui_module_build_dir.h"
#include "launcher/core/log.h"
#include "launcher/core/strings.h"
#include "update/base/errors.h"

namespace wn6::app {

namespace {

using launcher::Log;

void ReportUiFailure(const QString& reason, const QString& headline = {}) {
  Log::Error(QStringLiteral("could not load the UI libraries"),
             std::make_exception_ptr(update::NotSupportedException(reason.toStdString())));
  // Where the Windows build shows a message box; a terminal or the session's log reads this.
  const QString first = headline.isEmpty() ? launcher::Strings::ErrorGeneric() : headline;
  std::cerr << first.toStdString() << "\n\n" << reason.toStdString() << std::endl;
}

// Only the application's construction runs under this handler, with the headline its
// caller chose.
QtMessageHandler previous_handler = nullptr;
QString fatal_headline;

// Qt aborts right after a fatal message; a platform plugin that cannot start sends one.
void CatchFatal(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type != QtFatalMsg) {
    if (previous_handler) previous_handler(type, context, message);
    return;
  }
  ReportUiFailure(message.trimmed(), fatal_headline);
  std::_Exit(1);
}

// Beside the executable, where an installed launcher keeps it; the test-key link also looks
// where the build put it (ui_module_build_dir.h), so that the copies of it that tests,
// benchmarks and the demo make elsewhere open windows too.
QStringList ModuleCandidates(const QString& exe_path) {
  const QString name = QStringLiteral(WN6_UI_MODULE_FILE_NAME);
  QStringList candidates{QDir(QFileInfo(exe_path).absolutePath()).filePath(name)};
  if (const char* build_dir = UiModuleBuildDir()) {
    const QString built = QDir(QString::fromUtf8(build_dir)).filePath(name);
    if (!candidates.contains(built)) candidates.append(built);
  }
  return candidates;
}

using CreateUiApplication = decltype(&wn6_create_ui_application);

}  // namespace

// The module's entry point, or the reason there is none. The module stays loaded for the
// rest of the process: the application object's code is in it.
QFunctionPointer ResolveUiModuleEntry(const QString& exe_path, const char* name, QString& reason) {
  const QStringList candidates = ModuleCandidates(exe_path);
  for (const QString& path : candidates) {
    if (!QFileInfo::exists(path)) continue;
    QLibrary module(path);
    if (!module.load()) {
      reason = module.errorString();
      return nullptr;
    }
    if (QFunctionPointer entry = module.resolve(name)) return entry;
    reason = module.errorString();
    return nullptr;
  }
  reason = QStringLiteral("%1 not found (looked in: %2)")
               .arg(QStringLiteral(WN6_UI_MODULE_FILE_NAME), candidates.join(QStringLiteral(", ")));
  return nullptr;
}

namespace {

// The module's entry `name` as an `Entry`; a failure is reported under `headline`.
template <typename Entry>
Entry ResolveReported(const QString& exe_path, const char* name, const QString& headline = {}) {
  QString reason;
  const auto entry = reinterpret_cast<Entry>(ResolveUiModuleEntry(exe_path, name, reason));
  if (!entry) ReportUiFailure(reason, headline);
  return entry;
}

}  // namespace

RunLauncherWindowEntry ResolveLauncherWindow(const QString& exe_path) {
  return ResolveReported<RunLauncherWindowEntry>(exe_path, kUiWindowEntry);
}

CreateDesktopPlatformEntry ResolveDesktopPlatform(const QString& exe_path) {
  return ResolveReported<CreateDesktopPlatformEntry>(exe_path, kUiPlatformEntry);
}

RunSetupWindowEntry ResolveSetupWindow(const QString& exe_path, const QString& headline) {
  return ResolveReported<RunSetupWindowEntry>(exe_path, kUiSetupWindowEntry, headline);
}

namespace {

CreateUiApplication LoadUiModule(const QString& exe_path, QString& reason) {
  return reinterpret_cast<CreateUiApplication>(
      ResolveUiModuleEntry(exe_path, kUiModuleEntry, reason));
}

}  // namespace

std::unique_ptr<QCoreApplication> StartUiToolkit(int& argc, char** argv, const QString& exe_path,
                                                 const QString& headline) {
  // The Windows build unpacks its embedded rendering libraries at this point. Qt is a system
  // library here and nothing is embedded; what can fail is the display and the load of the
  // module that links the toolkit.
  if (const std::optional<QString> missing = MissingDisplay(DisplayEnvironment::FromProcess())) {
    ReportUiFailure(*missing, headline);
    return nullptr;
  }
  QString reason;
  const CreateUiApplication create = LoadUiModule(exe_path, reason);
  if (!create) {
    ReportUiFailure(reason, headline);
    return nullptr;
  }
  fatal_headline = headline;
  previous_handler = qInstallMessageHandler(&CatchFatal);
  std::unique_ptr<QCoreApplication> application(create(&argc, argv, &CrashGuard::OnUiException));
  qInstallMessageHandler(previous_handler);
  CrashGuard::InstallUi();
  return application;
}

}  // namespace wn6::app
