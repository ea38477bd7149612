/*
 * Compares the JSON form of the settings with exact text and with a table of small documents. The
 * first two tests write filled and default settings, look at the text and read it back. The third
 * reads a document, normalises the result as FileSettingsStore::Load does and runs the row's own
 * check, so the expected values are those after repair. The last one holds documents that must
 * throw as a whole rather than be read in part.
 */
#include "launcher/core/config/settings_json.h"

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "launcher/core/qt_print_test_support.h"
#include "testing/temp_dir.h"
#include "update/base/errors.h"

namespace wn6::launcher {
namespace {

// The golden test compares these settings with the plain result of Read, without Normalize in
// between, so they must come back from the JSON exactly as set here.
LauncherSettings SampleSettings() {
  LauncherSettings s;
  s.install_root = QStringLiteral("D:\\Games\\hWN6");
  s.parallel_downloads = 8;
  s.speed_limit_mbps = 2.5;
  s.dxvk_mode = QStringLiteral("auto");
  s.dxvk_auto.gpu_key = QStringLiteral("10de:2484");
  s.dxvk_auto.pick = QStringLiteral("b");
  s.dxvk_auto.failed = {QStringLiteral("a")};
  s.dxvk_auto.failed_utc = QStringLiteral("2026-03-01T10:00:00Z");
  s.dxvk_auto.hangs = {{QStringLiteral("c"), 1}, {QStringLiteral("a"), 2}};
  s.dxvk_auto.fell_back = true;
  s.dxvk_auto.applied = true;
  s.dxvk_auto.probes = {QStringLiteral("a"), QStringLiteral("b")};
  s.device_id = QStringLiteral("0123456789abcdef0123456789abcdef");
  s.news_seen = {3, 7};
  return s;
}

// The comparison is byte for byte, so a new, renamed or moved member, or a change of indentation,
// needs the golden file changed with it. Reading the same file back shows that the written form
// loses none of the sample's values.
TEST(SettingsJsonTest, WritesEveryMemberInOrderLikeTheGoldenFile) {
  const std::string golden = testing::ReadFile(
      std::string(WN6_SOURCE_DIR) + "/launcher/core/config/testdata/launcher_settings.golden.json");
  EXPECT_EQ(SettingsJson::Write(SampleSettings()), golden);
  EXPECT_EQ(SettingsJson::Read(golden), SampleSettings());
}

TEST(SettingsJsonTest, DefaultsWriteNullsAndTheComputedMembers) {
  const std::string text = SettingsJson::Write(LauncherSettings());
  EXPECT_NE(text.find("\"install_root\": null,"), std::string::npos) << text;
  EXPECT_NE(text.find("\"device_id\": null,"), std::string::npos);
  // A whole number in this floating-point member is written without a fraction: 0, not 0.0.
  EXPECT_NE(text.find("\"speed_limit_mbps\": 0,"), std::string::npos);
  // The closing brace is part of the searched text, which pins the two computed members as the
  // last ones of the document.
  EXPECT_NE(text.find("\"DevicePrefix\": \"00000000\",\n  \"SpeedLimitBytes\": 0\n}"),
            std::string::npos);
  EXPECT_EQ(SettingsJson::Read(text), LauncherSettings());
}

TEST(SettingsJsonTest, ReadingFillsOverDefaultsAndNormalizeRepairs) {
  using Check = std::function<void(const LauncherSettings&)>;
  struct Case {
    const char* json;
    Check check;
  };
  // The rows run through Read and then Normalize: 0 and -7 downloads are raised to 1, 40 is cut to
  // 16, and 6 stays. A limit of 2.5 gives 2.5 * 1024 * 1024 = 2,621,440 bytes. An unknown mode
  // such as "B" or "auto " is dropped to none, not trimmed or changed in case. A key given twice
  // inside "hangs" takes the later value, 4.
  const std::vector<Case> cases = {
      {R"({})", [](auto& s) { EXPECT_EQ(s, LauncherSettings()); }},
      {R"({"parallel_downloads": 0})", [](auto& s) { EXPECT_EQ(s.parallel_downloads, 1); }},
      {R"({"parallel_downloads": -7})", [](auto& s) { EXPECT_EQ(s.parallel_downloads, 1); }},
      {R"({"parallel_downloads": 40})", [](auto& s) { EXPECT_EQ(s.parallel_downloads, 16); }},
      {R"({"parallel_downloads": 6})", [](auto& s) { EXPECT_EQ(s.parallel_downloads, 6); }},
      // Names match exactly: a capital letter is an unknown member and the default stays.
      {R"({"Parallel_downloads": 3})", [](auto& s) { EXPECT_EQ(s.parallel_downloads, 6); }},
      {R"({"speed_limit_mbps": -3})", [](auto& s) { EXPECT_EQ(s.speed_limit_mbps, 0); }},
      {R"({"speed_limit_mbps": 2.5})", [](auto& s) { EXPECT_EQ(s.SpeedLimitBytes(), 2'621'440); }},
      {R"({"dxvk_mode": "B"})", [](auto& s) { EXPECT_EQ(s.dxvk_mode, std::nullopt); }},
      {R"({"dxvk_mode": "b"})", [](auto& s) { EXPECT_EQ(s.dxvk_mode, QStringLiteral("b")); }},
      {R"({"dxvk_mode": "auto "})", [](auto& s) { EXPECT_EQ(s.dxvk_mode, std::nullopt); }},
      {R"({"dxvk_auto": null})", [](auto& s) { EXPECT_EQ(s.dxvk_auto, DxvkAutoState()); }},
      {R"({"dxvk_auto": {"failed": null, "hangs": null, "probes": null, "pick": ""}})",
       [](auto& s) {
         EXPECT_TRUE(s.dxvk_auto.failed.empty());
         EXPECT_TRUE(s.dxvk_auto.hangs.empty());
         EXPECT_TRUE(s.dxvk_auto.probes.empty());
         EXPECT_EQ(s.dxvk_auto.pick, QString());  // empty, not null: no mode works
       }},
      // A null entry of a text list is kept, not a reason to drop the whole file.
      {R"({"dxvk_auto": {"failed": ["a", null, ""], "probes": [null]}, "parallel_downloads": 3})",
       [](auto& s) {
         // The entries are indexed below, so a wrong size has to end this check first.
         ASSERT_EQ(s.dxvk_auto.failed.size(), 3u);
         EXPECT_EQ(s.dxvk_auto.failed[0], QStringLiteral("a"));
         // Qt's == treats a null and an empty QString as equal, so only isNull() can tell the null
         // entry from the "" after it.
         EXPECT_TRUE(s.dxvk_auto.failed[1].isNull());
         EXPECT_FALSE(s.dxvk_auto.failed[2].isNull());
         ASSERT_EQ(s.dxvk_auto.probes.size(), 1u);
         EXPECT_TRUE(s.dxvk_auto.probes[0].isNull());
         EXPECT_EQ(s.parallel_downloads, 3);
         const std::string text = SettingsJson::Write(s);
         // Two blanks a level: members of dxvk_auto stand at four and the entries of its lists at
         // six. The null entry must come out as null and the empty one as "".
         EXPECT_NE(text.find("\"failed\": [\n      \"a\",\n      null,\n      \"\"\n    ],"),
                   std::string::npos)
             << text;
         EXPECT_NE(text.find("\"probes\": [\n      null\n    ]"), std::string::npos) << text;
       }},
      {R"({"dxvk_auto": {"hangs": {"a": 1, "a": 4}}})",
       [](auto& s) { EXPECT_EQ(s.dxvk_auto.hangs.at(QStringLiteral("a")), 4); }},
      {R"({"news_seen": null, "news_popups_seen": [5, 9]})",
       [](auto& s) {
         EXPECT_TRUE(s.news_seen.empty());
         EXPECT_EQ(s.news_popups_seen, (std::vector<std::int32_t>{5, 9}));
       }},
      {R"({"install_root": "", "motd": {"deep": [1, 2]}})",
       [](auto& s) {
         EXPECT_EQ(s.install_root, QString());
         // An empty install_root counts as no choice: the game folder is then "Game" below the
         // folder passed in.
         EXPECT_EQ(s.GameFolder(QStringLiteral("/opt/wn6")), QStringLiteral("/opt/wn6/Game"));
       }},
      // Computed members are written for people, never read back.
      {R"({"DevicePrefix": "ffffffff", "SpeedLimitBytes": 99, "device_id": null})",
       [](auto& s) {
         // The prefix comes from device_id, which is null here, so it is eight zeros and not the
         // "ffffffff" of the document.
         EXPECT_EQ(s.DevicePrefix(), QStringLiteral("00000000"));
         EXPECT_EQ(s.SpeedLimitBytes(), 0);
       }},
  };
  for (const auto& c : cases) {
    // The checks are lambdas shared by one loop, so a failure inside one names its row only
    // through this trace.
    SCOPED_TRACE(c.json);
    auto settings = SettingsJson::Read(c.json);
    // The result is dereferenced next, and an empty one must not get that far.
    ASSERT_TRUE(settings);
    settings->Normalize();
    c.check(*settings);
  }
  // Kept out of the table because there are no settings to normalise or check.
  EXPECT_EQ(SettingsJson::Read("null"), std::nullopt);
}

// One bad value refuses the whole document, also where Normalize could have repaired the member.
TEST(SettingsJsonTest, StrictRefusals) {
  std::string deep;
  // 64 openings around the innermost "{}" make 65 nested objects, one more than the 64 allowed;
  // the 64 closing braces keep the text well formed, so depth is all that is wrong with it.
  for (int i = 0; i < 64; ++i) deep += R"({"dxvk_auto":)";
  deep += "{}" + std::string(64, '}');
  // 2147483648 is one more than a 32-bit signed integer holds, and 1e400 is beyond the range of a
  // double. A top-level member given twice is refused, unlike a repeated key inside "hangs".
  for (const std::string& json : {
           std::string("// settings\n{}"), std::string(R"({"dxvk_compatibility": "true"})"),
           std::string(R"({"parallel_downloads": 6.0})"),
           std::string(R"({"parallel_downloads": 2147483648})"),
           std::string(R"({"parallel_downloads": "6"})"),
           std::string(R"({"parallel_downloads": null})"),
           std::string(R"({"amd_hint_dismissed": null})"),
           std::string(R"({"speed_limit_mbps": null})"),
           std::string(R"({"speed_limit_mbps": 1e400})"), std::string(R"({"news_seen": [1,],})"),
           std::string(R"({"news_seen": [1, null]})"),
           std::string(R"({"parallel_downloads": 4, "parallel_downloads": 5})"),
           std::string(R"([])"), std::string(""),
           deep,  // 65 levels
       }) {
    EXPECT_THROW(SettingsJson::Read(json), update::JsonException) << json;
  }
}

}  // namespace
}  // namespace wn6::launcher
