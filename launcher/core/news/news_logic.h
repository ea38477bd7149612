#pragma once

// The rules of the news panel: posts (or, from older servers, notices) become items, items
// fall into five tabs, read and pop-up bookkeeping over the settings' id lists, and the
// short date and event texts. Dates are formatted in the machine's time zone with English
// month names whatever the user's language.

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "launcher/core/news/news_item.h"
#include "launcher/core/status/server_status.h"

namespace wn6::launcher {

class NewsLogic final {
 public:
  NewsLogic() = delete;

  static constexpr int kMaxPosts = 30;
  static constexpr int kMaxNotices = 8;
  static constexpr std::size_t kMaxRememberedIds = 300;

  // "", "notice", "event", "update", "news": all items first.
  static const QStringList& TabKeys();

  static QString CategoryLabel(const QString& category);
  static QString TabLabel(const QString& key);
  // "notice", "event" and "update" stay; anything else, none included, is "news".
  static QString NormalizeCategory(const std::optional<QString>& category);

  // "<window> · <state>", the window being "<start> – <end>", "From <start>" or
  // "Until <end>"; none without either time.
  static std::optional<QString> EventText(const std::optional<QDateTime>& start,
                                          const std::optional<QDateTime>& end,
                                          const QDateTime& now);
  // "MMM d" in local time ("Mar 4").
  static QString ShortDate(const QDateTime& time);

  // The first 30 titled posts when the document has a news list (even an empty one),
  // otherwise the first 8 titled notices; in document order.
  static std::vector<std::unique_ptr<NewsItem>> BuildItems(const ServerStatus& status,
                                                           const QDateTime& now);
  static std::unique_ptr<NewsItem> ItemFromPost(const NewsPostDto& post, const QDateTime& now);
  static std::unique_ptr<NewsItem> ItemFromNotice(const Notice& notice);

  static bool HasPostTitle(const NewsPostDto& post);
  static bool HasNoticeTitle(const Notice& notice);
  // The address when the link gate accepts it with the built-in hosts, else none.
  static std::optional<QString> AllowedLinkOrNull(const std::optional<QString>& address);

  // The empty key holds everything, "news" the items of no other category, any other key
  // the items of that category.
  static bool InTab(const NewsItem& item, const QString& key);

  // Every item with an id above 0 that is not among the seen ids is unread.
  static void ApplyUnread(const std::vector<std::unique_ptr<NewsItem>>& items,
                          const std::vector<std::int32_t>& seen);
  static bool IsUnseenImportant(const NewsItem& item, const std::vector<std::int32_t>& shown);
  // The first important item with an id above 0 not yet shown as a pop-up, read or not.
  static NewsItem* FirstUnreadImportant(const std::vector<std::unique_ptr<NewsItem>>& items,
                                        const std::vector<std::int32_t>& shown);
  // Appends an id above 0 that is not in the list yet, keeping the 300 newest; true when the
  // list changed (the caller saves the settings).
  static bool MarkSeen(std::vector<std::int32_t>& ids, std::int32_t id);
};

}  // namespace wn6::launcher
