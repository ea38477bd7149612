/*
 * Changes a tab's two flags and tells its listeners; the new value is stored before the signal
 * goes out, so a slot that reads the property back sees it.
 */
#include "launcher/core/news/news_tab.h"

namespace wn6::launcher {

NewsTab::NewsTab(QString key, QString label, bool selected, QObject* parent)
    : QObject(parent), key_(std::move(key)), label_(std::move(label)), selected_(selected) {}

void NewsTab::SetSelected(bool selected) {
  if (selected_ == selected) return;
  selected_ = selected;
  emit selectedChanged();
}

void NewsTab::SetHasUnread(bool has_unread) {
  if (has_unread_ == has_unread) return;
  has_unread_ = has_unread;
  emit hasUnreadChanged();
}

}  // namespace wn6::launcher
