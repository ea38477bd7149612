#include "launcher/core/config/launcher_settings.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "launcher/core/qt_print_test_support.h"

namespace wn6::launcher {
namespace {

TEST(LauncherSettingsTest, EnsureDeviceIdKeepsOnlyThirtyTwoHexDigits) {
  struct Case {
    std::optional<QString> id;
    bool replaced;
  };
  const std::vector<Case> cases = {
      {QStringLiteral("0123456789ABCDEF0123456789ABCDEF"), false},
      {QStringLiteral("0123456789abcdef0123456789abcdef"), false},
      {QStringLiteral("0123456789abcdef0123456789abcde"), true},  // 31 digits
      {QStringLiteral("01234567-89ab-cdef-0123-456789abcdef"), true},
      {QStringLiteral("0123456789abcdef0123456789abcdeg"), true},
      {QString(), true},
      {std::nullopt, true},
  };
  for (const auto& c : cases) {
    LauncherSettings s;
    s.device_id = c.id;
    EXPECT_EQ(s.EnsureDeviceId(), c.replaced) << (c.id ? c.id->toStdString() : "null");
    if (!c.replaced) {
      EXPECT_EQ(s.device_id, c.id);
      continue;
    }
    ASSERT_TRUE(s.device_id);
    EXPECT_EQ(s.device_id->size(), 32);
    EXPECT_EQ(*s.device_id, s.device_id->toLower());
    EXPECT_FALSE(s.EnsureDeviceId());  // the new id is kept
  }
  LauncherSettings a, b;
  a.EnsureDeviceId();
  b.EnsureDeviceId();
  EXPECT_NE(a.device_id, b.device_id);
}

TEST(LauncherSettingsTest, MigrateLegacyDxvk) {
  struct Case {
    bool legacy;
    std::optional<QString> mode;
    bool adopt;
    bool changed;
    std::optional<QString> mode_after;
  };
  const std::vector<Case> cases = {
      {true, std::nullopt, true, true, QStringLiteral("b")},
      {true, std::nullopt, false, true, std::nullopt},
      {true, QStringLiteral("off"), true, true, QStringLiteral("off")},
      {false, std::nullopt, true, false, std::nullopt},
  };
  for (const auto& c : cases) {
    LauncherSettings s;
    s.dxvk_compatibility = c.legacy;
    s.dxvk_mode = c.mode;
    EXPECT_EQ(s.MigrateLegacyDxvk(c.adopt), c.changed);
    EXPECT_EQ(s.dxvk_mode, c.mode_after);
    EXPECT_FALSE(s.dxvk_compatibility);
  }
}

TEST(LauncherSettingsTest, ComputedValues) {
  LauncherSettings s;
  EXPECT_EQ(s.DevicePrefix(), QStringLiteral("00000000"));
  s.device_id = QStringLiteral("ABCDEF12");
  EXPECT_EQ(s.DevicePrefix(), QStringLiteral("ABCDEF12"));
  s.device_id = QStringLiteral("ABCDEF1");
  EXPECT_EQ(s.DevicePrefix(), QStringLiteral("00000000"));

  EXPECT_EQ(s.GameFolder(QStringLiteral("/opt/wn6")), QStringLiteral("/opt/wn6/Game"));
  s.install_root = QStringLiteral("/srv/games/wn6");
  EXPECT_EQ(s.GameFolder(QStringLiteral("/opt/wn6")), QStringLiteral("/srv/games/wn6"));

  struct Case {
    double mbps;
    std::int64_t bytes;
  };
  const auto max = std::numeric_limits<std::int64_t>::max();
  for (const Case c : {Case{0, 0}, Case{-1, 0}, Case{std::nan(""), 0}, Case{2.5, 2'621'440},
                       Case{0.0000001, 0}, Case{8'796'093'022'208.0, max},  // 2^43 MB = 2^63 B
                       Case{1e300, max}, Case{std::numeric_limits<double>::infinity(), max}}) {
    s.speed_limit_mbps = c.mbps;
    EXPECT_EQ(s.SpeedLimitBytes(), c.bytes) << c.mbps;
  }
}

TEST(LauncherSettingsTest, NormalizeLeavesOnlyValuesTheFileCanHold) {
  // JSON cannot hold an infinite or NaN limit: written out it would make the file unreadable.
  for (double mbps : {std::numeric_limits<double>::infinity(), std::nan(""), -0.5}) {
    LauncherSettings s;
    s.speed_limit_mbps = mbps;
    s.Normalize();
    EXPECT_EQ(s.speed_limit_mbps, 0) << mbps;
  }
}

}  // namespace
}  // namespace wn6::launcher
