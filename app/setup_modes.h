#pragma once

// The modes that install and remove the launcher: the setup window (a window-mode start under
// another name than the launcher's), the console installer ("--install [<folder>]
// [--no-launch]") and the uninstaller ("--uninstall [--quiet] [--delete-game]"). All work on
// the user's real folders and the running executable.

#include <QString>
#include <QStringList>

#include "app/os/posix/process_entry.h"

namespace wn6::app {

// 0 installed (the window closed itself after starting the installed launcher), 3 closed
// without an install, 1 when no window can open: logged as ERROR "could not load the UI
// libraries", with the text "SetupFailed" and the reason on standard error.
int RunSetup(const QString& exe_path, const ProcessEntry& entry);

// 0 installed, 1 failed. Lines: "hWN6 Setup <version>: installing to <folder>[ (existing
// install <version> at <folder>)]", then "installed: <exe>" or "failed: <error text>".
int RunInstall(const QStringList& stripped, qsizetype install_index, const ProcessEntry& entry);

// The uninstaller's exit code (uninstaller.h). Interactive without a display: a line on
// standard error that names "--quiet", exit 3, nothing deleted.
int RunUninstall(const QStringList& stripped, const QString& exe_path);

}  // namespace wn6::app
