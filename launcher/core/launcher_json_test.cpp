/*
 * Pins the text form of the settings and of the server status: literal documents are parsed and
 * compared with expected structures, and structures are written and their text compared or
 * searched. Settings pass through two stages, first parsing over the defaults and then Normalize,
 * so the table test runs both before it checks a value. Status documents are checked straight
 * after parsing. The refusal tests expect an exception for the whole document, which marks the
 * border between input that is repaired or skipped and input that costs everything.
 */
#include "launcher/core/launcher_json.h"

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "launcher/core/qt_print_test_support.h"
#include "testing/temp_dir.h"
#include "update/base/errors.h"

namespace wn6::launcher {
namespace {

// These values and the golden file describe the same settings and are compared in both directions,
// so a value changed here needs the same change in the golden file.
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

TEST(LauncherJsonSettingsTest, WritesEveryMemberInOrderLikeTheGoldenFile) {
  // The golden file is found through the source directory compiled into the test, so the source
  // tree must be present where the test runs.
  const std::string golden = testing::ReadFile(
      std::string(WN6_SOURCE_DIR) + "/launcher/core/config/testdata/launcher_settings.golden.json");
  // The whole text is compared, so indentation and member order count as much as the values.
  EXPECT_EQ(LauncherJson::WriteSettings(SampleSettings()), golden);
  // No Normalize runs here: the text alone must give back the sample, and the computed members at
  // its end must be skipped without an error.
  EXPECT_EQ(LauncherJson::ReadSettings(golden), SampleSettings());
}

TEST(LauncherJsonSettingsTest, DefaultsWriteNullsAndTheComputedMembers) {
  const std::string text = LauncherJson::WriteSettings(LauncherSettings());
  EXPECT_NE(text.find("\"install_root\": null,"), std::string::npos) << text;
  EXPECT_NE(text.find("\"device_id\": null,"), std::string::npos);
  // A whole-numbered double is written as 0, not as 0.0.
  EXPECT_NE(text.find("\"speed_limit_mbps\": 0,"), std::string::npos);
  // Without a device ID the prefix is eight zeros. The closing brace in the searched text also
  // pins these two as the last members.
  EXPECT_NE(text.find("\"DevicePrefix\": \"00000000\",\n  \"SpeedLimitBytes\": 0\n}"),
            std::string::npos);
  // The nulls written for unset members must read back as unset, so saving and loading untouched
  // defaults changes nothing.
  EXPECT_EQ(LauncherJson::ReadSettings(text), LauncherSettings());
}

TEST(LauncherJsonSettingsTest, ReadingFillsOverDefaultsAndNormalizeRepairs) {
  using Check = std::function<void(const LauncherSettings&)>;
  // One document and the check to run on the settings it yields after parsing and Normalize.
  struct Case {
    const char* json;
    Check check;
  };
  // Normalize clamps the download count: 0 and -7 become 1, 40 becomes 16, and 6 stays. A limit of
  // 2.5 gives 2.5 * 1,048,576 = 2,621,440 bytes, so the megabyte here is the binary one.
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
         // A null list counts as an empty one and does not refuse the document.
         EXPECT_TRUE(s.dxvk_auto.failed.empty());
         EXPECT_TRUE(s.dxvk_auto.hangs.empty());
         EXPECT_TRUE(s.dxvk_auto.probes.empty());
         EXPECT_EQ(s.dxvk_auto.pick, QString());  // empty, not null: no mode works
       }},
      // A null entry of a text list is kept, not a reason to drop the whole file.
      {R"({"dxvk_auto": {"failed": ["a", null, ""], "probes": [null]}, "parallel_downloads": 3})",
       [](auto& s) {
         // The size is asserted first, since a failed ASSERT leaves this lambda before the
         // indexing below could run past the end.
         ASSERT_EQ(s.dxvk_auto.failed.size(), 3u);
         EXPECT_EQ(s.dxvk_auto.failed[0], QStringLiteral("a"));
         // Qt treats a null and an empty string as equal in comparisons, so only isNull tells the
         // second entry from the third.
         EXPECT_TRUE(s.dxvk_auto.failed[1].isNull());
         EXPECT_FALSE(s.dxvk_auto.failed[2].isNull());
         ASSERT_EQ(s.dxvk_auto.probes.size(), 1u);
         EXPECT_TRUE(s.dxvk_auto.probes[0].isNull());
         EXPECT_EQ(s.parallel_downloads, 3);
         // Writing must keep the difference as well: the null entry comes out as null and the
         // empty one as a pair of quotes.
         const std::string text = LauncherJson::WriteSettings(s);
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
         // The empty root stays an empty text after Normalize, and GameFolder then falls back to
         // "Game" below the folder it is given.
         EXPECT_EQ(s.install_root, QString());
         EXPECT_EQ(s.GameFolder(QStringLiteral("/opt/wn6")), QStringLiteral("/opt/wn6/Game"));
       }},
      // Computed members are written for people, never read back.
      {R"({"DevicePrefix": "ffffffff", "SpeedLimitBytes": 99, "device_id": null})",
       [](auto& s) {
         // The document says "ffffffff", but the prefix follows the device ID, which is null here.
         EXPECT_EQ(s.DevicePrefix(), QStringLiteral("00000000"));
         EXPECT_EQ(s.SpeedLimitBytes(), 0);
       }},
  };
  for (const auto& c : cases) {
    // Adds the document to every failure message, as the checks themselves do not say which case
    // they belong to.
    SCOPED_TRACE(c.json);
    auto settings = LauncherJson::ReadSettings(c.json);
    // A failed ASSERT ends the whole test, so the cases after it do not run.
    ASSERT_TRUE(settings);
    // Parsing leaves out-of-range values as they are; without this call the cases with 0, -7 and
    // 40 would fail.
    settings->Normalize();
    c.check(*settings);
  }
  // Stands outside the table because there are no settings to hand to a check.
  EXPECT_EQ(LauncherJson::ReadSettings("null"), std::nullopt);
}

TEST(LauncherJsonSettingsTest, StrictRefusals) {
  std::string deep;
  // Each round opens one object, and the innermost pair of braces is the 65th level, one more than
  // the limit of 64. The 64 closing braces keep the text well formed, so depth alone can be the
  // reason for the refusal.
  for (int i = 0; i < 64; ++i) deep += R"({"dxvk_auto":)";
  deep += "{}" + std::string(64, '}');
  // 2147483648 is one more than a 32-bit integer holds, and 1e400 is beyond the range of a double.
  // A null is refused in a list of numbers though a list of texts keeps it, and a repeated member
  // is refused though a repeated key inside "hangs" takes the later value.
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
    EXPECT_THROW(LauncherJson::ReadSettings(json), update::JsonException) << json;
  }
}

TEST(LauncherJsonStatusTest, EmptyObjectAndNull) {
  const auto empty = LauncherJson::ReadServerStatus("{}");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, ServerStatus());
  // Absent parts print as nothing after their equals sign, which is why two blanks stand before
  // the closing brace.
  EXPECT_EQ(empty->ToString(),
            "ServerStatus { Online = False, PlayersOnline = 0, Maintenance = , Notices = , "
            "News = , NewsLinkHosts = , Launcher = , Links =  }");
  // Blanks around the value are allowed; only the value decides that there is no status.
  EXPECT_EQ(LauncherJson::ReadServerStatus(" null "), std::nullopt);
}

TEST(LauncherJsonStatusTest, FullDocument) {
  const auto status = LauncherJson::ReadServerStatus(R"({
    "online": true, "players_online": 321, "motd": "ignored",
    "maintenance": {"start_utc": "2026-10-01T06:00:00Z", "end_utc": "2026-10-01T08:30:00+02:00",
                    "message": "Patch 3"},
    "notices": [{"title": "Old", "date": "last week", "body": "b", "url": null}],
    "news": [{"id": 7, "category": "event", "title": "Fair", "summary": "s", "body": "**b**",
              "image": "https://cdn.example/p.png", "date": "2026-09-30T12:00:00Z",
              "pinned": true, "important": true, "event_start": "2026-10-02T00:00:00Z",
              "event_end": null, "url": "https://wn6.example/fair", "extra": [1]}],
    "news_link_hosts": ["wn6.example"],
    "launcher": {"version": "1.4.0", "setup_url": "https://dl.example/setup.exe"},
    "links": {"website": "https://wn6.example", "support": "https://help.example",
              "support_note": "Mon-Fri"}
  })");
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->online);
  EXPECT_EQ(status->players_online, 321);
  ASSERT_TRUE(status->maintenance);
  EXPECT_EQ(status->maintenance->start_utc, QDateTime(QDate(2026, 10, 1), QTime(6, 0), Qt::UTC));
  // 08:30 at +02:00 is 06:30 UTC. QDateTime compares moments in time, so this equality says
  // nothing about the offset.
  EXPECT_EQ(status->maintenance->end_utc, QDateTime(QDate(2026, 10, 1), QTime(6, 30), Qt::UTC));
  // Two hours are 7200 seconds: the offset from the text is kept, not converted to UTC.
  EXPECT_EQ(status->maintenance->end_utc.offsetFromUtc(), 7200);
  EXPECT_EQ(status->maintenance->message, QStringLiteral("Patch 3"));
  ASSERT_TRUE(status->notices);
  // A notice's date is free text and stays as written, while the date of a news post is parsed
  // into a time.
  EXPECT_EQ(status->notices->at(0), (Notice{QStringLiteral("Old"), QStringLiteral("last week"),
                                            QStringLiteral("b"), std::nullopt}));
  ASSERT_TRUE(status->news);
  ASSERT_EQ(status->news->size(), 1u);
  const NewsPostDto& post = status->news->front();
  EXPECT_EQ(post.id, 7);
  EXPECT_EQ(post.category, QStringLiteral("event"));
  EXPECT_EQ(post.date, QDateTime(QDate(2026, 9, 30), QTime(12, 0), Qt::UTC));
  EXPECT_TRUE(post.pinned && post.important);
  EXPECT_EQ(post.event_start, QDateTime(QDate(2026, 10, 2), QTime(0, 0), Qt::UTC));
  // An optional time may be null; the start of a maintenance may not, as the refusal test below
  // shows.
  EXPECT_EQ(post.event_end, std::nullopt);
  EXPECT_EQ(post.url, QStringLiteral("https://wn6.example/fair"));
  EXPECT_EQ(status->news_link_hosts, (std::vector<QString>{QStringLiteral("wn6.example")}));
  EXPECT_EQ(status->launcher,
            (LauncherDownloadDto{QStringLiteral("1.4.0"),
                                 QStringLiteral("https://dl.example/setup.exe")}));
  EXPECT_EQ(status->links->support_note, QStringLiteral("Mon-Fri"));

  // What the launcher writes it reads back the same.
  EXPECT_EQ(LauncherJson::ReadServerStatus(LauncherJson::WriteServerStatus(*status)), status);
}

TEST(LauncherJsonStatusTest, EdgeMembers) {
  const auto status = LauncherJson::ReadServerStatus(
      R"({"news": [], "notices": [{"title": "kept but not shown"}], "maintenance": {}})");
  ASSERT_TRUE(status);
  ASSERT_TRUE(status->news);  // present and empty: supersedes the notices
  EXPECT_TRUE(status->news->empty());
  EXPECT_EQ(status->notices->size(), 1u);
  // A maintenance object without times is still present, and both times take the minimum value
  // instead of refusing the document.
  EXPECT_EQ(status->maintenance->start_utc, MinDateTime());
  EXPECT_EQ(status->maintenance->end_utc, MinDateTime());
  EXPECT_EQ(MinDateTime().toString(Qt::ISODate), QStringLiteral("0001-01-01T00:00:00Z"));

  // A null post or notice is left out; the list stays present.
  const auto nulls = LauncherJson::ReadServerStatus(
      R"({"online": true, "news": [null, {"id": 4}, null], "notices": [null]})");
  ASSERT_TRUE(nulls && nulls->news && nulls->notices);
  EXPECT_TRUE(nulls->online);
  // Three entries give one post, so positions in the list do not match those in the document.
  ASSERT_EQ(nulls->news->size(), 1u);
  EXPECT_EQ(nulls->news->at(0).id, 4);
  EXPECT_TRUE(nulls->notices->empty());

  // A null host in the unused host list does not cost the whole document.
  const auto hosts =
      LauncherJson::ReadServerStatus(R"({"online": true, "news_link_hosts": [null, "a"]})");
  ASSERT_TRUE(hosts && hosts->news_link_hosts);
  EXPECT_TRUE(hosts->online);
  // Unlike a null post, a null host keeps its place, so the list still has two entries.
  ASSERT_EQ(hosts->news_link_hosts->size(), 2u);
  EXPECT_TRUE(hosts->news_link_hosts->at(0).isNull());
  EXPECT_EQ(hosts->news_link_hosts->at(1), QStringLiteral("a"));
  EXPECT_NE(LauncherJson::WriteServerStatus(*hosts).find("\"news_link_hosts\": [\n    null,\n"),
            std::string::npos);
}

// Each document holds a single mistake in a known member or in the syntax. Unknown members may
// have any shape, but a wrong type in a known one is neither converted nor skipped: 1.5 is not cut
// to 1, and "7" is not read as 7.
TEST(LauncherJsonStatusTest, TypeMismatchesRefuseTheWholeDocument) {
  for (const char* json : {
           R"({"online": "true"})",
           R"({"online": null})",
           R"({"players_online": 1.5})",
           R"({"maintenance": {"start_utc": null}})",
           R"({"maintenance": {"end_utc": "tomorrow"}})",
           R"({"news": [{"id": "7"}]})",
           R"({"news": {"id": 7}})",
           R"({"links": {"website": 5}})",
           R"({"online": true,})",
           R"("online")",
       }) {
    EXPECT_THROW(LauncherJson::ReadServerStatus(json), update::JsonException) << json;
  }
}

}  // namespace
}  // namespace wn6::launcher
