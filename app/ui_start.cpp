#include "app/ui_start.h"

#include <QString>
#include <QtGlobal>

#include <cstdlib>
#include <iostream>

#include "app/crash_guard.h"
#include "app/os/display_check.h"
#include "launcher/core/log.h"
#include "launcher/core/strings.h"
#include "update/base/errors.h"

namespace wn6::app {

namespace {

using launcher::Log;

void ReportUiFailure(const QString& reason) {
  Log::Error(QStringLiteral("could not load the UI libraries"),
             std::make_exception_ptr(update::NotSupportedException(reason.toStdString())));
  // Where the Windows build shows a message box; a terminal or the session's log reads this.
  std::cerr << launcher::Strings::ErrorGeneric().toStdString() << "\n\n"
            << reason.toStdString() << std::endl;
}

// Only the application's construction runs under this handler.
QtMessageHandler previous_handler = nullptr;

// Qt aborts right after a fatal message; a platform plugin that cannot start sends one.
void CatchFatal(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type != QtFatalMsg) {
    if (previous_handler) previous_handler(type, context, message);
    return;
  }
  ReportUiFailure(message.trimmed());
  std::_Exit(1);
}

}  // namespace

std::unique_ptr<GuardedApplication> StartUiToolkit(int& argc, char** argv) {
  // The Windows build unpacks its embedded rendering libraries at this point. Qt is a system
  // library here and nothing is embedded; what can still fail is the display.
  if (const std::optional<QString> missing = MissingDisplay(DisplayEnvironment::FromProcess())) {
    ReportUiFailure(*missing);
    return nullptr;
  }
  previous_handler = qInstallMessageHandler(&CatchFatal);
  auto application = std::make_unique<GuardedApplication>(argc, argv);
  qInstallMessageHandler(previous_handler);
  CrashGuard::InstallUi();
  return application;
}

}  // namespace wn6::app
