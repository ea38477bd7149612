/*
 * Runs the headless platform's two coroutines on a single-thread pump and calls the rest directly,
 * then compares answers, counters and recorded texts with what was set up. Each test builds its
 * own platform, so no count or answer carries over. The last test is about a community link item
 * instead: its printed form, its equality and its properties as read through the meta-object.
 */
#include "launcher/core/null_platform.h"

#include <QMetaProperty>

#include <gtest/gtest.h>

#include "launcher/core/async/single_thread_pump.h"
#include "launcher/core/config/community_link_item.h"

namespace wn6::launcher {
namespace {

using async::SingleThreadPump;

TEST(NullPlatformTest, PickFolderAnswersTheNextFolderOnce) {
  NullPlatform platform;
  platform.next_folder = QStringLiteral("/games/WN6");
  // The same call runs twice, so the second result can differ only because the first took the
  // folder.
  const auto pick = [&] {
    return platform.PickFolderAsync(QStringLiteral("Pick"), QStringLiteral("/start"));
  };
  EXPECT_EQ(SingleThreadPump::Run(pick), QStringLiteral("/games/WN6"));
  EXPECT_EQ(SingleThreadPump::Run(pick), std::nullopt);
}

TEST(NullPlatformTest, ConfirmAnswersTheSetAnswer) {
  NullPlatform platform;
  const auto ask = [&] { return platform.ConfirmAsync(QStringLiteral("t"), QStringLiteral("q")); };
  // No is the default. Unlike the folder, this answer is not used up by a question, so it holds
  // until the field changes.
  EXPECT_FALSE(SingleThreadPump::Run(ask));
  platform.confirm_answer = true;
  EXPECT_TRUE(SingleThreadPump::Run(ask));
}

TEST(NullPlatformTest, RecordsWhatItWasAskedToDo) {
  NullPlatform platform;
  platform.OpenFolder(QStringLiteral("/logs"));
  platform.OpenLink(QStringLiteral("https://community.wn6.example/"));
  platform.HideWhilePlaying();
  platform.RestoreAfterPlaying();
  // Two restores against one hide give the counters different values, so a mix-up between them
  // would show.
  platform.RestoreAfterPlaying();
  EXPECT_EQ(platform.opened, (QStringList{QStringLiteral("/logs"),
                                          QStringLiteral("https://community.wn6.example/")}));
  EXPECT_EQ(platform.hide_count, 1);
  EXPECT_EQ(platform.restore_count, 2);
}

TEST(NullPlatformTest, RestartCountsEveryCallAndAsksTheHandler) {
  // The platform only passes the self-updater on; it never looks inside.
  alignas(std::max_align_t) unsigned char storage[64] = {};
  // Only the address matters here: the last check compares it with the one the handler received.
  auto& updater = *reinterpret_cast<selfupdate::SelfUpdater*>(storage);

  NullPlatform platform;
  // Without a handler the answer is false, yet the attempt is still counted.
  EXPECT_FALSE(platform.RestartIntoNewLauncher(updater));
  EXPECT_EQ(platform.restart_count, 1);

  selfupdate::SelfUpdater* seen = nullptr;
  platform.restart_handler = [&](selfupdate::SelfUpdater& u) {
    seen = &u;
    return true;
  };
  EXPECT_TRUE(platform.RestartIntoNewLauncher(updater));
  EXPECT_EQ(platform.restart_count, 2);
  EXPECT_EQ(seen, &updater);
}

TEST(CommunityLinkItemTest, PrintsAsARecordAndShowsItsFieldsToQml) {
  const CommunityLinkItem item{QStringLiteral("Chat"),
                               QStringLiteral("https://chat.wn6.example/wn6")};
  EXPECT_EQ(
      item.ToString(),
      QStringLiteral("CommunityLinkItem { Label = Chat, Url = https://chat.wn6.example/wn6 }"));
  EXPECT_EQ(item, (CommunityLinkItem{QStringLiteral("Chat"),
                                     QStringLiteral("https://chat.wn6.example/wn6")}));
  // The label is equal and just the end of the address differs, so equality has to look at both
  // fields.
  EXPECT_NE(item, (CommunityLinkItem{QStringLiteral("Chat"),
                                     QStringLiteral("https://chat.wn6.example/")}));

  const QMetaObject& meta = CommunityLinkItem::staticMetaObject;
  // The item is a plain value, not a QObject, hence the gadget read. An unknown property name
  // gives an invalid property whose value reads as empty text, so a renamed property fails the
  // comparison.
  EXPECT_EQ(meta.property(meta.indexOfProperty("label")).readOnGadget(&item).toString(),
            QStringLiteral("Chat"));
  EXPECT_EQ(meta.property(meta.indexOfProperty("url")).readOnGadget(&item).toString(),
            QStringLiteral("https://chat.wn6.example/wn6"));
}

}  // namespace
}  // namespace wn6::launcher
