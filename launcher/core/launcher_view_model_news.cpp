// The news panel: the list and its tabs, the reader with its picture, the pop-up of
// important posts, and what the player has read.

#include <QPointer>

#include <algorithm>
#include <utility>

#include "launcher/core/async/fire_and_forget.h"
#include "launcher/core/launcher_view_model.h"
#include "launcher/core/log.h"
#include "launcher/core/news/news_links.h"
#include "launcher/core/news/news_logic.h"

namespace wn6::launcher {

namespace {

// The list lets go of an item on the next turn of the event loop, so a binding that is
// being updated while the list changes never sees it deleted under it.
LauncherViewModel::NewsItemPtr Share(std::unique_ptr<NewsItem> item) {
  return LauncherViewModel::NewsItemPtr(item.release(), [](NewsItem* p) { p->deleteLater(); });
}

QList<NewsBlock> BlocksOf(const NewsItem& item) {
  const QString text = item.Body().trimmed().isEmpty() ? item.Summary() : item.Body();
  return NewsMarkdown::Parse(text, NewsLinks::BuiltInHosts());
}

bool Contains(const std::vector<std::int32_t>& ids, int id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

QList<QObject*> LauncherViewModel::News() const {
  QList<QObject*> list;
  for (const auto& item : news_) list.append(item.get());
  return list;
}

QList<QObject*> LauncherViewModel::NewsTabs() const {
  QList<QObject*> list;
  for (const auto& tab : news_tabs_) list.append(tab.get());
  return list;
}

void LauncherViewModel::ApplyNews(std::vector<std::unique_ptr<NewsItem>> items) {
  std::vector<NewsItemPtr> fresh;
  for (auto& item : items) {
    item->SetUnread(item->Id() > 0 && !Contains(settings_.news_seen, item->Id()));
    fresh.push_back(Share(std::move(item)));
  }
  all_news_ = std::move(fresh);
  if (reader_) {
    const auto same = std::find_if(all_news_.begin(), all_news_.end(), [&](const auto& item) {
      return item->Id() == reader_->Id() && item->Title() == reader_->Title();
    });
    if (same != all_news_.end()) {
      // The same post in a new object: what the reader shows stays, but a window bound to
      // the old object would read a deleted item once it goes, so the object is announced.
      reader_ = *same;
      OnPropertyChanged("Reader");
    } else {
      CloseReader();
    }
  }
  RefreshNewsTabs();
  OnPropertyChanged("HasNews");
  if (!popup_) {
    for (const auto& item : all_news_) {
      if (NewsLogic::IsUnseenImportant(*item, settings_.news_popups_seen)) {
        ShowPopup(item);
        break;
      }
    }
  }
}

void LauncherViewModel::RefreshNewsTabs() {
  // The cards built for the items shown so far go only after "News" is announced; the items
  // go after them, so no card sees its item deleted while it still stands.
  const std::vector<NewsItemPtr> shown = std::exchange(news_, {});
  for (const auto& item : all_news_) {
    if (NewsLogic::InTab(*item, news_tab_key_)) news_.push_back(item);
  }
  OnPropertyChanged("News");
  for (const auto& tab : news_tabs_) {
    tab->SetSelected(tab->Key() == news_tab_key_);
    tab->SetHasUnread(std::any_of(all_news_.begin(), all_news_.end(), [&](const auto& item) {
      return item->Unread() && NewsLogic::InTab(*item, tab->Key());
    }));
  }
  OnPropertyChanged("HasNewsInTab");
  OnPropertyChanged("NewsTabEmpty");
  OnPropertyChanged("NewsTabKey");
}

void LauncherViewModel::SelectNewsTab(const QString& key) {
  if (!NewsLogic::TabKeys().contains(key)) return;
  news_tab_key_ = key;
  CloseReader();
  RefreshNewsTabs();
}

void LauncherViewModel::OpenReader(const NewsItemPtr& item) {
  if (!item) return;
  SetReaderImage(std::nullopt);
  Set(reader_blocks_, BlocksOf(*item), "ReaderBlocks");
  if (Set(reader_, item, "Reader")) {
    OnPropertyChanged("ReaderOpen");
    OnPropertyChanged("ListOpen");
  }
  MarkRead(*item);
  if (!item->Image().isEmpty()) {
    async::FireAndForget(LoadReaderImageAsync(item, item->Image()), QStringLiteral("news picture"));
  }
}

void LauncherViewModel::CloseReader() {
  if (Set(reader_, NewsItemPtr(), "Reader")) {
    OnPropertyChanged("ReaderOpen");
    OnPropertyChanged("ListOpen");
  }
  SetReaderImage(std::nullopt);
  Set(reader_blocks_, QList<NewsBlock>(), "ReaderBlocks");
}

void LauncherViewModel::MarkRead(NewsItem& item) {
  if (!item.Unread()) return;
  item.SetUnread(false);
  if (NewsLogic::MarkSeen(settings_.news_seen, item.Id())) SaveSettings();
  for (const auto& tab : news_tabs_) {
    tab->SetHasUnread(std::any_of(all_news_.begin(), all_news_.end(), [&](const auto& other) {
      return other->Unread() && NewsLogic::InTab(*other, tab->Key());
    }));
  }
}

void LauncherViewModel::ShowPopup(const NewsItemPtr& item) {
  Set(popup_blocks_, BlocksOf(*item), "PopupBlocks");
  if (Set(popup_, item, "Popup")) OnPropertyChanged("PopupOpen");
}

void LauncherViewModel::DismissPopup() {
  if (!popup_) return;
  const NewsItemPtr item = popup_;
  if (NewsLogic::MarkSeen(settings_.news_popups_seen, item->Id())) SaveSettings();
  MarkRead(*item);
  if (Set(popup_, NewsItemPtr(), "Popup")) OnPropertyChanged("PopupOpen");
  Set(popup_blocks_, QList<NewsBlock>(), "PopupBlocks");
  for (const auto& next : all_news_) {
    if (NewsLogic::IsUnseenImportant(*next, settings_.news_popups_seen)) {
      ShowPopup(next);
      break;
    }
  }
}

QCoro::Task<void> LauncherViewModel::LoadReaderImageAsync(NewsItemPtr item, QString address) {
  QPointer<LauncherViewModel> self(this);
  std::optional<QByteArray> bytes;
  try {
    bytes = co_await news_images_.GetAsync(address, {});
  } catch (const update::Exception& e) {
    Log::Info(QStringLiteral("news picture: ") + QString::fromStdString(std::string(e.TypeName())));
    co_return;
  }
  // A late answer for a reader that shows another item (or none) is dropped.
  if (!self || reader_ != item) co_return;
  SetReaderImage(std::move(bytes));
}

void LauncherViewModel::SetReaderImage(std::optional<QByteArray> bytes) {
  if (Set(reader_image_, std::move(bytes), "ReaderImage")) OnPropertyChanged("HasReaderImage");
}

}  // namespace wn6::launcher
