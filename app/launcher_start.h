#pragma once

// The start-up shared by the headless run and the launcher window: log and crash guard, the
// start line, the UI toolkit (window only), the hand-over of a self-update, the single
// instance, configuration, HTTP clients, endpoint discovery, settings, the updater and every
// other service once, one view model, then the headless driver or the window.

#include <QString>

#include "app/os/posix/process_entry.h"
#include "app/process_mode.h"

namespace wn6::app {

struct LauncherStart {
  const ModeChoice& choice;  // mode Headless or Window
  QStringList full_args;     // with the hand-over arguments
  QString exe_path;          // the running executable
  ProcessEntry entry;
  int& argc;  // for the application object, which keeps them
  char** argv;
};

// The process exit code.
int RunLauncher(const LauncherStart& start);

}  // namespace wn6::app
