#pragma once

// The window mode's run: the main window made by the application's window factory over the
// start-up's view model, the activation of a second start bringing it to the front, and the
// UI loop until the window closes.

#include "app/ui_module.h"

namespace wn6::app::ui {

// The exit code: 0 when the window closed, else the code of App::Shutdown.
int RunLauncherWindow(const LauncherWindowRun& run);

}  // namespace wn6::app::ui
