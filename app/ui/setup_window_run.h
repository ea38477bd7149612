#pragma once

// The setup mode's window run: the setup window made by the application's window factory
// over the setup's view model, its folder dialog handed to the setup host, and the UI loop
// until the window closes.

#include "app/ui_module.h"

namespace wn6::app::ui {

// Returns when the window has closed (by the user, or by itself after an install) or the
// application was shut down. Whether an install happened is the view model's to say.
void RunSetupWindow(const SetupWindowRun& run);

}  // namespace wn6::app::ui
