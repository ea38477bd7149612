/*
 * Decides from three environment variables whether opening a window can be tried. FromProcess
 * takes the snapshot and MissingDisplay judges only what it is given, so made-up values can be
 * judged the same way.
 */
#include "app/os/display_check.h"

#include <QtGlobal>

namespace wn6::app {

namespace {

std::optional<QString> Variable(const char* name) {
  const QString value = qEnvironmentVariable(name);
  if (value.isEmpty()) return std::nullopt;
  return value;
}

// Tests for empty again because a caller may fill in a DisplayEnvironment by hand with an empty
// string.
bool IsSet(const std::optional<QString>& value) { return value && !value->isEmpty(); }

// QT_QPA_PLATFORM may name a plugin with options after a colon ("offscreen:fontengine=...").
bool DrawsWithoutDisplay(const std::optional<QString>& platform) {
  if (!IsSet(platform)) return false;
  // "offscreen:fontengine=freetype" gives "offscreen". The comparison is case-sensitive, so
  // "Offscreen" still needs a display.
  const QString plugin = platform->section(QLatin1Char(':'), 0, 0);
  return plugin == QLatin1String("offscreen") || plugin == QLatin1String("minimal");
}

}  // namespace

DisplayEnvironment DisplayEnvironment::FromProcess() {
  return DisplayEnvironment{
      .qpa_platform = Variable("QT_QPA_PLATFORM"),
      .wayland_display = Variable("WAYLAND_DISPLAY"),
      .display = Variable("DISPLAY"),
  };
}

std::optional<QString> MissingDisplay(const DisplayEnvironment& environment) {
  if (DrawsWithoutDisplay(environment.qpa_platform)) return std::nullopt;
  if (IsSet(environment.wayland_display) || IsSet(environment.display)) return std::nullopt;
  return QStringLiteral(
      "no display to open a window on (neither WAYLAND_DISPLAY nor DISPLAY "
      "is set)");
}

}  // namespace wn6::app
