#include "launcher/core/news/news_logic.h"

#include <QLocale>

#include <algorithm>
#include <climits>

#include "launcher/core/news/news_links.h"
#include "launcher/core/strings.h"

namespace wn6::launcher {

namespace {

constexpr qint64 kMillisecondsPerDay = 24LL * 60 * 60 * 1000;

bool IsNullOrWhiteSpace(const std::optional<QString>& text) {
  return !text || text->trimmed().isEmpty();
}

bool Contains(const std::vector<std::int32_t>& ids, std::int32_t id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// News dates use the invariant culture: English month abbreviations for every user.
QString FormatLocal(const QDateTime& time, const QString& pattern) {
  return QLocale::c().toString(time.toLocalTime(), pattern);
}

}  // namespace

const QStringList& NewsLogic::TabKeys() {
  static const QStringList keys{QStringLiteral(""), QStringLiteral("notice"),
                                QStringLiteral("event"), QStringLiteral("update"),
                                QStringLiteral("news")};
  return keys;
}

QString NewsLogic::CategoryLabel(const QString& category) {
  if (category == u"notice") return Strings::Get(QStringLiteral("NewsCatNotice"));
  if (category == u"event") return Strings::Get(QStringLiteral("NewsCatEvent"));
  if (category == u"update") return Strings::Get(QStringLiteral("NewsCatUpdate"));
  return Strings::Get(QStringLiteral("NewsCatNews"));
}

QString NewsLogic::TabLabel(const QString& key) {
  if (key.isEmpty()) return Strings::Get(QStringLiteral("NewsAll"));
  if (key == u"notice") return Strings::Get(QStringLiteral("NewsNotices"));
  if (key == u"event") return Strings::Get(QStringLiteral("NewsEvents"));
  if (key == u"update") return Strings::Get(QStringLiteral("NewsUpdates"));
  return Strings::Get(QStringLiteral("NewsNewsTab"));
}

QString NewsLogic::NormalizeCategory(const std::optional<QString>& category) {
  if (category && (*category == u"notice" || *category == u"event" || *category == u"update")) {
    return *category;
  }
  return QStringLiteral("news");
}

QString NewsLogic::ShortDate(const QDateTime& time) {
  return FormatLocal(time, QStringLiteral("MMM d"));
}

std::optional<QString> NewsLogic::EventText(const std::optional<QDateTime>& start,
                                            const std::optional<QDateTime>& end,
                                            const QDateTime& now) {
  QString window;
  if (start && end) {
    window = ShortDate(*start) + QStringLiteral(" \u2013 ") + ShortDate(*end);
  } else if (start) {
    window = Strings::NewsEventFrom(ShortDate(*start));
  } else if (end) {
    window = Strings::NewsEventUntil(ShortDate(*end));
  } else {
    return std::nullopt;
  }

  // QDateTime compares instants, whatever zone each side was given in.
  QString state;
  if (end && now >= *end) {
    state = Strings::Get(QStringLiteral("NewsEventEnded"));
  } else if (start && now < *start) {
    const qint64 until = now.msecsTo(*start);
    const qint64 days = (until + kMillisecondsPerDay - 1) / kMillisecondsPerDay;
    state = days > 1 ? Strings::NewsEventStartsIn(static_cast<int>(std::min<qint64>(days, INT_MAX)))
                     : Strings::Get(QStringLiteral("NewsEventSoon"));
  } else {
    state = Strings::Get(QStringLiteral("NewsEventNow"));
  }
  return window + QStringLiteral(" \u00b7 ") + state;
}

bool NewsLogic::HasPostTitle(const NewsPostDto& post) { return !IsNullOrWhiteSpace(post.title); }

bool NewsLogic::HasNoticeTitle(const Notice& notice) { return !IsNullOrWhiteSpace(notice.title); }

std::optional<QString> NewsLogic::AllowedLinkOrNull(const std::optional<QString>& address) {
  if (!address || !NewsLinks::IsAllowed(*address, NewsLinks::BuiltInHosts(), false)) {
    return std::nullopt;
  }
  return address;
}

std::unique_ptr<NewsItem> NewsLogic::ItemFromPost(const NewsPostDto& post, const QDateTime& now) {
  NewsItemFields fields;
  fields.id = post.id;
  fields.category = NormalizeCategory(post.category);
  fields.title = NewsLinks::Clean(post.title.value_or(QString()), false).trimmed();
  if (post.date) fields.date = FormatLocal(*post.date, QStringLiteral("d MMM yyyy"));
  if (!IsNullOrWhiteSpace(post.summary)) fields.summary = NewsLinks::Clean(*post.summary, false);
  fields.body = post.body;
  fields.url = AllowedLinkOrNull(post.url);
  if (post.image && NewsLinks::IsAllowed(*post.image, NewsLinks::BuiltInHosts(), true)) {
    fields.image = post.image;
  }
  fields.pinned = post.pinned;
  fields.important = post.important;
  if (fields.category == u"event") {
    fields.event_text = EventText(post.event_start, post.event_end, now);
  }
  return std::make_unique<NewsItem>(std::move(fields));
}

std::unique_ptr<NewsItem> NewsLogic::ItemFromNotice(const Notice& notice) {
  NewsItemFields fields;
  fields.id = 0;
  fields.category = QStringLiteral("news");
  fields.title = NewsLinks::Clean(notice.title.value_or(QString()), false);
  fields.date = notice.date;
  if (notice.body) {
    fields.body = NewsLinks::Clean(*notice.body, true);
    fields.summary = fields.body;
  }
  fields.url = AllowedLinkOrNull(notice.url);
  return std::make_unique<NewsItem>(std::move(fields));
}

std::vector<std::unique_ptr<NewsItem>> NewsLogic::BuildItems(const ServerStatus& status,
                                                             const QDateTime& now) {
  std::vector<std::unique_ptr<NewsItem>> items;
  if (status.news) {
    for (const NewsPostDto& post : *status.news) {
      if (items.size() == static_cast<std::size_t>(kMaxPosts)) break;
      if (HasPostTitle(post)) items.push_back(ItemFromPost(post, now));
    }
    return items;
  }
  if (!status.notices) return items;
  for (const Notice& notice : *status.notices) {
    if (items.size() == static_cast<std::size_t>(kMaxNotices)) break;
    if (HasNoticeTitle(notice)) items.push_back(ItemFromNotice(notice));
  }
  return items;
}

bool NewsLogic::InTab(const NewsItem& item, const QString& key) {
  if (key.isEmpty()) return true;
  if (key == u"news") return item.IsNews();
  return item.Category() == key;
}

void NewsLogic::ApplyUnread(const std::vector<std::unique_ptr<NewsItem>>& items,
                            const std::vector<std::int32_t>& seen) {
  for (const auto& item : items) item->SetUnread(item->Id() > 0 && !Contains(seen, item->Id()));
}

bool NewsLogic::IsUnseenImportant(const NewsItem& item, const std::vector<std::int32_t>& shown) {
  return item.Important() && item.Id() > 0 && !Contains(shown, item.Id());
}

NewsItem* NewsLogic::FirstUnreadImportant(const std::vector<std::unique_ptr<NewsItem>>& items,
                                          const std::vector<std::int32_t>& shown) {
  for (const auto& item : items) {
    if (IsUnseenImportant(*item, shown)) return item.get();
  }
  return nullptr;
}

bool NewsLogic::MarkSeen(std::vector<std::int32_t>& ids, std::int32_t id) {
  if (id <= 0 || Contains(ids, id)) return false;
  ids.push_back(id);
  if (ids.size() > kMaxRememberedIds) {
    ids.erase(ids.begin(), ids.end() - static_cast<std::ptrdiff_t>(kMaxRememberedIds));
  }
  return true;
}

}  // namespace wn6::launcher
