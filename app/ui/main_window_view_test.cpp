#include "app/ui/main_window_view.h"

#include <gtest/gtest.h>

#include "app/ui/theme.h"
#include "app/ui/window_test_support.h"

namespace wn6::app::ui::test {
namespace {

using MainWindowViewTest = WindowFixture;

TEST_F(MainWindowViewTest, IdleWindowShowsTheThemeAndThePrimaryButton) {
  InstallLatest();
  StartViewModel();
  ASSERT_EQ(vm_.State(), launcher::LauncherState::Ready);
  ShowWindow();

  const QImage shot = Screenshot("idle");
  ASSERT_EQ(shot.size(), QSize(920, 580));
  EXPECT_GT(ColourCount(shot), 20) << "not blank";
  EXPECT_EQ(MainColour(shot), Theme::Bg());
  QQuickItem* primary = Item("PrimaryButton");
  ASSERT_NE(primary, nullptr);
  EXPECT_TRUE(primary->isEnabled());
  EXPECT_GT(ShareOf(shot, RectOf(primary), Theme::Accent()), 0.6);
  EXPECT_EQ(Item("StateLine")->property("text").toString(), vm_.StateText());
  EXPECT_EQ(primary->property("text").toString(), vm_.PrimaryLabel());
  EXPECT_EQ(window_->title(), QStringLiteral("hWN6 Launcher (simulated updates)"));
}

}  // namespace
}  // namespace wn6::app::ui::test
