#pragma once

// What the executable and its UI module agree on. The module, hWN6LauncherUi.so, is the part
// of the launcher that links the UI toolkit (Qt Widgets, Gui and Quick, and through them X11,
// EGL, fonts, D-Bus, ...); ui_start.cpp loads it only when a window opens, so a headless run
// starts with Qt Core alone. Its entry points are C functions, found by name. The launcher
// core's code is not in the module: the executable exports its symbols and the module uses
// them, so the view model and its types exist once. This header needs Qt Core and QCoro only.

#include <QCoreApplication>
#include <QStringList>

#include <exception>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

namespace wn6::launcher {
class IPlatform;
class LauncherViewModel;
namespace install {
class SetupViewModel;
}
namespace selfupdate {
class SelfUpdater;
}
}  // namespace wn6::launcher

namespace wn6::app {

// The executable's crash guard, called for an exception out of a UI event.
using UiExceptionHandler = void (*)(const std::exception_ptr& error);

// What the window mode's platform is made with, before the view model that uses it.
struct DesktopPlatformStart {
  // The launcher's arguments without hand-over arguments, handed on to a new build.
  QStringList args;
  // The hand-over to a new build with those arguments; true when it took over.
  std::function<bool(launcher::selfupdate::SelfUpdater& updater, const QStringList& args)>
      hand_over;
};

// One run of the launcher window over the start-up's view model.
struct LauncherWindowRun {
  launcher::LauncherViewModel& view_model;
  // The view model's platform, made by wn6_create_desktop_platform.
  launcher::IPlatform& platform;
  bool simulated = false;
  // Called once on the UI thread when the window exists, with the function that brings it to
  // the front; that function may be called from any thread (it posts to the UI thread).
  std::function<void(std::function<void()> activate)> listen_for_activation;
};

// One run of the setup window over the setup's view model.
struct SetupWindowRun {
  launcher::install::SetupViewModel& view_model;
  // The folder dialog over the setup window, started at the folder shown; none when
  // cancelled.
  using FolderPick = std::function<QCoro::Task<std::optional<QString>>(QString current_folder)>;
  // Called on the UI thread when the window exists, with its folder dialog for the setup
  // host's picker, and again with an empty function when the run ends.
  std::function<void(FolderPick pick)> set_folder_picker;
};

inline constexpr char kUiModuleEntry[] = "wn6_create_ui_application";
inline constexpr char kUiMessageBoxEntry[] = "wn6_show_message_box";
inline constexpr char kUiWindowEntry[] = "wn6_run_launcher_window";
inline constexpr char kUiPlatformEntry[] = "wn6_create_desktop_platform";
inline constexpr char kUiSetupWindowEntry[] = "wn6_run_setup_window";

}  // namespace wn6::app

extern "C" {
// A new GuardedApplication (guarded_application.h); the caller owns it. `argc` and `argv`
// must outlive it.
QCoreApplication* wn6_create_ui_application(int* argc, char** argv,
                                            wn6::app::UiExceptionHandler on_exception);
// A modal message box without an owner, once the application exists. `type` holds the
// Windows box flags of dialogs.h (0x24 yes/no question, 0x30 warning, 0x40 information).
// 1 for Yes or OK, 0 otherwise.
int wn6_show_message_box(unsigned type, const QString* caption, const QString* text);

// Opens the main window and runs the UI loop until the window closes or the application is
// shut down; the exit code. The application of wn6_create_ui_application must exist.
int wn6_run_launcher_window(const wn6::app::LauncherWindowRun* run);

// Opens the setup window and runs the UI loop until it closes: by the user, or by itself
// after an install. The application of wn6_create_ui_application must exist.
void wn6_run_setup_window(const wn6::app::SetupWindowRun* run);

// The window mode's platform (questions, folder dialog, desktop programs, hand-over, tray);
// the caller owns it and keeps it until the window run has returned. The application of
// wn6_create_ui_application must exist.
wn6::launcher::IPlatform* wn6_create_desktop_platform(const wn6::app::DesktopPlatformStart* start);
}
