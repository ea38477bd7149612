#include "launcher/core/news/news_logic.h"

#include <QLocale>

#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

#include "launcher/core/async/single_thread_pump.h"
#include "launcher/core/news/news_image_source.h"
#include "launcher/core/news/news_tab.h"
#include "launcher/core/qt_print_test_support.h"
#include "launcher/core/strings.h"

namespace wn6::launcher {
namespace {

QDateTime Utc(const char* iso) {
  return QDateTime::fromString(QString::fromUtf8(iso), Qt::ISODate);
}

QString Text(const char* key) { return Strings::Get(QString::fromUtf8(key)); }

// Runs a test body in the given local time zone, restoring the previous one afterwards.
class LocalZone {
 public:
  explicit LocalZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~LocalZone() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

NewsPostDto Post(std::int32_t id, const char* title, const char* category = "news") {
  NewsPostDto post;
  post.id = id;
  post.title = QString::fromUtf8(title);
  post.category = QString::fromUtf8(category);
  return post;
}

Notice TitledNotice(const char* title) {
  Notice notice;
  notice.title = QString::fromUtf8(title);
  return notice;
}

std::unique_ptr<NewsItem> Item(std::int32_t id, const char* category, bool important = false) {
  NewsItemFields fields;
  fields.id = id;
  fields.category = QString::fromUtf8(category);
  fields.title = QStringLiteral("t");
  fields.important = important;
  return std::make_unique<NewsItem>(fields);
}

TEST(NewsLogicTest, LabelsAndCategories) {
  struct Case {
    std::optional<QString> category;
    const char* label_key;
    QString normalized;
  };
  const std::vector<Case> cases{
      {QStringLiteral("notice"), "NewsCatNotice", QStringLiteral("notice")},
      {QStringLiteral("event"), "NewsCatEvent", QStringLiteral("event")},
      {QStringLiteral("update"), "NewsCatUpdate", QStringLiteral("update")},
      {QStringLiteral("news"), "NewsCatNews", QStringLiteral("news")},
      {QStringLiteral("Event"), "NewsCatNews", QStringLiteral("news")},
      {QStringLiteral("patch"), "NewsCatNews", QStringLiteral("news")},
      {std::nullopt, "NewsCatNews", QStringLiteral("news")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NewsLogic::CategoryLabel(c.category.value_or(QString())), Text(c.label_key));
    EXPECT_EQ(NewsLogic::NormalizeCategory(c.category), c.normalized);
  }
  EXPECT_EQ(NewsLogic::CategoryLabel(QStringLiteral("notice")), QStringLiteral("Notice"));

  const std::vector<std::pair<QString, const char*>> tabs{
      {QString(), "NewsAll"},
      {QStringLiteral("notice"), "NewsNotices"},
      {QStringLiteral("event"), "NewsEvents"},
      {QStringLiteral("update"), "NewsUpdates"},
      {QStringLiteral("news"), "NewsNewsTab"},
      {QStringLiteral("other"), "NewsNewsTab"},
  };
  for (const auto& [key, label_key] : tabs) EXPECT_EQ(NewsLogic::TabLabel(key), Text(label_key));
  EXPECT_EQ(NewsLogic::TabKeys(), (QStringList{"", "notice", "event", "update", "news"}));
}

TEST(NewsLogicTest, EventTextsInTwoTimeZones) {
  // 12:00 UTC is still the same day in UTC and already the next day in Auckland (UTC+13).
  const QDateTime start = Utc("2026-03-03T12:00:00Z");
  const QDateTime end = Utc("2026-03-05T12:00:00Z");
  struct Case {
    std::optional<QDateTime> start;
    std::optional<QDateTime> end;
    QDateTime now;
    std::optional<QString> utc;
    std::optional<QString> auckland;
  };
  const QString now_on = Text("NewsEventNow");
  const QString ended = Text("NewsEventEnded");
  const QString soon = Text("NewsEventSoon");
  const QString sep = QStringLiteral(" \u00b7 ");
  const QString utc_window = QStringLiteral("Mar 3 \u2013 Mar 5");
  const QString akl_window = QStringLiteral("Mar 4 \u2013 Mar 6");
  const std::vector<Case> cases{
      {start, end, Utc("2026-03-04T12:00:00Z"), utc_window + sep + now_on,
       akl_window + sep + now_on},
      {start, end, start, utc_window + sep + now_on, akl_window + sep + now_on},
      {start, end, end, utc_window + sep + ended, akl_window + sep + ended},
      {start, end, Utc("2026-03-06T00:00:00Z"), utc_window + sep + ended, akl_window + sep + ended},
      // 36 hours ahead is a ceiling of two days, so it reads "Starts in 2 days".
      {start, end, start.addSecs(-36 * 3600), utc_window + sep + Strings::NewsEventStartsIn(2),
       akl_window + sep + Strings::NewsEventStartsIn(2)},
      {start, end, start.addDays(-3), utc_window + sep + Strings::NewsEventStartsIn(3),
       akl_window + sep + Strings::NewsEventStartsIn(3)},
      {start, end, start.addDays(-1), utc_window + sep + soon, akl_window + sep + soon},
      {start, end, start.addMSecs(-1), utc_window + sep + soon, akl_window + sep + soon},
      {start, end, start.addMSecs(-86'400'001), utc_window + sep + Strings::NewsEventStartsIn(2),
       akl_window + sep + Strings::NewsEventStartsIn(2)},
      {start, std::nullopt, Utc("2026-03-10T00:00:00Z"),
       Strings::NewsEventFrom(QStringLiteral("Mar 3")) + sep + now_on,
       Strings::NewsEventFrom(QStringLiteral("Mar 4")) + sep + now_on},
      {std::nullopt, end, Utc("2026-03-01T00:00:00Z"),
       Strings::NewsEventUntil(QStringLiteral("Mar 5")) + sep + now_on,
       Strings::NewsEventUntil(QStringLiteral("Mar 6")) + sep + now_on},
      {std::nullopt, end, end.addSecs(1),
       Strings::NewsEventUntil(QStringLiteral("Mar 5")) + sep + ended,
       Strings::NewsEventUntil(QStringLiteral("Mar 6")) + sep + ended},
      {std::nullopt, std::nullopt, start, std::nullopt, std::nullopt},
  };
  for (const auto& [zone, pick] : {std::pair{"UTC", 0}, std::pair{"Pacific/Auckland", 1}}) {
    LocalZone local(zone);
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const Case& c = cases[i];
      EXPECT_EQ(NewsLogic::EventText(c.start, c.end, c.now), pick == 0 ? c.utc : c.auckland)
          << zone << " case " << i;
    }
  }
  // Instants given in another zone compare as instants.
  LocalZone local("UTC");
  EXPECT_EQ(NewsLogic::EventText(start, end, end.toOffsetFromUtc(-5 * 3600)),
            utc_window + sep + ended);
}

TEST(NewsLogicTest, PostDatesAreLocalAndEnglishWhateverTheUserLanguage) {
  const QLocale previous;
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  NewsPostDto post = Post(1, "Patch");
  post.date = Utc("2026-03-03T12:00:00Z");
  {
    LocalZone local("UTC");
    EXPECT_EQ(NewsLogic::ItemFromPost(post, post.date.value())->Date(),
              QStringLiteral("3 Mar 2026"));
    EXPECT_EQ(NewsLogic::ShortDate(*post.date), QStringLiteral("Mar 3"));
  }
  {
    LocalZone local("Pacific/Auckland");
    EXPECT_EQ(NewsLogic::ItemFromPost(post, post.date.value())->Date(),
              QStringLiteral("4 Mar 2026"));
  }
  QLocale::setDefault(previous);
  post.date.reset();
  EXPECT_TRUE(NewsLogic::ItemFromPost(post, Utc("2026-03-03T12:00:00Z"))->Date().isNull());
}

TEST(NewsLogicTest, PostFieldsAreCleanedAndGated) {
  LocalZone local("UTC");
  const QDateTime now = Utc("2026-03-04T00:00:00Z");
  NewsPostDto post = Post(7, "  Big\n patch\u202e  ", "event");
  post.summary = QStringLiteral(" Fixes\tand\nmore ");
  post.body = QStringLiteral("# Notes\n\u202e kept as sent");
  post.url = QStringLiteral("https://community.wn6.example/notes");
  post.image = QStringLiteral("https://cdn.wn6.example/news/7.png");
  post.pinned = true;
  post.important = true;
  post.event_start = Utc("2026-03-03T12:00:00Z");
  post.event_end = Utc("2026-03-05T12:00:00Z");

  const auto item = NewsLogic::ItemFromPost(post, now);
  EXPECT_EQ(item->Id(), 7);
  EXPECT_EQ(item->Category(), QStringLiteral("event"));
  EXPECT_EQ(item->Title(), QStringLiteral("Big patch"));
  EXPECT_EQ(item->Summary(), QStringLiteral(" Fixesandmore "));
  EXPECT_EQ(item->Body(), *post.body);
  EXPECT_EQ(item->Url(), *post.url);
  EXPECT_EQ(item->Image(), *post.image);
  EXPECT_TRUE(item->Pinned());
  EXPECT_TRUE(item->Important());
  EXPECT_EQ(item->EventText(), QStringLiteral("Mar 3 \u2013 Mar 5 \u00b7 ") + Text("NewsEventNow"));
  EXPECT_TRUE(item->IsEvent());
  EXPECT_TRUE(item->HasEvent());
  EXPECT_TRUE(item->HasBody());
  EXPECT_TRUE(item->HasUrl());
  EXPECT_FALSE(item->Unread());

  // The same post in another category has no event text; refused addresses are dropped.
  post.category = QStringLiteral("patch-notes");
  post.summary = QStringLiteral(" \t ");
  post.url = QStringLiteral("https://community.wn6.example/x/../admin");
  post.image = QStringLiteral("https://community.wn6.example/7.png");
  const auto news = NewsLogic::ItemFromPost(post, now);
  EXPECT_EQ(news->Category(), QStringLiteral("news"));
  EXPECT_TRUE(news->IsNews());
  EXPECT_TRUE(news->EventText().isNull());
  EXPECT_FALSE(news->HasEvent());
  EXPECT_TRUE(news->Summary().isNull());
  EXPECT_FALSE(news->HasBody());
  EXPECT_TRUE(news->Url().isNull());
  EXPECT_FALSE(news->HasUrl());
  EXPECT_TRUE(news->Image().isNull());
  EXPECT_EQ(news->CategoryLabel(), Text("NewsCatNews"));
}

TEST(NewsLogicTest, NoticeFieldsKeepTheirLineBreaks) {
  Notice notice;
  notice.title = QStringLiteral(" Maintenance\n tonight ");
  notice.date = QStringLiteral("Tonight, 22:00");
  notice.body = QStringLiteral("Servers go down.\r\n\tBack soon.\u202e");
  notice.url = QStringLiteral("https://chat.wn6.example/wn6");
  const auto item = NewsLogic::ItemFromNotice(notice);
  EXPECT_EQ(item->Id(), 0);
  EXPECT_EQ(item->Category(), QStringLiteral("news"));
  EXPECT_EQ(item->Title(), QStringLiteral(" Maintenance tonight "));
  EXPECT_EQ(item->Date(), QStringLiteral("Tonight, 22:00"));
  EXPECT_EQ(item->Body(), QStringLiteral("Servers go down.\n\tBack soon."));
  EXPECT_EQ(item->Summary(), item->Body());
  EXPECT_EQ(item->Url(), *notice.url);
  EXPECT_TRUE(item->Image().isNull());
  EXPECT_TRUE(item->EventText().isNull());
  EXPECT_FALSE(item->Pinned() || item->Important());

  notice.body.reset();
  notice.url = QStringLiteral("http://chat.wn6.example/wn6");
  const auto bare = NewsLogic::ItemFromNotice(notice);
  EXPECT_TRUE(bare->Body().isNull());
  EXPECT_TRUE(bare->Summary().isNull());
  EXPECT_TRUE(bare->Url().isNull());
}

TEST(NewsLogicTest, BuildItemsTakesPostsOrElseNoticesUpToTheirLimits) {
  const QDateTime now = Utc("2026-03-04T00:00:00Z");
  std::vector<NewsPostDto> forty;
  for (int i = 1; i <= 40; ++i) forty.push_back(Post(i, "titled"));
  std::vector<NewsPostDto> with_blanks;
  for (int i = 1; i <= 35; ++i) {
    with_blanks.push_back(Post(100 + i, " \t "));
    with_blanks.push_back(Post(i, "titled"));
  }
  with_blanks.push_back(NewsPostDto{});  // no title at all
  std::vector<Notice> notices;
  for (int i = 0; i < 10; ++i) {
    notices.push_back(TitledNotice(" "));
    notices.push_back(TitledNotice("notice"));
  }

  struct Case {
    const char* name;
    ServerStatus status;
    std::vector<std::int32_t> ids;
  };
  const auto ids = [](int first, int count) {
    std::vector<std::int32_t> out;
    for (int i = 0; i < count; ++i) out.push_back(first + i);
    return out;
  };
  const std::vector<Case> cases{
      {"40 posts", ServerStatus{.news = forty}, ids(1, 30)},
      {"blank titles do not count", ServerStatus{.news = with_blanks}, ids(1, 30)},
      {"empty news list hides notices",
       ServerStatus{.notices = notices, .news = std::vector<NewsPostDto>{}},
       {}},
      {"notices without a news list", ServerStatus{.notices = notices},
       std::vector<std::int32_t>(8, 0)},
      {"nothing at all", ServerStatus{}, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::int32_t> got;
    for (const auto& item : NewsLogic::BuildItems(c.status, now)) got.push_back(item->Id());
    EXPECT_EQ(got, c.ids) << c.name;
  }
}

TEST(NewsLogicTest, TabsHoldTheirCategories) {
  const auto notice = Item(1, "notice");
  const auto event = Item(2, "event");
  const auto update = Item(3, "update");
  const auto news = Item(4, "news");
  struct Case {
    const NewsItem* item;
    std::vector<bool> in;  // per tab key: "", notice, event, update, news
  };
  const std::vector<Case> cases{
      {notice.get(), {true, true, false, false, false}},
      {event.get(), {true, false, true, false, false}},
      {update.get(), {true, false, false, true, false}},
      {news.get(), {true, false, false, false, true}},
  };
  for (const Case& c : cases) {
    for (int k = 0; k < 5; ++k) {
      EXPECT_EQ(NewsLogic::InTab(*c.item, NewsLogic::TabKeys()[k]), c.in[k])
          << c.item->Category().toStdString() << " in '" << NewsLogic::TabKeys()[k].toStdString()
          << "'";
    }
  }
  EXPECT_FALSE(NewsLogic::InTab(*news, QStringLiteral("other")));
}

TEST(NewsLogicTest, UnreadAndPopupBookkeeping) {
  std::vector<std::unique_ptr<NewsItem>> items;
  items.push_back(Item(0, "news", true));  // a notice: never a pop-up
  items.push_back(Item(5, "update", true));
  items.push_back(Item(6, "news", true));
  items.push_back(Item(7, "news"));

  NewsLogic::ApplyUnread(items, {5});
  EXPECT_EQ((std::vector<bool>{items[0]->Unread(), items[1]->Unread(), items[2]->Unread(),
                               items[3]->Unread()}),
            (std::vector<bool>{false, false, true, true}));

  // Read or not does not matter for the pop-up; being shown already does.
  EXPECT_EQ(NewsLogic::FirstUnreadImportant(items, {}), items[1].get());
  EXPECT_EQ(NewsLogic::FirstUnreadImportant(items, {5}), items[2].get());
  EXPECT_EQ(NewsLogic::FirstUnreadImportant(items, {5, 6}), nullptr);
}

TEST(NewsLogicTest, MarkSeenKeepsTheNewest300Ids) {
  std::vector<std::int32_t> ids;
  EXPECT_FALSE(NewsLogic::MarkSeen(ids, 0));
  EXPECT_FALSE(NewsLogic::MarkSeen(ids, -3));
  EXPECT_TRUE(ids.empty());
  for (int id = 1; id <= 300; ++id) ASSERT_TRUE(NewsLogic::MarkSeen(ids, id));
  EXPECT_EQ(ids.size(), 300u);
  EXPECT_FALSE(NewsLogic::MarkSeen(ids, 150));
  EXPECT_EQ(ids.size(), 300u);

  EXPECT_TRUE(NewsLogic::MarkSeen(ids, 301));
  EXPECT_EQ(ids.size(), 300u);
  EXPECT_EQ(ids.front(), 2);
  EXPECT_EQ(ids.back(), 301);

  // A longer list (an older settings file) is cut to the newest 300 at the next change.
  std::vector<std::int32_t> long_list;
  for (int id = 1; id <= 310; ++id) long_list.push_back(id);
  EXPECT_TRUE(NewsLogic::MarkSeen(long_list, 999));
  EXPECT_EQ(long_list.size(), 300u);
  EXPECT_EQ(long_list.front(), 12);
  EXPECT_EQ(long_list.back(), 999);
}

TEST(NewsItemTest, UnreadAnnouncesOnlyRealChanges) {
  const auto item = Item(3, "news");
  int changes = 0;
  QObject::connect(item.get(), &NewsItem::unreadChanged, [&] { ++changes; });
  item->SetUnread(false);
  item->SetUnread(true);
  item->SetUnread(true);
  item->setProperty("unread", false);
  EXPECT_EQ(changes, 2);
  EXPECT_FALSE(item->property("unread").toBool());
}

TEST(NewsItemTest, DerivedPropertiesFollowTheFields) {
  NewsItemFields fields;
  fields.category = QStringLiteral("notice");
  fields.summary = QStringLiteral(" ");
  fields.url = QStringLiteral("");
  fields.event_text = QStringLiteral("");
  const NewsItem blank(fields);
  EXPECT_TRUE(blank.IsNotice());
  EXPECT_FALSE(blank.IsNews());
  EXPECT_FALSE(blank.HasBody());
  EXPECT_FALSE(blank.HasUrl());
  EXPECT_FALSE(blank.HasEvent());
  EXPECT_EQ(blank.property("categoryLabel").toString(), Text("NewsCatNotice"));

  fields.category = QStringLiteral("update");
  fields.summary = QStringLiteral("x");
  fields.url = QStringLiteral("https://community.wn6.example/");
  fields.event_text = QStringLiteral("Mar 3");
  const NewsItem full(fields);
  EXPECT_TRUE(full.IsUpdate());
  EXPECT_TRUE(full.HasBody());
  EXPECT_TRUE(full.HasUrl());
  EXPECT_TRUE(full.HasEvent());
}

TEST(NewsTabTest, SettersAnnounceOnlyRealChanges) {
  NewsTab tab(QStringLiteral("event"), NewsLogic::TabLabel(QStringLiteral("event")));
  int selected = 0, unread = 0;
  QObject::connect(&tab, &NewsTab::selectedChanged, [&] { ++selected; });
  QObject::connect(&tab, &NewsTab::hasUnreadChanged, [&] { ++unread; });
  tab.SetSelected(false);
  tab.SetSelected(true);
  tab.SetSelected(true);
  tab.SetHasUnread(true);
  tab.SetHasUnread(false);
  EXPECT_EQ(selected, 1);
  EXPECT_EQ(unread, 2);
  EXPECT_EQ(tab.property("label").toString(), Text("NewsEvents"));
  EXPECT_TRUE(tab.property("selected").toBool());
}

TEST(NoNewsImagesTest, NeverAnswersAPicture) {
  NoNewsImages images;
  const auto get = [&] {
    return images.GetAsync(QStringLiteral("https://cdn.wn6.example/a.png"), {});
  };
  EXPECT_EQ(async::SingleThreadPump::Run(get), std::nullopt);
}

}  // namespace
}  // namespace wn6::launcher
