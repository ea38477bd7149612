/*
 * Runs MissingDisplay over a table of made-up environments, so the result does not depend on the
 * machine running the test. Each row states whether a window can be tried.
 */
#include "app/os/display_check.h"

#include <gtest/gtest.h>

namespace wn6::app {
namespace {

TEST(DisplayCheckTest, OffscreenPlatformsOrADisplayLetAWindowBeTried) {
  struct Case {
    std::optional<QString> platform, wayland, display;
    bool window;
  };
  const std::optional<QString> none;
  const Case cases[] = {
      {none, none, none, false},
      {QString(), QString(), QString(), false},
      {"offscreen", none, none, true},
      {"minimal", none, none, true},
      {"offscreen:fontengine=freetype", none, none, true},
      {"Offscreen", none, none, false},
      {"xcb", none, none, false},
      {"xcb", none, ":0", true},
      {none, "wayland-0", none, true},
      {"wayland", "wayland-0", none, true},
      {none, none, ":1", true},
  };
  for (const Case& c : cases) {
    const auto missing = MissingDisplay({c.platform, c.wayland, c.display});
    // An unset variable prints as "-", so a failing row can be told apart from one that holds
    // empty strings.
    EXPECT_EQ(!missing.has_value(), c.window)
        << c.platform.value_or("-").toStdString() << " " << c.wayland.value_or("-").toStdString()
        << " " << c.display.value_or("-").toStdString();
  }
}

}  // namespace
}  // namespace wn6::app
