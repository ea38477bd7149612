// The UI module's entry points (ui_module.h); built into hWN6LauncherUi.so only.

#include "app/guarded_application.h"
#include "app/ui/app.h"
#include "app/ui/launcher_window_run.h"
#include "app/ui/message_box.h"
#include "app/ui/setup_window_run.h"
#include "app/ui/window/desktop_platform.h"

// C linkage keeps the name unmangled, so it must equal kUiModuleEntry; a mismatch surfaces only
// when the lookup runs.
extern "C" Q_DECL_EXPORT QCoreApplication* wn6_create_ui_application(
    int* argc, char** argv, wn6::app::UiExceptionHandler on_exception) {
  // Comes before construction, because Qt's platform plugin already starts inside the
  // application's constructor.
  wn6::app::ui::App::PrepareToolkit();
  return new wn6::app::GuardedApplication(*argc, argv, on_exception);
}

extern "C" Q_DECL_EXPORT int wn6_show_message_box(unsigned type, const QString* caption,
                                                  const QString* text) {
  // Both pointers must be non-null; UiDialogs::Show passes the addresses of its own arguments.
  return wn6::app::ui::ShowMessageBox(type, *caption, *text);
}

extern "C" Q_DECL_EXPORT int wn6_run_launcher_window(const wn6::app::LauncherWindowRun* run) {
  // The run holds references, so its view model and platform must outlive this blocking call.
  return wn6::app::ui::RunLauncherWindow(*run);
}

extern "C" Q_DECL_EXPORT void wn6_run_setup_window(const wn6::app::SetupWindowRun* run) {
  wn6::app::ui::RunSetupWindow(*run);
}

extern "C" Q_DECL_EXPORT wn6::launcher::IPlatform* wn6_create_desktop_platform(
    const wn6::app::DesktopPlatformStart* start) {
  return new wn6::app::ui::DesktopPlatform(start->args, start->hand_over,
                                           &wn6::app::ui::App::Shutdown);
}
