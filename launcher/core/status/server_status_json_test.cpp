/*
 * Pins down how status documents are read and written: defaults for missing members, the handling
 * of null at each level, and which mistakes refuse the document. The cases go through the public
 * Read and Write only, with documents given as literals. Two of them also look at Write, once by
 * reading its text back and once by searching the text itself.
 */
#include "launcher/core/status/server_status_json.h"

#include <string>

#include <gtest/gtest.h>

#include "launcher/core/qt_print_test_support.h"
#include "update/base/errors.h"

namespace wn6::launcher {
namespace {

// An empty object is a status with all defaults, whereas a JSON null is no status at all. The
// blanks around null show that outer white space does not matter.
TEST(ServerStatusJsonTest, EmptyObjectAndNull) {
  const auto empty = ServerStatusJson::Read("{}");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, ServerStatus());
  EXPECT_EQ(empty->ToString(),
            "ServerStatus { Online = False, PlayersOnline = 0, Maintenance = , Notices = , "
            "News = , NewsLinkHosts = , Launcher = , Links =  }");
  EXPECT_EQ(ServerStatusJson::Read(" null "), std::nullopt);
}

// Fills every group once. "motd" and "extra" are unknown members at two depths, and both must be
// skipped without an error.
TEST(ServerStatusJsonTest, FullDocument) {
  const auto status = ServerStatusJson::Read(R"({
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
  // 08:30 at +02:00 is 06:30 UTC. QDateTime compares the instant, so this passes whatever offset
  // the value carries.
  EXPECT_EQ(status->maintenance->end_utc, QDateTime(QDate(2026, 10, 1), QTime(6, 30), Qt::UTC));
  // The offset needs its own check, as equality ignores it: 2 hours are 7200 seconds, so the
  // offset from the document was kept and not turned into UTC.
  EXPECT_EQ(status->maintenance->end_utc.offsetFromUtc(), 7200);
  EXPECT_EQ(status->maintenance->message, QStringLiteral("Patch 3"));
  ASSERT_TRUE(status->notices);
  EXPECT_EQ(status->notices->at(0), (Notice{QStringLiteral("Old"), QStringLiteral("last week"),
                                            QStringLiteral("b"), std::nullopt}));
  ASSERT_TRUE(status->news);
  // Must stop the test on failure, because front() on an empty list is undefined.
  ASSERT_EQ(status->news->size(), 1u);
  const NewsPostDto& post = status->news->front();
  EXPECT_EQ(post.id, 7);
  EXPECT_EQ(post.category, QStringLiteral("event"));
  EXPECT_EQ(post.date, QDateTime(QDate(2026, 9, 30), QTime(12, 0), Qt::UTC));
  EXPECT_TRUE(post.pinned && post.important);
  EXPECT_EQ(post.event_start, QDateTime(QDate(2026, 10, 2), QTime(0, 0), Qt::UTC));
  EXPECT_EQ(post.event_end, std::nullopt);
  EXPECT_EQ(post.url, QStringLiteral("https://wn6.example/fair"));
  EXPECT_EQ(status->news_link_hosts, (std::vector<QString>{QStringLiteral("wn6.example")}));
  EXPECT_EQ(status->launcher,
            (LauncherDownloadDto{QStringLiteral("1.4.0"),
                                 QStringLiteral("https://dl.example/setup.exe")}));
  EXPECT_EQ(status->links->support_note, QStringLiteral("Mon-Fri"));

  // What the launcher writes it reads back the same.
  EXPECT_EQ(ServerStatusJson::Read(ServerStatusJson::Write(*status)), status);
}

// Covers members that are present but empty, and nulls inside lists, where records and plain texts
// follow different rules.
TEST(ServerStatusJsonTest, EdgeMembers) {
  const auto status = ServerStatusJson::Read(
      R"({"news": [], "notices": [{"title": "kept but not shown"}], "maintenance": {}})");
  ASSERT_TRUE(status);
  ASSERT_TRUE(status->news);  // present and empty: supersedes the notices
  EXPECT_TRUE(status->news->empty());
  EXPECT_EQ(status->notices->size(), 1u);
  EXPECT_EQ(status->maintenance->start_utc, MinDateTime());
  EXPECT_EQ(status->maintenance->end_utc, MinDateTime());
  // Fixes the default itself, so that the two comparisons above cannot pass with some other value.
  EXPECT_EQ(MinDateTime().toString(Qt::ISODate), QStringLiteral("0001-01-01T00:00:00Z"));

  // A null post or notice is left out; the list stays present.
  const auto nulls = ServerStatusJson::Read(
      R"({"online": true, "news": [null, {"id": 4}, null], "notices": [null]})");
  ASSERT_TRUE(nulls && nulls->news && nulls->notices);
  EXPECT_TRUE(nulls->online);
  // Two of the three entries were null, which leaves only the post with id 4, now at index 0.
  ASSERT_EQ(nulls->news->size(), 1u);
  EXPECT_EQ(nulls->news->at(0).id, 4);
  EXPECT_TRUE(nulls->notices->empty());

  // A null host in the unused host list does not cost the whole document.
  const auto hosts = ServerStatusJson::Read(R"({"online": true, "news_link_hosts": [null, "a"]})");
  ASSERT_TRUE(hosts && hosts->news_link_hosts);
  EXPECT_TRUE(hosts->online);
  // Unlike posts and notices, the null host keeps its place, so "a" stays at index 1.
  ASSERT_EQ(hosts->news_link_hosts->size(), 2u);
  EXPECT_TRUE(hosts->news_link_hosts->at(0).isNull());
  EXPECT_EQ(hosts->news_link_hosts->at(1), QStringLiteral("a"));
  // Entries of a list in the root object sit two levels deep, hence four blanks at two per level.
  // The null entry must be written as null and not as an empty text.
  EXPECT_NE(ServerStatusJson::Write(*hosts).find("\"news_link_hosts\": [\n    null,\n"),
            std::string::npos);
}

// Each document holds one mistake. The trailing comma is a syntax error; the others are
// well-formed JSON with a wrong type, the last one at the root, where a text stands in place of
// the object.
TEST(ServerStatusJsonTest, TypeMismatchesRefuseTheWholeDocument) {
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
    // The document is added to the message, since the loop alone would not show which one was
    // accepted.
    EXPECT_THROW(ServerStatusJson::Read(json), update::JsonException) << json;
  }
}

}  // namespace
}  // namespace wn6::launcher
