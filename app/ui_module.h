#pragma once

// What the executable and its UI module agree on. The module, hWN6LauncherUi.so, is the part
// of the launcher that links the UI toolkit (Qt Widgets and Gui, and through them X11, EGL,
// fonts, D-Bus, ...); ui_start.cpp loads it only when a window opens, so a headless run
// starts with Qt Core alone. Its one entry point is a C function, found by name. This header
// needs Qt Core only.

#include <QCoreApplication>

#include <exception>

namespace wn6::app {

// The executable's crash guard, called for an exception out of a UI event.
using UiExceptionHandler = void (*)(const std::exception_ptr& error);

inline constexpr char kUiModuleEntry[] = "wn6_create_ui_application";
inline constexpr char kUiMessageBoxEntry[] = "wn6_show_message_box";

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
}
