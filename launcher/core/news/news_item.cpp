/*
 * Derives the flags and label the panel shows from fields fixed at creation; only the unread flag
 * changes later, through SetUnread.
 */
#include "launcher/core/news/news_item.h"

#include "launcher/core/news/news_logic.h"

namespace wn6::launcher {

namespace {

bool IsNullOrWhiteSpace(const std::optional<QString>& text) {
  return !text || text->trimmed().isEmpty();
}

}  // namespace

NewsItem::NewsItem(NewsItemFields fields, QObject* parent)
    : QObject(parent), fields_(std::move(fields)) {}

void NewsItem::SetUnread(bool unread) {
  if (unread_ == unread) return;
  unread_ = unread;
  emit unreadChanged();
}

bool NewsItem::IsNotice() const { return fields_.category == u"notice"; }
bool NewsItem::IsEvent() const { return fields_.category == u"event"; }
bool NewsItem::IsUpdate() const { return fields_.category == u"update"; }
// Matching is exact, so an unknown category, or "Notice" with a capital, counts as news.
bool NewsItem::IsNews() const { return !IsNotice() && !IsEvent() && !IsUpdate(); }
QString NewsItem::CategoryLabel() const { return NewsLogic::CategoryLabel(fields_.category); }
// Unlike the two checks below, this one counts a text of blanks as present.
bool NewsItem::HasEvent() const { return fields_.event_text && !fields_.event_text->isEmpty(); }
// Judges the summary, not the body: a post with only a body gives false.
bool NewsItem::HasBody() const { return !IsNullOrWhiteSpace(fields_.summary); }
bool NewsItem::HasUrl() const { return !IsNullOrWhiteSpace(fields_.url); }

}  // namespace wn6::launcher
