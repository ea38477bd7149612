/*
 * Runs the launcher's main window over a live view model and checks it in two ways: by the
 * properties of QML elements found by object name, and by the share of a colour inside an
 * element's rectangle in a screenshot. A test first prepares what the view model will find (an
 * installed game, a server status), then starts it, then builds the window; the checking test
 * reverses the last two to catch the state before the start. Work started through a button or
 * command runs on, so tests spin until the view model reports the expected state before they look.
 * The tests that loop over cases keep one view model and drop the window at the end of each pass,
 * so every size gets a newly built layout.
 */
#include "app/ui/main_window_view.h"

#include <QDateTime>
#include <QSGRendererInterface>
#include <QScreen>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <string_view>

#include <gtest/gtest.h>

#include "app/ui/theme.h"
#include "app/ui/window_test_support.h"
#include "launcher/core/strings.h"

namespace wn6::app::ui::test {
namespace {

class MainWindowViewTest : public WindowFixture {
 public:
  // The contrast ratio of two colours by their relative luminance, as accessibility
  // guidelines count it: 1 for the same colour, 21 for black on white.
  static double ContrastRatio(const QColor& a, const QColor& b) {
    // Relative luminance from 0 for black to 1 for white. White against black therefore gives (1 +
    // 0.05) / (0 + 0.05) = 21, and equal colours give 1.
    const auto luminance = [](const QColor& c) {
      const auto linear = [](double v) {
        // Undoes the sRGB transfer curve, which is a straight line near black and a power above
        // it. The two branches meet at the threshold: both give about 0.00304 for 0.03928.
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
      };
      // The weights add up to 1 and follow the eye's sensitivity, so green counts most and blue
      // least. They hold for linear light only, hence the conversion of each channel first.
      return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    // Lighter over darker whichever way round the arguments come, so the result is never below 1.
    // The 0.05 also keeps the divisor above zero for black.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
  }

  // Converts to UTC before formatting, so the text ends in Z and means the same moment whatever
  // the time zone of the machine. Fractions of a second are dropped.
  static std::string Iso(const QDateTime& time) {
    return time.toUTC().toString(Qt::ISODate).toStdString();
  }

  // Sends a mouse click through the window, so what lies under the point receives it, unlike the
  // tests that invoke a clicked signal directly. The point is in the item's own coordinates; the
  // default (0, 0) counts as not given and becomes the centre, so the exact top left corner cannot
  // be asked for. A null item fails the test but returns from this helper only.
  void Click(QQuickItem* item, QPointF at = {}) {
    ASSERT_NE(item, nullptr);
    if (at.isNull()) at = QPointF(item->width() / 2, item->height() / 2);
    // The event needs window coordinates in whole pixels, so the point is mapped to the scene and
    // rounded.
    QTest::mouseClick(window_.get(), Qt::LeftButton, {}, item->mapToScene(at).toPoint());
    Settle();
  }
};

// The resting state with the game installed and up to date: size, colours, texts, title, icon and
// position of a window nobody has touched.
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
  // The label is drawn over the accent fill, so the share stays below 1; 0.6 still proves that the
  // button is filled.
  EXPECT_GT(ShareOf(shot, RectOf(primary), Theme::Accent()), 0.6);
  EXPECT_EQ(RectOf(primary).size(), QSize(210, 54));
  EXPECT_GT(ShareIn(shot, "StatusDot", Theme::Accent()), 0.3) << "online";
  EXPECT_GT(ShareIn(shot, "SettingsButton", Theme::Muted()), 0.05) << "the gear, drawn";
  EXPECT_EQ(Item("StateLine")->property("text").toString(), vm_.StateText());
  EXPECT_EQ(primary->property("text").toString(), vm_.PrimaryLabel());
  EXPECT_EQ(window_->title(), QStringLiteral("hWN6 Launcher (simulated updates)"));
  // The colour checks compare exact theme colours with rendered pixels, so the drawing back end is
  // pinned as part of the expectations.
  EXPECT_EQ(window_->rendererInterface()->graphicsApi(), QSGRendererInterface::Software);
  // The tolerance covers integer rounding. The loader puts the left edge 460 left of the screen
  // area's centre, but QRect's centre of a 920 wide window is its left edge plus 459, one pixel
  // short; the height of 580 loses one likewise, which makes a distance of 2.
  EXPECT_LE((window_->geometry().center() - window_->screen()->availableGeometry().center())
                .manhattanLength(),
            2)
      << "in the middle of the screen";
  EXPECT_FALSE(window_->icon().isNull());
  EXPECT_FALSE(Shown(Item("ProgressBar")));
  ExpectTextsWhole("idle");
}

// Follows one window through three states, so it also shows that the footer's bindings update in
// place and not only when the layout is built.
TEST_F(MainWindowViewTest, CheckingDownloadingAndAFailureShowInTheFooter) {
  ShowWindow();
  QImage shot = Screenshot("checking");
  EXPECT_EQ(vm_.State(), launcher::LauncherState::Checking);
  EXPECT_EQ(Item("StateLine")->property("text").toString(), vm_.StateText());
  EXPECT_FALSE(Item("PrimaryButton")->isEnabled());
  EXPECT_EQ(MainColour(shot), Theme::Bg());

  // Started only now, after the first screenshot: until then the view model is still in Checking.
  // No game was installed beforehand, so the start ends in FirstRun.
  StartViewModel();
  ASSERT_EQ(vm_.State(), launcher::LauncherState::FirstRun);
  EXPECT_TRUE(Shown(Item("GameChangeButton"))) << "the first run offers another folder";

  // The install runs for a while; the window follows its progress.
  updater_.FailOnce(launcher::updater::UpdaterError::Generic);
  // Emits the button's signal without a mouse event. The failure is armed before this, since the
  // install begins with the click.
  QMetaObject::invokeMethod(Item("PrimaryButton"), "clicked");
  ASSERT_TRUE(SpinUntil([&] { return vm_.State() == launcher::LauncherState::Error; }));
  Settle();
  shot = Screenshot("error");
  EXPECT_TRUE(Shown(Item("ErrorCode")));
  EXPECT_EQ(Item("ErrorCode")->property("text").toString(), vm_.ErrorCodeValue());
  // How far the failed download got, without the speed and time left of a stopped transfer.
  ASSERT_TRUE(Shown(Item("ProgressDetail")));
  EXPECT_EQ(Item("ProgressDetail")->property("text").toString(), vm_.ProgressDetail());
  // The middle dot separates the parts of the detail line, so its absence means that one part is
  // left.
  EXPECT_FALSE(vm_.ProgressDetail().contains(QStringLiteral(" \u00B7 ")))
      << vm_.ProgressDetail().toStdString();
  // Thin glyph strokes cover little of the line's rectangle, so a small share is enough to prove
  // the colour. The check for no Ink at all rules out a line still drawn in the normal text
  // colour.
  EXPECT_GT(ShareIn(shot, "StateLine", Theme::Down()), 0.02) << "the error line in Down";
  EXPECT_EQ(ShareIn(shot, "StateLine", Theme::Ink()), 0);
  ExpectTextsWhole("error");
}

// An install that fails shows its error line whole and in Down, above the game card and the
// news, at the default size and in the smallest window; the longest error text included.
TEST_F(MainWindowViewTest, AFailedInstallShowsItsErrorLineWholeAtEverySize) {
  // One failure at one window size. The name labels both the screenshot and the failure messages;
  // the key selects the expected text from the string table.
  struct Case {
    const char* name;
    launcher::updater::UpdaterError error;
    const char* text_key;
    QSize size;
  };
  using launcher::updater::UpdaterError;
  const Case cases[] = {
      {"error_disk", UpdaterError::DiskSpace, "ErrorDiskSpace", QSize(920, 580)},
      {"error_disk_small", UpdaterError::DiskSpace, "ErrorDiskSpace", QSize(760, 500)},
      {"error_too_old_small", UpdaterError::LauncherTooOld, "ErrorLauncherTooOld", QSize(760, 500)},
  };
  // Started once for all cases. Each pass has to begin in FirstRun, because there the primary
  // button starts the install that is made to fail.
  StartViewModel();
  ASSERT_EQ(vm_.State(), launcher::LauncherState::FirstRun);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ShowWindow(c.size);
    updater_.FailOnce(c.error);
    QMetaObject::invokeMethod(Item("PrimaryButton"), "clicked");
    ASSERT_TRUE(SpinUntil([&] { return vm_.State() == launcher::LauncherState::Error; }));
    const QImage shot = Screenshot(c.name);
    QQuickItem* line = Item("StateLine");
    // Compared with the string table and not with the view model's own text, so an error mapped to
    // the wrong message fails here.
    EXPECT_EQ(line->property("text").toString(),
              launcher::Strings::Get(QString::fromLatin1(c.text_key)));
    EXPECT_TRUE(Shown(Item("ErrorCode")));
    EXPECT_GT(ShareIn(shot, "StateLine", Theme::Down()), 0.02) << "the error line in Down";
    EXPECT_EQ(ShareIn(shot, "StateLine", Theme::Ink()), 0);
    // QRect's bottom and right are the last pixels inside the rectangle, so a strict comparison
    // means that the two share no row, and below no column.
    EXPECT_GT(RectOf(line).top(), RectOf(Item("GameCard")).bottom()) << "below the game card";
    EXPECT_LT(RectOf(line).right(), RectOf(Item("PrimaryButton")).left());
    ExpectTextsWhole(c.name);
    // The next pass builds a new window at its own size, so layout left over from this size cannot
    // hide a fault in the next.
    window_.reset();
    // Back to the first run for the next case (the error's retry runs the install again).
    launcher::async::SingleThreadPump::Run([&] { return vm_.StartAsync(false); });
    ASSERT_EQ(vm_.State(), launcher::LauncherState::FirstRun);
  }
}

// The hint a failed start of the game leaves under the state line wraps in the column the
// error line wraps in, left of the primary button, with its link after it and in the window,
// at the default size and in the smallest window.
TEST_F(MainWindowViewTest, ACrashHintShowsWholeWithItsLinkAtEverySize) {
  struct Case {
    const char* name;
    const char* text_key;
    QSize size;
  };
  // Both texts at both sizes, because the wrapping depends on the length of the text as well as on
  // the width of the column.
  const Case cases[] = {
      {"crash_hint_gfx_start", "GfxStartFailed", QSize(920, 580)},
      {"crash_hint_gfx_start_small", "GfxStartFailed", QSize(760, 500)},
      {"crash_hint_gfx_manual", "GfxManualFailed", QSize(920, 580)},
      {"crash_hint_gfx_manual_small", "GfxManualFailed", QSize(760, 500)},
  };
  InstallLatest();
  StartViewModel();
  ASSERT_EQ(vm_.State(), launcher::LauncherState::Ready);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString text = launcher::Strings::Get(QString::fromLatin1(c.text_key));
    // Puts the hint in place directly, without a game start that fails. It is set before the
    // window is built, so the first layout already has to make room for it.
    vm_.SetCrashHintForTest(text);
    ShowWindow(c.size);
    Screenshot(c.name);
    ASSERT_TRUE(Shown(Item("CrashHintRow")));
    QQuickItem* hint = Item("CrashHintText");
    QQuickItem* link = Item("CrashHintRepairButton");
    ASSERT_NE(hint, nullptr);
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(hint->property("text").toString(), text);
    const QRect primary = RectOf(Item("PrimaryButton"));
    // Item rectangles are compared in window coordinates, so the window's own rectangle starts at
    // (0, 0) and not at its place on the screen.
    const QRect window(QPoint(0, 0), c.size);
    EXPECT_GT(RectOf(hint).top(), RectOf(Item("GameCard")).bottom()) << "below the game card";
    EXPECT_LT(RectOf(hint).right(), primary.left());
    EXPECT_TRUE(Shown(link));
    EXPECT_TRUE(window.contains(RectOf(link))) << "the link in the window";
    EXPECT_FALSE(RectOf(link).intersects(primary)) << "the link beside the primary button";
    // Equal tops are allowed: the link may stand on the hint's first line or further down, but not
    // above it.
    EXPECT_GE(RectOf(link).top(), RectOf(hint).top()) << "the link after the text";
    ExpectTextsWhole(c.name);
    window_.reset();
  }
}

// Catches an install in mid-transfer and compares the drawn bar with the view model's progress
// value.
TEST_F(MainWindowViewTest, DownloadingShowsTheProgressBarAtTheViewModelsValue) {
  StartViewModel();
  ShowWindow();
  QMetaObject::invokeMethod(Item("PrimaryButton"), "clicked");
  // The band leaves something to measure on both sides: above 0.2 the indicator is wide enough to
  // sample, and below 0.6 a clear stretch of track remains to its right.
  ASSERT_TRUE(SpinUntil([&] { return vm_.Progress() > 0.2 && vm_.Progress() < 0.6; }));
  const QImage shot = Screenshot("downloading");
  QQuickItem* bar = Item("ProgressBar");
  QQuickItem* indicator = Item("PART_Indicator");
  ASSERT_TRUE(Shown(bar));
  EXPECT_TRUE(Shown(Item("ProgressDetail")));
  EXPECT_EQ(Item("ProgressDetail")->property("text").toString(), vm_.ProgressDetail());
  // The transfer may move on between layout and this read, so the two fractions have to agree only
  // within 0.1.
  EXPECT_NEAR(indicator->width() / bar->width(), vm_.Progress(), 0.1);
  EXPECT_GT(ShareOf(shot, RectOf(indicator), Theme::Accent()), 0.5);
  // Samples 8 columns close to the right end but clear of the last ones. For a track 300 wide at x
  // = 0, right is 299 and the strip covers x = 289 to 296, far beyond an indicator that ends near
  // 180 at 0.6.
  const QRect track = RectOf(bar);
  EXPECT_GT(ShareOf(shot, QRect(track.right() - 10, track.top(), 8, track.height()), Theme::Line()),
            0.5)
      << "the rest of the track";
  ExpectTextsWhole("downloading");
  QMetaObject::invokeMethod(Item("PrimaryButton"), "clicked");  // cancels
  // Waits for the cancel to take effect, so the test does not end with the install still running.
  ASSERT_TRUE(SpinUntil([&] { return !vm_.IsWorking(); }));
}

// Goes from the news list to an article and back, with a resize in between, and watches both
// scroll bars on the way.
TEST_F(MainWindowViewTest, NewsReaderShowsThePictureAndTheCategoryColours) {
  const QDateTime now = QDateTime::currentDateTimeUtc();
  // Dates go back one day per item, so the order in the list is known. Only the first item has a
  // body and a picture, and the last has no category, which should give it the plain news colour.
  SetStatus(R"({"online": true, "news": [
      {"id": 11, "category": "update", "title": "Patch notes", "date": ")" +
            Iso(now.addDays(-1)) +
            R"(", "summary": "What changed", "body": "First line.\n\nSecond.",
       "image": "https://cdn.wn6.example/news/patch.png"},
      {"id": 12, "category": "notice", "title": "Servers move", "date": ")" +
            Iso(now.addDays(-2)) + R"(", "summary": "A notice"},
      {"id": 13, "category": "event", "title": "Weekend event", "date": ")" +
            Iso(now.addDays(-3)) + R"(", "summary": "An event"},
      {"id": 14, "title": "Plain news", "date": ")" +
            Iso(now.addDays(-4)) + R"(", "summary": "Nothing special"}]})");
  InstallLatest();
  StartViewModel();
  // The four cards fit the list: its scroll bar stays out of sight on every frame, the
  // first ones included.
  QQuickItem* list_thumb = nullptr;
  // Holds the highest opacity seen over all frames. Reading the opacity once at the end would miss
  // a bar that flashed up and faded out again.
  qreal list_thumb_opacity = 0;
  // The callback hooks the thumb before the screenshot is taken, so that the early frames are
  // counted as well.
  ShowWindow(QSize(920, 580), [&] {
    list_thumb = ItemIn(Item("NewsList"), "ScrollThumb");
    ASSERT_NE(list_thumb, nullptr);
    // This signal is emitted on the GUI thread once a frame's animations have advanced, so the
    // opacity read is the one about to be drawn and the plain variable needs no lock.
    QObject::connect(window_.get(), &QQuickWindow::afterAnimating, list_thumb, [&] {
      list_thumb_opacity = std::max(list_thumb_opacity, list_thumb->opacity());
    });
  });
  ASSERT_EQ(vm_.News().size(), 4);
  QImage shot = Screenshot("news");
  EXPECT_FALSE(Item("NewsList")->property("overflows").toBool());
  EXPECT_EQ(list_thumb_opacity, 0) << "the bar showed beside news that fits";
  // The whole strip has to be plain background, which proves from the pixels what the opacity
  // claims.
  EXPECT_EQ(ShareOf(shot, RectOf(list_thumb->parentItem()), Theme::Bg()), 1)
      << "the bar's strip beside the list";
  EXPECT_TRUE(Shown(Item("NewsTabs")));
  EXPECT_FALSE(Shown(Item("NoNewsText")));
  // The cards' bars in their categories' colours, top to bottom.
  const std::vector<QQuickItem*> cards = Items("NewsCardTitle");
  ASSERT_EQ(cards.size(), 4u);
  const QColor colours[] = {Theme::CategoryUpdate(), Theme::CategoryNotice(),
                            Theme::CategoryEvent(), Theme::CategoryNews()};
  // The coloured bar is found relative to the title: for a title starting at x = 40 the sample
  // covers x = 25 to 27, over the title's full height. Cards and colours pair up by index, so the
  // order counts too.
  for (int i = 0; i < 4; ++i) {
    const QRect title = RectOf(cards[i]);
    EXPECT_GT(ShareOf(shot, QRect(title.left() - 15, title.top(), 3, title.height()), colours[i]),
              0.9)
        << "card " << i;
  }

  // Opens the article through the view model's command, with the news entry itself as the
  // argument. The first entry is the one with the picture.
  QMetaObject::invokeMethod(vm_.OpenNewsCommand(), "execute",
                            Q_ARG(QVariant, QVariant::fromValue(vm_.News().front())));
  // The picture arrives after the article opens, so a screenshot taken at once could lack it.
  ASSERT_TRUE(SpinUntil([&] { return vm_.HasReaderImage(); }));
  Settle();
  shot = Screenshot("news_reader");
  EXPECT_FALSE(Shown(Item("NewsList")));
  EXPECT_TRUE(Shown(Item("NewsReader")));
  EXPECT_TRUE(Shown(Item("NewsTabs"))) << "the tabs stay";
  EXPECT_EQ(Item("ReaderTitle")->property("text").toString(), QStringLiteral("Patch notes"));
  QQuickItem* picture = Item("ReaderPicture");
  ASSERT_TRUE(Shown(picture));
  EXPECT_LE(picture->height(), 150);
  EXPECT_GT(ShareOf(shot, RectOf(picture), FixturePictures::Colour(), 8), 0.8);
  EXPECT_GT(ShareIn(shot, "ReaderCategory", Theme::CategoryUpdate()), 0.02);
  ExpectTextsWhole("news reader");
  // The list and the reader both contain an element named ScrollThumb, so the search is limited to
  // the reader.
  QQuickItem* reader_thumb = ItemIn(Item("NewsReader"), "ScrollThumb");
  ASSERT_NE(reader_thumb, nullptr);
  EXPECT_EQ(reader_thumb->opacity(), 0) << "the article fits";

  // In the smallest window the article is taller than the reader: its bar shows, and goes
  // at once when the window grows again.
  window_->resize(QSize(760, 500));
  shot = Screenshot("news_reader_small");
  EXPECT_TRUE(Item("NewsReader")->property("overflows").toBool());
  EXPECT_GT(reader_thumb->opacity(), 0.5);
  EXPECT_LT(ShareOf(shot, RectOf(reader_thumb), Theme::Bg()), 0.2) << "the bar, drawn";
  window_->resize(QSize(920, 580));
  Settle();
  EXPECT_FALSE(Item("NewsReader")->property("overflows").toBool());
  EXPECT_EQ(reader_thumb->opacity(), 0);

  QMetaObject::invokeMethod(Item("NewsBackButton"), "clicked");
  Settle();
  EXPECT_TRUE(Shown(Item("NewsList")));
  EXPECT_FALSE(Shown(Item("NewsReader")));
}

// A running maintenance outranks the online flag: the notice shows and the status dot turns plain
// although the status says online.
TEST_F(MainWindowViewTest, MaintenanceNoticeShowsAboveTheNews) {
  const QDateTime now = QDateTime::currentDateTimeUtc();
  // The period began 10 minutes ago and ends in an hour, so the present lies well inside it
  // however slowly the test runs.
  SetStatus(R"({"online": true, "maintenance": {"start_utc": ")" + Iso(now.addSecs(-600)) +
            R"(", "end_utc": ")" + Iso(now.addSecs(3600)) +
            R"(", "message": "New servers are being installed"}})");
  InstallLatest();
  StartViewModel();
  ShowWindow();
  const QImage shot = Screenshot("maintenance");
  QQuickItem* bar = Item("MaintenanceBar");
  ASSERT_TRUE(Shown(bar));
  EXPECT_EQ(Item("MaintenanceText")->property("text").toString(), vm_.MaintenanceTextValue());
  const QRect edge = RectOf(bar);
  // The edge runs along the text; the bar's last 14 pixels are its space below.
  EXPECT_GT(ShareOf(shot, QRect(edge.left(), edge.top(), 3, edge.height() - 14), Theme::Accent()),
            0.9);
  // Checks that the edge stops before the space below the text. For a bar 60 high at y = 0, the
  // accent sample covers rows 0 to 45 and this one rows 47 to 58, so the row where the edge ends
  // is left out.
  EXPECT_EQ(ShareOf(shot, QRect(edge.left(), edge.bottom() - 12, 3, 12), Theme::Accent()), 0);
  EXPECT_GT(ShareIn(shot, "StatusDot", Theme::Muted()), 0.3) << "the plain dot in maintenance";
  EXPECT_EQ(ShareIn(shot, "StatusDot", Theme::Accent()), 0);
  ExpectTextsWhole("maintenance");
}

// The settings panel's longest messages show whole, in the muted colour of the texts beside
// them, at the default size and in the smallest window: a self-update the player asked for that
// met a full disk, and the graphics files that did not fit (set on its text here: the add-on's
// flow behind it needs a mirror of its files, which the core's tests drive).
TEST_F(MainWindowViewTest, TheSettingsPanelShowsItsFullDiskMessagesWhole) {
  // One message at one window size. The item decides how the message comes about: a real update
  // check for SettingsMessage, a text set on the element for DxvkMessage.
  struct Case {
    const char* name;
    const char* item;
    const char* text_key;
    QSize size;
  };
  const Case cases[] = {
      {"settings_update_disk", "SettingsMessage", "ErrorLauncherUpdateDiskSpace", QSize(920, 580)},
      {"settings_update_disk_small", "SettingsMessage", "ErrorLauncherUpdateDiskSpace",
       QSize(760, 500)},
      {"settings_gfx_disk", "DxvkMessage", "GfxDiskSpace", QSize(920, 580)},
      {"settings_gfx_disk_small", "DxvkMessage", "GfxDiskSpace", QSize(760, 500)},
  };
  InstallLatest();
  StartViewModel();
  // Published after the start, so the new launcher version is there for the check that the loop
  // asks for. Writes of the launcher's files then fail with a full disk, which is what leads to
  // the expected message.
  feed_.Publish("1.1.0", "build 2");
  launcher_files_.Fail(testing::FileCall::Write, ENOSPC);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ShowWindow(c.size);
    // Opened as the player does, which drops the message of an earlier case.
    QMetaObject::invokeMethod(vm_.OpenSettingsCommand(), "execute", Q_ARG(QVariant, QVariant()));
    Settle();
    // Proves that no message is left from an earlier pass; otherwise the wait below could end on
    // the old one.
    ASSERT_FALSE(vm_.SettingsMessage().has_value());
    const QString text = launcher::Strings::Get(QString::fromLatin1(c.text_key));
    QQuickItem* message = Item(c.item);
    ASSERT_NE(message, nullptr);
    // Wrapped in a string_view so that the characters are compared and not the pointers.
    if (std::string_view(c.item) == "SettingsMessage") {
      QMetaObject::invokeMethod(vm_.CheckLauncherUpdateCommand(), "execute",
                                Q_ARG(QVariant, QVariant()));
      // Waits for the state to return to Ready as well as for the message, so the screenshot shows
      // the panel after the update attempt has ended.
      ASSERT_TRUE(SpinUntil([&] {
        return vm_.SettingsMessage().has_value() && vm_.State() == launcher::LauncherState::Ready;
      }));
    } else {
      // Written to this window's element only; the window is dropped at the end of the pass, so
      // the forced text does not reach the next case.
      message->setProperty("text", text);
      message->setVisible(true);
    }
    // Scrolled so that the message is in view.
    auto* view = Item("SettingsScroll")->property("contentItem").value<QQuickItem*>();
    ASSERT_NE(view, nullptr);
    Settle();
    // Measured against the scrolled content and not the viewport, so the position does not depend
    // on how far the panel is scrolled now.
    const QRectF in_view =
        message->mapRectToItem(view->property("contentItem").value<QQuickItem*>(),
                               QRectF(0, 0, message->width(), message->height()));
    // Brings the message's bottom to 8 pixels above the lower edge of the view. A bottom at 700 in
    // a view 400 high scrolls to 308; a bottom at 200 would give -192, which is held at 0 because
    // the message is in view already.
    view->setProperty("contentY", std::max(0.0, in_view.bottom() + 8 - view->height()));
    const QImage shot = Screenshot(c.name);
    EXPECT_EQ(message->property("text").toString(), text);
    ASSERT_TRUE(Shown(message));
    const QRect panel = RectOf(Item("SettingsPanel"));
    const QRect scroll = RectOf(Item("SettingsScroll"));
    const QRect box = RectOf(message);
    EXPECT_TRUE(scroll.contains(box)) << "in view, whole";
    EXPECT_LE(box.right(), panel.right() - 28) << "inside the panel's margin";
    EXPECT_GT(ShareOf(shot, box, Theme::Muted(), 24), 0.02) << "drawn in the muted colour";
    // The muted colour alone could come from part of the text; no Ink in the box means that none
    // of it is drawn in the normal text colour.
    EXPECT_EQ(ShareOf(shot, box, Theme::Ink()), 0);
    ExpectTextsWhole(c.name);
    window_.reset();
  }
}

// The graphics mode list, opened: every choice reads against its own background, the one
// under the pointer or the keyboard (drawn on the lighter surface) too.
TEST_F(MainWindowViewTest, TheModeListsChoicesStayReadable) {
  InstallLatest();
  StartViewModel();
  vm_.SetSettingsOpen(true);
  ShowWindow();
  QQuickItem* list = Item("GfxModeList");
  ASSERT_TRUE(Shown(list));
  ASSERT_TRUE(list->isEnabled());
  // A real click, since the popup has to open the way it does for the player and then take the key
  // press that follows.
  Click(list);
  ASSERT_TRUE(list->property("popup").value<QObject*>()->property("visible").toBool());
  QTest::keyClick(window_.get(), Qt::Key_Down);  // the next choice, not the chosen one
  // The list opens on its first choice, so one step down highlights index 1 and the loop below
  // meets both looks, highlighted and plain.
  ASSERT_EQ(list->property("highlightedIndex").toInt(), 1);
  const QImage shot = Screenshot("settings_mode_list");
  int choices = 0;
  for (QQuickItem* item : AllItems()) {
    // Matched by class name, because the class is declared in Qt's private headers. Hidden
    // delegates have no pixels to judge and are passed over.
    if (!item->inherits("QQuickItemDelegate") || !Shown(item)) continue;
    ++choices;
    const bool highlighted = item->property("highlighted").toBool();
    SCOPED_TRACE(item->property("text").toString().toStdString() +
                 (highlighted ? " (highlighted)" : ""));
    const auto* text = item->property("contentItem").value<QQuickItem*>();
    const auto* background = item->property("background").value<QQuickItem*>();
    ASSERT_NE(text, nullptr);
    const QColor ink = text->property("color").value<QColor>();
    // The colour behind the text: the choice's own background where it shows, else the list's.
    const QColor behind = background && background->isVisible()
                              ? background->property("color").value<QColor>()
                              : MainColour(shot.copy(RectOf(item)));
    // 4.5 is the least contrast that accessibility guidelines ask for in text of normal size.
    EXPECT_GT(ContrastRatio(ink, behind), 4.5)
        << ink.name().toStdString() << " on " << behind.name().toStdString();
    EXPECT_GT(ShareOf(shot, RectOf(text), ink, 24), 0.02) << "drawn";
  }
  // Without this count the test would pass when the loop found no choice at all.
  EXPECT_EQ(choices, 4);
}

// Loads the smallest allowed window with long texts in the places that compete for room: the
// support note beside the primary button and a news card in its narrow column.
TEST_F(MainWindowViewTest, TheSmallestWindowStillShowsEveryTextWhole) {
  const QDateTime now = QDateTime::currentDateTimeUtc();
  SetStatus(
      R"({"online": false, "links": {"support": "https://community.wn6.example/support",
      "support_note": "Our support team answers on weekdays, usually within a day or two."},
      "news": [{"id": 1, "title": "A title long enough to wrap over more than one line in the narrow window", "date": ")" +
      Iso(now.addDays(-1)) +
      R"(", "summary": "A summary that goes on and on, longer than two lines of the news column at this width, so that it has to end in an ellipsis somewhere."}]})");
  StartViewModel();
  ShowWindow(QSize(760, 500));
  // The size asked for equals the minimum, so the window must come out exactly at it; a larger
  // minimum in the layout would show here.
  EXPECT_EQ(window_->minimumSize(), QSize(760, 500));
  EXPECT_EQ(window_->size(), QSize(760, 500));
  const QImage shot = Screenshot("smallest");
  EXPECT_EQ(MainColour(shot), Theme::Bg());
  EXPECT_GT(ShareIn(shot, "StatusDot", Theme::Down()), 0.3) << "offline";
  EXPECT_TRUE(Shown(Item("SupportButton")));
  EXPECT_TRUE(Shown(Item("SupportNote")));
  EXPECT_GT(ShareIn(shot, "PrimaryButton", Theme::Accent()), 0.5);
  const QRect primary = RectOf(Item("PrimaryButton"));
  EXPECT_TRUE(QRect(0, 0, 760, 500).contains(primary));
  EXPECT_LT(RectOf(Item("SupportNote")).right(), primary.left()) << "the note ends before it";
  // The note and the summary are too long by design, so they have to end in an ellipsis and not
  // run on or get cut off.
  EXPECT_TRUE(Item("SupportNote")->property("truncated").toBool());
  EXPECT_TRUE(Item("NewsCardSummary")->property("truncated").toBool()) << "two lines and '…'";
  ExpectTextsWhole("760x500");
}

}  // namespace
}  // namespace wn6::app::ui::test
