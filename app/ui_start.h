#pragma once

// Starts the UI toolkit for a window mode: the display check, then the UI module
// (ui_module.h) and its application object with the crash guard's UI part. When no window
// can open, the module cannot be loaded, or Qt's platform plugin will not start, the failure
// is logged as ERROR "could not load the UI libraries" with the reason, the user is told on
// standard error, and the caller ends with exit code 1.

#include <QCoreApplication>
#include <QString>

#include <memory>

#include "app/ui_module.h"

namespace wn6::app {

// The application, or none after the failure was reported. A failing platform plugin ends
// the process with exit code 1 from inside Qt's start (Qt cannot go on after it). The module
// is looked for beside `exe_path` first. The user's message starts with `headline`, by
// default the text "ErrorGeneric".
std::unique_ptr<QCoreApplication> StartUiToolkit(int& argc, char** argv, const QString& exe_path,
                                                 const QString& headline = {});

// The UI module's function `name`, or null with the reason. The module stays loaded.
QFunctionPointer ResolveUiModuleEntry(const QString& exe_path, const char* name, QString& reason);

// The module's launcher window run (ui_module.h), after StartUiToolkit; null after the failure
// was reported as above.
using RunLauncherWindowEntry = decltype(&wn6_run_launcher_window);
RunLauncherWindowEntry ResolveLauncherWindow(const QString& exe_path);

// The module's window-mode platform maker (ui_module.h), after StartUiToolkit; null after the
// failure was reported as above.
using CreateDesktopPlatformEntry = decltype(&wn6_create_desktop_platform);
CreateDesktopPlatformEntry ResolveDesktopPlatform(const QString& exe_path);

// The module's setup window run (ui_module.h), after StartUiToolkit; null after the failure
// was reported as above, under `headline`.
using RunSetupWindowEntry = decltype(&wn6_run_setup_window);
RunSetupWindowEntry ResolveSetupWindow(const QString& exe_path, const QString& headline);

}  // namespace wn6::app
