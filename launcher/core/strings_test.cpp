/*
 * Pins the launcher's text tables through the public Strings functions, with the exact English
 * wording as the expected values. One test checks the key lists for size, duplicates and their end
 * keys, one checks plain lookups, and one checks format texts. Strings has only static functions
 * and the tests change nothing, so they can run in any order. A changed text, or an added or
 * removed key, has to be matched here.
 */
#include "launcher/core/strings.h"

#include <QSet>

#include <gtest/gtest.h>

#include "launcher/core/qt_print_test_support.h"
#include "update/base/errors.h"

namespace wn6::launcher {
namespace {

// The list and the set built from it must have the same size, which is what rules out duplicates:
// a repeated key would still give 136 in the list but only 135 in the set. Order is checked only
// at the two ends of each list.
TEST(StringsTest, TablesHoldEveryKeyOnceInOrder) {
  const QStringList texts = Strings::TextKeys();
  const QStringList formats = Strings::FormatKeys();
  EXPECT_EQ(texts.size(), 136);
  EXPECT_EQ(formats.size(), 20);
  EXPECT_EQ(QSet<QString>(texts.begin(), texts.end()).size(), 136);
  EXPECT_EQ(QSet<QString>(formats.begin(), formats.end()).size(), 20);
  EXPECT_EQ(texts.first(), QStringLiteral("AppName"));
  EXPECT_EQ(texts.last(), QStringLiteral("UninstallDone"));
  EXPECT_EQ(formats.first(), QStringLiteral("MaintenanceUntil"));
  EXPECT_EQ(formats.last(), QStringLiteral("NewsEventUntil"));
}

TEST(StringsTest, LookupsAndKeyFallback) {
  struct Case {
    const char* key;
    QString text;
  };
  // QString compares a null string and an empty one as equal, so the empty key's row accepts
  // either.
  const std::vector<Case> cases = {
      {"Install", QStringLiteral("Install")},  // English text is the key itself
      {"Support", QStringLiteral("Support")},
      {"Website", QStringLiteral("Discord")},
      {"Playing", QStringLiteral("Playing…")},
      {"TrayPlaying", QStringLiteral("hWN6 — playing")},
      {"CloseWhilePlaying",
       QStringLiteral("The game needs hWN6 open while you play. If you close it, the game cannot "
                      "log in again until you start it from hWN6.\n\nClose hWN6 anyway?")},
      {"GfxDriverOld", QStringLiteral("Your graphics driver is out of date. Please update it, "
                                      "then press “Check again”.")},
      {"SetupShortcuts",
       QStringLiteral("A desktop shortcut \"hWN6\" and a Start menu entry are created.")},
      {"SetupBadFolder",
       QStringLiteral("Choose a full folder path, for example /home/you/Games/hWN6.")},
      {"NoSuchKey", QStringLiteral("NoSuchKey")},  // unknown keys show as their own name
      {"appname", QStringLiteral("appname")},      // keys are compared exactly
      {"", QString()},
  };
  for (const auto& c : cases) {
    // EXPECT lets the loop go on after a mismatch, and the streamed key tells which row failed.
    EXPECT_EQ(Strings::Get(QString::fromUtf8(c.key)), c.text) << c.key;
  }
  EXPECT_EQ(Strings::AppName(), QStringLiteral("hWN6"));
  EXPECT_EQ(Strings::SpeedLimit(), QStringLiteral("Speed limit (MB/s, 0 = no limit)"));
}

TEST(StringsTest, FormatsFillTheirPlaces) {
  EXPECT_EQ(Strings::NewsEventStartsIn(3), QStringLiteral("Starts in 3 days"));
  EXPECT_EQ(Strings::ProgressOf(QStringLiteral("1.5 GB"), QStringLiteral("12.0 GB")),
            QStringLiteral("1.5 GB of 12.0 GB"));
  EXPECT_EQ(Strings::AdoptConfirm(42, QStringLiteral("1.3 GB"), QStringLiteral("/games/wn6")),
            QStringLiteral("This client can be used. 42 files (1.3 GB) will be downloaded, the "
                           "rest is kept.\n\nUse \"/games/wn6\"?"));
  // This format has no named function in Strings, so it is reached by its key.
  EXPECT_EQ(Strings::Format(QStringLiteral("FilesOf"), {QStringLiteral("3"), QStringLiteral("9")}),
            QStringLiteral("3 of 9 files"));
  EXPECT_EQ(Strings::ErrorCode(QStringLiteral("DISK-1a2b3c4d")),
            QStringLiteral("Error code DISK-1a2b3c4d"));
  // The "/s" belongs to the format text; callers pass the rate without it.
  EXPECT_EQ(Strings::Speed(QStringLiteral("2.0 MB")), QStringLiteral("2.0 MB/s"));
  // Unlike Get, Format does not fall back to the key. Too few values fail the same way as an
  // unknown key: ProgressOf has two places and gets one value here.
  EXPECT_THROW(Strings::Format(QStringLiteral("NoSuchFormat"), {}), update::ArgumentException);
  EXPECT_THROW(Strings::Format(QStringLiteral("ProgressOf"), {QStringLiteral("1")}),
               update::ArgumentException);
}

}  // namespace
}  // namespace wn6::launcher
