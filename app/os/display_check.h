#pragma once

// Whether a window can open at all, asked before the UI toolkit is started: Qt ends the
// process when its platform plugin finds no display, and the launcher wants to log why and
// leave with its own exit code instead. The launcher window and the setup window both ask.

#include <QString>

#include <optional>

namespace wn6::app {

// The three variables that decide it; a variable that is set but empty counts as unset.
struct DisplayEnvironment {
  std::optional<QString> qpa_platform;     // "QT_QPA_PLATFORM"
  std::optional<QString> wayland_display;  // "WAYLAND_DISPLAY"
  std::optional<QString> display;          // "DISPLAY"

  static DisplayEnvironment FromProcess();
};

// None when a window can be tried: Qt is told to draw off screen ("offscreen", "minimal"),
// or there is a Wayland or X11 display. Otherwise the reason, for the log and the user.
std::optional<QString> MissingDisplay(const DisplayEnvironment& environment);

}  // namespace wn6::app
