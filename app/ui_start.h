#pragma once

// Starts the UI toolkit for a window mode: the display check, then the application object
// with the crash guard's UI part. When no window can open, or Qt's platform plugin will not
// start, the failure is logged as ERROR "could not load the UI libraries" with the reason,
// the user is told on standard error, and the caller ends with exit code 1.

#include <memory>

#include "app/guarded_application.h"

namespace wn6::app {

// The application, or none after the failure was reported. A failing platform plugin ends
// the process with exit code 1 from inside Qt's start (Qt cannot go on after it).
std::unique_ptr<GuardedApplication> StartUiToolkit(int& argc, char** argv);

}  // namespace wn6::app
