// The UI module's entry point (ui_module.h); built into hWN6LauncherUi.so only.

#include "app/guarded_application.h"

extern "C" Q_DECL_EXPORT QCoreApplication* wn6_create_ui_application(
    int* argc, char** argv, wn6::app::UiExceptionHandler on_exception) {
  return new wn6::app::GuardedApplication(*argc, argv, on_exception);
}
