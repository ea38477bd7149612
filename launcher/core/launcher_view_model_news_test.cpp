/*
 * Drives the news half of the view model through ApplyNews, the reader and pop-up calls and the
 * bound commands, then checks what is shown, announced and saved. The tests share one fixture's
 * view model, settings store, picture source and platform. A refresh matches the open post by id
 * and title, so pointers tell a replaced object from a kept one. Replaced items go through
 * deleteLater, so tests send the deferred deletes themselves to see which items are still held.
 */
#include <QCoreApplication>
#include <QPointer>

#include <gtest/gtest.h>

#include "launcher/core/async/single_thread_pump.h"
#include "launcher/core/launcher_view_model_test_support.h"
#include "launcher/core/news/news_links.h"
#include "launcher/core/qt_print_test_support.h"

namespace wn6::launcher {
namespace {

using async::test::SpinUntil;
using namespace std::chrono_literals;

// The id and title together decide whether a refresh treats this as the post already open; the
// category decides its tab.
std::unique_ptr<NewsItem> Item(int id, QString title, QString category = "news",
                               bool important = false, std::optional<QString> image = {}) {
  NewsItemFields fields;
  fields.id = id;
  fields.category = std::move(category);
  fields.title = std::move(title);
  fields.body = QStringLiteral("body");
  fields.important = important;
  fields.image = std::move(image);
  return std::make_unique<NewsItem>(fields);
}

// Items are move-only; the by-value parameter is moved out on return, so no copy is needed.
std::vector<std::unique_ptr<NewsItem>> List(std::vector<std::unique_ptr<NewsItem>> items) {
  return items;
}

class NewsTest : public test::ViewModelFixture {
 public:
  // New objects with equal ids and titles on each call, so applying it twice acts as a refresh of
  // an unchanged feed. Posts 2 and 3 are important: the pop-up starts at 2 and goes on to 3.
  static std::vector<std::unique_ptr<NewsItem>> Three() {
    std::vector<std::unique_ptr<NewsItem>> items;
    items.push_back(Item(1, "one", "news"));
    items.push_back(Item(2, "two", "event", true));
    items.push_back(Item(3, "three", "update", true));
    return items;
  }
};

// No news is applied here: the tabs exist before the first feed.
TEST_F(NewsTest, FiveTabsWithTheFirstSelected) {
  const QList<QObject*> tabs = vm_.NewsTabs();
  ASSERT_EQ(tabs.size(), 5);
  EXPECT_TRUE(static_cast<NewsTab*>(tabs[0])->Selected());
  for (int i = 1; i < 5; ++i) EXPECT_FALSE(static_cast<NewsTab*>(tabs[i])->Selected());
}

TEST_F(NewsTest, ARefreshKeepsOrClosesTheReaderAndThePopupSurvives) {
  vm_.ApplyNews(Three());
  ASSERT_TRUE(vm_.Popup());
  EXPECT_EQ(vm_.Popup()->Id(), 2) << "the first unseen important item";
  vm_.OpenReader(vm_.AllNews()[0]);
  const NewsItem* old_reader = vm_.Reader().get();
  const NewsItem* old_popup = vm_.Popup().get();

  // Recording starts after the reader opened, so the counts below cover the refresh alone.
  test::NameRecorder recorder(vm_);
  vm_.ApplyNews(Three());
  ASSERT_TRUE(vm_.Reader());
  EXPECT_NE(vm_.Reader().get(), old_reader) << "the reader follows the new object";
  EXPECT_EQ(recorder.names.count("Reader"), 1) << "and says so, or a binding keeps the old one";
  EXPECT_EQ(recorder.names.count("ReaderBlocks"), 0) << "what it shows stays";
  EXPECT_EQ(vm_.Reader()->Title(), "one");
  EXPECT_FALSE(vm_.Reader()->Unread()) << "read stays read across refreshes";
  EXPECT_EQ(vm_.Popup().get(), old_popup) << "an open pop-up stays as it is";
  ASSERT_TRUE(SpinUntil([] { return true; }));
  // Without this the replaced objects would still exist, and the next check would not show that
  // the pop-up owns its item.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(vm_.Popup()->Title(), "two") << "the held item lives on after the refresh";

  auto renamed = Three();
  renamed[0] = Item(1, "one, renamed");
  vm_.ApplyNews(std::move(renamed));
  EXPECT_FALSE(vm_.Reader()) << "a changed title closes the reader";

  // Dismissing records id 2, then searches the current list for the next unseen important post,
  // which is 3. That one is only shown, so the saved list holds just 2.
  vm_.DismissPopup();
  ASSERT_TRUE(vm_.Popup());
  EXPECT_EQ(vm_.Popup()->Id(), 3);
  EXPECT_EQ(store_.Load().news_popups_seen, std::vector<std::int32_t>{2});
}

TEST_F(NewsTest, AnItemABindingHoldsLivesUntilTheLoopTurns) {
  vm_.ApplyNews(Three());
  // A QPointer turns null when its object is destroyed and does not keep it alive, so it shows the
  // moment of deletion.
  const QPointer<QObject> bound = vm_.News()[0];
  const QPointer<QObject> popup = vm_.Popup().get();
  vm_.ApplyNews(Three());
  ASSERT_TRUE(bound) << "a binding being updated never sees its item deleted under it";
  EXPECT_EQ(static_cast<NewsItem*>(bound.data())->Title(), "one");
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(bound) << "a replaced item nothing holds is let go";
  EXPECT_TRUE(popup) << "the pop-up still holds its item";
}

TEST_F(NewsTest, TabsFilterTheListAndUnknownKeysAreIgnored) {
  vm_.ApplyNews(Three());
  vm_.SelectNewsTab(QStringLiteral("news"));
  ASSERT_EQ(vm_.News().size(), 1);
  EXPECT_EQ(static_cast<NewsItem*>(vm_.News()[0])->Id(), 1);
  vm_.SelectNewsTab(QStringLiteral("sport"));
  EXPECT_EQ(vm_.NewsTabKey(), "news");
  vm_.SelectNewsTab(QString());
  EXPECT_EQ(vm_.News().size(), 3);
}

TEST_F(NewsTest, APictureForAReaderThatMovedOnIsDropped) {
  auto items = List({});
  items.push_back(Item(1, "with picture", "news", false, QStringLiteral("https://x/a.png")));
  items.push_back(Item(2, "other", "news", false, QStringLiteral("https://x/b.png")));
  vm_.ApplyNews(std::move(items));
  vm_.OpenReader(vm_.AllNews()[0]);
  vm_.OpenReader(vm_.AllNews()[1]);
  // Opening the second post does not cancel the first request, so both wait here and both are
  // answered by the one advance.
  ASSERT_TRUE(SpinUntil([&] { return images_.gate.PendingDelays() == 2; }));
  images_.gate.Advance(1h);
  ASSERT_TRUE(SpinUntil([&] { return vm_.HasReaderImage(); }));
  EXPECT_EQ(vm_.ReaderImage(), "https://x/b.png") << "only the open item's picture is shown";

  vm_.OpenReader(vm_.AllNews()[0]);
  vm_.CloseReader();
  ASSERT_TRUE(SpinUntil([&] { return images_.gate.PendingDelays() == 1; }));
  images_.gate.Advance(1h);
  // The wait being over does not prove the coroutine has finished, so the loop turns once more
  // before the absence of a picture is checked.
  ASSERT_TRUE(SpinUntil([&] { return images_.gate.PendingDelays() == 0; }));
  QCoreApplication::processEvents();
  EXPECT_FALSE(vm_.HasReaderImage()) << "a late picture for a closed reader is dropped";
}

TEST_F(NewsTest, LinkCommandsOpenOnlyAllowedAddresses) {
  auto run = [](QObject* command, QVariant parameter = {}) {
    static_cast<AsyncCommand*>(command)->Execute(parameter);
  };
  run(vm_.OpenWebsiteCommand());
  const QString allowed = "https://" + NewsLinks::ChatHost() + "/x";
  run(vm_.OpenLinkCommand(), allowed);
  run(vm_.OpenLinkCommand(), QStringLiteral("https://evil.example.org/"));
  run(vm_.OpenLinkCommand(), QStringLiteral("https://") + NewsLinks::ChatHost() + "/admin");
  // The exact list proves that the two refused links left no entry. The second of them uses the
  // permitted host, so the path counts too.
  EXPECT_EQ(platform_.opened, (QStringList{vm_.WebsiteUrl(), allowed}));

  vm_.ApplyNews(Three());
  run(vm_.OpenNewsCommand(), QVariant::fromValue<QObject*>(vm_.AllNews()[2].get()));
  ASSERT_TRUE(vm_.Reader());
  EXPECT_EQ(vm_.Reader()->Id(), 3);
  run(vm_.CloseReaderCommand());
  EXPECT_FALSE(vm_.ReaderOpen());
  run(vm_.SelectNewsTabCommand(), QVariant::fromValue<QObject*>(vm_.NewsTabs()[2]));
  EXPECT_EQ(vm_.NewsTabKey(), "event");
  run(vm_.DismissAmdHintCommand());
  EXPECT_TRUE(store_.Load().amd_hint_dismissed);
}

}  // namespace
}  // namespace wn6::launcher
