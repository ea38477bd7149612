#include <QAccessible>
#include <QDateTime>
#include <QStringList>
#include <QTest>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "app/ui/main_window_view.h"
#include "app/ui/theme.h"
#include "app/ui/window/main_window.h"
#include "app/ui/window/question_dialog.h"
#include "app/ui/window/ui_detach.h"
#include "app/ui/window_test_support.h"
#include "launcher/core/async/blocking_call_pool.h"

namespace wn6::app::ui::test {
namespace {

// Collects the warnings Qt logs (the QML engine's script errors among them) while it lives,
// and still passes them on to the handler before it.
class WarningCollector {
 public:
  WarningCollector() : previous_(qInstallMessageHandler(&Collect)) { current_ = this; }
  ~WarningCollector() {
    qInstallMessageHandler(previous_);
    current_ = nullptr;
  }
  WarningCollector(const WarningCollector&) = delete;
  WarningCollector& operator=(const WarningCollector&) = delete;

  const QStringList& Warnings() const { return warnings_; }

 private:
  static void Collect(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtWarningMsg || type == QtCriticalMsg) current_->warnings_.append(text);
    current_->previous_(type, context, text);
  }

  // The one collector Qt's plain-function handler can reach.
  static inline WarningCollector* current_ = nullptr;
  QtMessageHandler previous_;
  QStringList warnings_;
};

class MainWindowBindingsTest : public WindowFixture {
 public:
  static std::string Recent(int days_ago) {
    return QDateTime::currentDateTimeUtc().addDays(-days_ago).toString(Qt::ISODate).toStdString();
  }

  void Click(QQuickItem* item, QPointF at = {}) {
    ASSERT_NE(item, nullptr);
    if (at.isNull()) at = QPointF(item->width() / 2, item->height() / 2);
    QTest::mouseClick(window_.get(), Qt::LeftButton, {}, item->mapToScene(at).toPoint());
    Settle();
  }

  void Key(Qt::Key key) {
    QTest::keyClick(window_.get(), key);
    Settle();
  }

  // The window as the window manager hands it the keyboard (Tab moves nothing before).
  void Activate() {
    window_->requestActivate();
    EXPECT_TRUE(QTest::qWaitForWindowActive(window_.get(), 5000));
    Settle();
  }

  std::string FocusedName() const {
    const QQuickItem* focused = window_->activeFocusItem();
    return focused ? focused->objectName().toStdString() : std::string("nothing");
  }

  static bool Holds(const QQuickItem* layer, const QQuickItem* item) {
    for (; item; item = item->parentItem()) {
      if (item == layer) return true;
    }
    return false;
  }
};

// Which optional parts show follows the view model's values only.
TEST_F(MainWindowBindingsTest, OptionalPartsShowOnlyWithTheirValues) {
  struct Case {
    std::string name;
    std::string status;
    bool installed;
    std::map<std::string, bool> shown;
  };
  const std::string news = R"("news": [{"id": 3, "category": "update", "title": "T", "date": ")" +
                           Recent(1) + R"(", "summary": "S"}])";
  const std::vector<Case> cases = {
      {"bare status, first run",
       R"({"online": true})",
       false,
       {{"NoNewsText", true},
        {"NewsTabs", false},
        {"NewsNoneInTabText", false},
        {"MaintenanceBar", false},
        {"GfxHintBar", false},
        {"SupportButton", false},
        {"SupportNote", false},
        {"WebsiteButton", true},
        {"NewerLauncherRow", false},
        {"CrashHintRow", false},
        {"CommunityRow", false},
        {"ErrorCode", false},
        {"ProgressBar", false},
        {"ProgressDetail", true},
        {"GameChangeButton", true},
        {"NewsList", true},
        {"NewsReader", false},
        {"SettingsOverlay", false},
        {"NewsPopup", false}}},
      {"links, a newer launcher and news, installed",
       R"({"online": true, "launcher": {"version": "9.1.0"},
           "links": {"support": "https://community.wn6.example/help",
                     "support_note": "Weekdays only"}, )" +
           news + "}",
       true,
       {{"NoNewsText", false},
        {"NewsTabs", true},
        {"SupportButton", true},
        {"SupportNote", true},
        {"WebsiteButton", true},
        {"NewerLauncherRow", true},
        {"ProgressDetail", false},
        {"GameChangeButton", false}}},
      // An address outside the link gate is no support link; a blank note is no note.
      {"a support link outside the gate",
       R"({"online": true, "links": {"support": "https://elsewhere.example/help",
           "support_note": "   "}})",
       true,
       {{"SupportButton", false}, {"SupportNote", false}, {"NewerLauncherRow", false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.installed) InstallLatest();
    SetStatus(c.status);
    StartViewModel();
    ShowWindow();
    for (const auto& [name, shown] : c.shown) {
      EXPECT_EQ(Shown(Item(name.c_str())), shown) << name;
    }
    window_.reset();
  }
}

TEST_F(MainWindowBindingsTest, ATabWithoutItemsSaysSo) {
  SetStatus(R"({"online": true, "news": [{"id": 3, "category": "update", "title": "T", "date": ")" +
            Recent(1) + R"(", "summary": "S"}]})");
  StartViewModel();
  ShowWindow();
  Click(Item("NewsTab_notice"));
  EXPECT_EQ(vm_.NewsTabKey(), QStringLiteral("notice"));
  EXPECT_TRUE(Shown(Item("NewsNoneInTabText")));
  EXPECT_TRUE(Shown(Item("NewsTabs")));
  EXPECT_TRUE(Items("NewsCardTitle").empty());
  const QImage shot = Screenshot("news_empty_tab");
  EXPECT_GT(ShareOf(shot, RectOf(Item("NewsTab_notice")), Theme::SurfaceHi()), 0.5)
      << "the chosen tab";
}

// News that comes while the window shows, first or in place of older news, fills the cards
// without a script error from a card whose item went first.
TEST_F(MainWindowBindingsTest,
       NewsArrivingWhileTheWindowShowsRaisesNoScriptErrorAndKeepsTheReader) {
  const auto news = [](const char* first, const char* second) {
    return R"({"online": true, "news": [{"id": 31, "title": ")" + std::string(first) +
           R"(", "date": ")" + Recent(1) + R"(", "summary": "S", "body": "B"},
           {"id": 32, "category": "event", "title": ")" +
           std::string(second) + R"(", "date": ")" + Recent(2) + R"(", "summary": "E"}]})";
  };
  StartViewModel();
  ShowWindow();
  for (const auto& [status, titles] : std::vector<std::pair<std::string, QStringList>>{
           {news("One", "Two"), {"One", "Two"}}, {news("Three", "Four"), {"Three", "Four"}}}) {
    SCOPED_TRACE(titles.join(' ').toStdString());
    WarningCollector collector;
    SetStatus(status);
    RefreshStatus();
    Settle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    Settle();
    QStringList shown;
    for (QQuickItem* title : Items("NewsCardTitle"))
      shown.append(title->property("text").toString());
    EXPECT_EQ(shown, titles);
    EXPECT_TRUE(collector.Warnings().isEmpty()) << collector.Warnings().join('\n').toStdString();
  }

  // The same news again with a post open: the reader keeps showing it from the new object.
  vm_.OpenReader(vm_.AllNews().at(0));
  Settle();
  WarningCollector collector;
  RefreshStatus();
  Settle();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  Settle();
  ASSERT_TRUE(vm_.ReaderOpen());
  EXPECT_EQ(Item("ReaderTitle")->property("text").toString(), QStringLiteral("Three"));
  EXPECT_TRUE(collector.Warnings().isEmpty()) << collector.Warnings().join('\n').toStdString();
}

// Server texts are plain text: a title that looks like HTML shows as written and nothing it
// names is fetched.
TEST_F(MainWindowBindingsTest, AServerTitleThatLooksLikeHtmlShowsLiterally) {
  const std::string picture = server_.Url("/tracker.png").ToString();
  const std::string title = "<b>x</b><img src=\\\"" + picture + "\\\">";
  SetStatus(R"({"online": true, "news": [{"id": 5, "title": ")" + title + R"(", "date": ")" +
            Recent(1) + R"(", "summary": "<i>plain</i>"}]})");
  StartViewModel();
  ShowWindow();
  QQuickItem* card = Item("NewsCardTitle");
  ASSERT_NE(card, nullptr);
  const QString literal = QString::fromStdString("<b>x</b><img src=\"" + picture + "\">");
  EXPECT_EQ(card->property("text").toString(), literal);
  Screenshot("html_title");
  QTest::qWait(200);
  for (const auto& request : server_.Requests()) {
    EXPECT_EQ(request.target, "/launcher/status.json") << "fetched " << request.target;
  }
  for (QQuickItem* text : ShownTexts()) {
    EXPECT_EQ(text->property("textFormat").toInt(), 0 /* Text.PlainText */)
        << text->property("text").toString().toStdString();
  }
}

// Tool tips show what comes from outside as it is written too: a server's link, and the
// chosen folder, whose name may hold what looks like markup.
TEST_F(MainWindowBindingsTest, ToolTipsShowServerLinksAndTheFolderLiterally) {
  const QString support = QStringLiteral("https://chat.wn6.example/help<b>x</b>");
  SetStatus(R"({"online": true, "links": {"support": ")" + support.toStdString() + R"("}})");
  StartViewModel();
  ASSERT_EQ(vm_.SupportUrlValue(), support) << "the link gate lets the address through";
  ShowWindow();
  struct Case {
    const char* hovered;
    QString tip;
  };
  for (const Case& c :
       {Case{"SupportButton", support}, Case{"InstallRootText", vm_.InstallRoot()}}) {
    SCOPED_TRACE(c.hovered);
    QQuickItem* item = Item(c.hovered);
    ASSERT_NE(item, nullptr);
    QTest::mouseMove(window_.get(), item->mapToScene(QPointF(4, item->height() / 2)).toPoint());
    QQuickItem* shown = nullptr;
    EXPECT_TRUE(SpinUntil([&] {
      for (QQuickItem* text : ShownTexts()) {
        if (text != item && text->property("text").toString() == c.tip) shown = text;
      }
      return shown != nullptr;
    })) << "the tool tip shows";
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->property("textFormat").toInt(), 0 /* Text.PlainText */);
    Screenshot(std::string("tool_tip_") + c.hovered);
    QTest::mouseMove(window_.get(), QPoint(window_->width() - 2, window_->height() - 2));
    Settle();
  }
}

TEST_F(MainWindowBindingsTest, TheSpeedBoxWritesWhenItLosesFocus) {
  StartViewModel();
  vm_.SetSettingsOpen(true);
  ShowWindow();
  QQuickItem* box = Item("SpeedLimitBox");
  ASSERT_TRUE(Shown(box));
  EXPECT_EQ(box->property("text").toString(), QStringLiteral("0"));
  struct Case {
    const char* typed;
    double limit;
    const char* shown;
  };
  for (const Case& c : {Case{"5", 5, "5"}, Case{"2,5", 2.5, "2.5"}, Case{"abc", 0, "0"}}) {
    SCOPED_TRACE(c.typed);
    box->forceActiveFocus();
    QMetaObject::invokeMethod(box, "selectAll");
    for (const char ch : std::string(c.typed)) QTest::keyClick(window_.get(), ch);
    Settle();
    EXPECT_EQ(box->property("text").toString(), QString::fromLatin1(c.typed));
    EXPECT_NE(vm_.SpeedLimitText(), QString::fromLatin1(c.typed)) << "not on a key stroke";
    Item("Root")->forceActiveFocus();
    Settle();
    EXPECT_DOUBLE_EQ(vm_.SpeedLimitMBps(), c.limit);
    EXPECT_EQ(box->property("text").toString(), QString::fromLatin1(c.shown));
  }
  vm_.SetSpeedLimitMBps(7.5);
  Settle();
  EXPECT_EQ(box->property("text").toString(), QStringLiteral("7.5")) << "also a limit set directly";
  const QImage shot = Screenshot("settings");
  EXPECT_GT(ShareOf(shot, RectOf(Item("CloseSettingsButton")), Theme::Muted()), 0.01)
      << "the cross, drawn";
  EXPECT_GT(ShareOf(shot, RectOf(Item("SettingsPanel")), Theme::Surface()), 0.5);
  // The settings are taller than this window: the scroll bar says so, and the version line
  // stays apart from the row the scroll cuts.
  EXPECT_TRUE(Item("SettingsScroll")->property("overflows").toBool());
  QQuickItem* thumb = ItemIn(Item("SettingsScroll"), "ScrollThumb");
  ASSERT_NE(thumb, nullptr);
  EXPECT_LT(ShareOf(shot, RectOf(thumb), Theme::Surface()), 0.2) << "the bar, drawn";
  const QRect scroll = RectOf(Item("SettingsScroll"));
  EXPECT_GT(RectOf(Item("LauncherVersionText")).top(), scroll.bottom());
}

TEST_F(MainWindowBindingsTest, TheSliderWritesEveryStep) {
  StartViewModel();
  vm_.SetSettingsOpen(true);
  ShowWindow();
  QQuickItem* slider = Item("ParallelDownloadsSlider");
  ASSERT_EQ(vm_.ParallelDownloads(), 6);
  slider->forceActiveFocus();
  Key(Qt::Key_Right);
  EXPECT_EQ(vm_.ParallelDownloads(), 7);
  EXPECT_EQ(Item("ParallelDownloadsText")->property("text").toString(), QStringLiteral("7"));
  for (int i = 0; i < 12; ++i) Key(Qt::Key_Right);
  EXPECT_EQ(vm_.ParallelDownloads(), 16) << "at most 16";
  vm_.SetParallelDownloadsSlider(3);
  Settle();
  EXPECT_DOUBLE_EQ(slider->property("value").toDouble(), 3) << "and follows the view model";
  vm_.SetParallelDownloads(9);
  Settle();
  EXPECT_DOUBLE_EQ(slider->property("value").toDouble(), 9) << "also a count set directly";
}

TEST_F(MainWindowBindingsTest, EnterRunsThePrimaryCommandUnlessAButtonHasFocus) {
  StartViewModel();
  ShowWindow();
  ASSERT_EQ(vm_.State(), launcher::LauncherState::FirstRun);

  Item("SettingsButton")->forceActiveFocus();
  Key(Qt::Key_Return);
  EXPECT_TRUE(vm_.SettingsOpen()) << "the focused button took Enter";
  EXPECT_EQ(vm_.State(), launcher::LauncherState::FirstRun);
  vm_.SetSettingsOpen(false);

  Item("Root")->forceActiveFocus();
  Key(Qt::Key_Enter);
  EXPECT_EQ(vm_.State(), launcher::LauncherState::Working);
  Key(Qt::Key_Return);  // the primary button now cancels
  ASSERT_TRUE(SpinUntil([&] { return !vm_.IsWorking(); }));
}

// Tab and Backtab go round the controls of the layer on top and never reach a control under
// a scrim, whose command Enter would then run; each control they reach is in sight.
TEST_F(MainWindowBindingsTest, TheKeyboardGoesRoundTheLayerOnTop) {
  const std::string plain =
      R"({"id": 41, "title": "Plain", "date": ")" + Recent(1) + R"(", "summary": "S"})";
  struct Case {
    std::string name;
    bool settings;
    bool popup;
    const char* layer;  // where the keyboard stays
    std::vector<std::string> reached;
  };
  const std::vector<Case> cases = {
      {"main layout", false, false, "MainLayout", {"SettingsButton", "PrimaryButton"}},
      {"settings panel",
       true,
       false,
       "SettingsOverlay",
       {"CloseSettingsButton", "ParallelDownloadsSlider", "SpeedLimitBox", "SettingsRepairButton"}},
      {"popup", false, true, "NewsPopup", {"NewsGotItButton"}},
      {"popup over the settings panel", true, true, "NewsPopup", {"NewsGotItButton"}},
  };
  int id = 50;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A popup once answered does not come again: each case has a post of its own.
    const std::string important = R"({"id": )" + std::to_string(++id) +
                                  R"(, "important": true, "title": "Read me", "date": ")" +
                                  Recent(2) + R"(", "summary": "S", "body": "B"})";
    SetStatus(R"({"online": true, "news": [)" + plain + (c.popup ? "," + important : "") + "]}");
    InstallLatest();
    StartViewModel();
    vm_.SetSettingsOpen(c.settings);
    ShowWindow(QSize(760, 500));
    Activate();
    ASSERT_EQ(vm_.PopupOpen(), c.popup);
    QQuickItem* layer = Item(c.layer);
    ASSERT_NE(layer, nullptr);
    if (std::string_view(c.layer) != "MainLayout") {
      // Focus given outside the layer by other means than a key comes back without a frame.
      Item("Root")->forceActiveFocus();
      Settle();
      EXPECT_TRUE(Holds(layer, window_->activeFocusItem())) << FocusedName();
      for (QQuickItem* frame : Items("FocusFrame")) EXPECT_FALSE(Shown(frame)) << "not by Tab";
    }
    const QRect window_rect(QPoint(0, 0), window_->size());
    for (const Qt::Key key : {Qt::Key_Tab, Qt::Key_Backtab}) {
      std::set<std::string> reached;
      for (int i = 0; i < 12; ++i) {
        Key(key);
        QQuickItem* focused = window_->activeFocusItem();
        ASSERT_NE(focused, nullptr);
        const std::string name = focused->objectName().toStdString();
        EXPECT_TRUE(Holds(layer, focused)) << name << " lies outside " << c.layer;
        EXPECT_TRUE(Shown(focused)) << name;
        EXPECT_TRUE(window_rect.contains(RectOf(focused))) << name << " is out of sight";
        reached.insert(name);
      }
      for (const std::string& name : c.reached) EXPECT_TRUE(reached.count(name)) << name;
    }
    if (c.popup) {
      const launcher::LauncherState state = vm_.State();
      Key(Qt::Key_Return);
      EXPECT_FALSE(vm_.PopupOpen()) << "Enter answers the popup";
      EXPECT_EQ(vm_.State(), state) << "and runs nothing under it";
      EXPECT_EQ(vm_.SettingsOpen(), c.settings);
      QQuickItem* focused = window_->activeFocusItem();
      EXPECT_TRUE(Holds(Item(c.settings ? "SettingsOverlay" : "Root"), focused))
          << "the keyboard goes back under the popup, not to "
          << (focused ? focused->metaObject()->className() : "nothing");
    }
    window_.reset();
  }
}

// The control that has the keyboard from Tab shows a frame around it; a click shows none.
TEST_F(MainWindowBindingsTest, KeyboardFocusShowsItsFrame) {
  InstallLatest();
  StartViewModel();
  ShowWindow();
  Activate();
  QQuickItem* primary = Item("PrimaryButton");
  for (int i = 0; i < 8 && window_->activeFocusItem() != primary; ++i) Key(Qt::Key_Tab);
  ASSERT_EQ(window_->activeFocusItem(), primary);
  const QImage shot = Screenshot("keyboard_focus");
  EXPECT_TRUE(Shown(ItemIn(primary, "FocusFrame")));
  const QRect button = RectOf(primary);
  // The frame's left side, between the button and 3 px outside it.
  EXPECT_GT(ShareOf(shot, QRect(button.left() - 3, button.top() + 10, 2, button.height() - 20),
                    Theme::Ink(), 8),
            0.9);
  QQuickItem* settings = Item("SettingsButton");
  Click(settings);
  Click(Item("CloseSettingsButton"));
  ASSERT_FALSE(vm_.SettingsOpen());
  EXPECT_FALSE(Shown(ItemIn(primary, "FocusFrame")));
  for (QQuickItem* frame : Items("FocusFrame")) EXPECT_FALSE(Shown(frame)) << "after clicks";
}

// The reader takes the news list's place: the keyboard that opened a post by its card goes to
// the reader's back button, and from there back to the card; after a click, Enter runs the
// primary command again instead of the hidden card's.
TEST_F(MainWindowBindingsTest, TheKeyboardFollowsTheNewsColumn) {
  SetStatus(R"({"online": true, "news": [{"id": 61, "title": "One", "date": ")" + Recent(1) +
            R"(", "summary": "S", "body": "B"}]})");
  StartViewModel();
  ShowWindow();
  Activate();
  for (int i = 0; i < 10 && FocusedName() != "NewsCard"; ++i) Key(Qt::Key_Tab);
  ASSERT_EQ(FocusedName(), "NewsCard");
  Key(Qt::Key_Return);
  ASSERT_TRUE(vm_.ReaderOpen());
  EXPECT_EQ(FocusedName(), "NewsBackButton");
  EXPECT_TRUE(Shown(ItemIn(Item("NewsBackButton"), "FocusFrame")));
  Key(Qt::Key_Return);
  ASSERT_FALSE(vm_.ReaderOpen());
  EXPECT_EQ(FocusedName(), "NewsCard");
  EXPECT_TRUE(Shown(window_->activeFocusItem()));

  Item("Root")->forceActiveFocus();  // a player on the mouse from here on
  Click(Item("NewsCard"));
  ASSERT_TRUE(vm_.ReaderOpen());
  EXPECT_EQ(FocusedName(), "Root");
  Key(Qt::Key_Return);
  EXPECT_EQ(vm_.State(), launcher::LauncherState::Working) << "Enter ran the primary command";
  Key(Qt::Key_Return);  // which now cancels
  ASSERT_TRUE(SpinUntil([&] { return !vm_.IsWorking(); }));
}

// The scrolling keys move the view the keyboard is in: the popup's body from its button, the
// reader's article from its back button. They run no command.
TEST_F(MainWindowBindingsTest, ScrollingKeysMoveTheViewTheKeyboardIsIn) {
  std::string long_body;
  for (int i = 1; i <= 40; ++i) long_body += "Line " + std::to_string(i) + " of the post.\\n";
  const auto post = [&](int id, bool important) {
    return R"({"id": )" + std::to_string(id) + R"(, "important": )" +
           (important ? "true" : "false") + R"(, "title": "Long", "date": ")" + Recent(1) +
           R"(", "summary": "S", "body": ")" + long_body + R"("})";
  };
  SetStatus(R"({"online": true, "news": [)" + post(71, true) + "," + post(72, false) + "]}");
  StartViewModel();
  ShowWindow(QSize(760, 500));
  Activate();
  const auto scrolled = [&](const char* view) {
    QQuickItem* flick = Item(view)->property("contentItem").value<QQuickItem*>();
    return flick ? flick->property("contentY").toReal() : -1;
  };
  const launcher::LauncherState state = vm_.State();
  for (const char* view : {"PopupScroll", "NewsReader"}) {
    SCOPED_TRACE(view);
    if (std::string(view) == "NewsReader") {
      for (int i = 0; i < 12 && FocusedName() != "NewsCard"; ++i) Key(Qt::Key_Tab);
      Key(Qt::Key_Return);
      ASSERT_TRUE(vm_.ReaderOpen());
    }
    ASSERT_TRUE(Item(view)->property("overflows").toBool());
    EXPECT_EQ(scrolled(view), 0);
    Key(Qt::Key_Down);
    EXPECT_GT(scrolled(view), 0);
    Key(Qt::Key_End);
    const double end = scrolled(view);
    Key(Qt::Key_PageUp);
    EXPECT_LT(scrolled(view), end);
    Key(Qt::Key_PageDown);
    EXPECT_EQ(scrolled(view), end) << "not past the end";
    Key(Qt::Key_Home);
    EXPECT_EQ(scrolled(view), 0);
    QTest::keyClick(window_.get(), Qt::Key_PageDown, Qt::KeypadModifier);  // the number pad's
    Settle();
    EXPECT_GT(scrolled(view), 0);
    Key(Qt::Key_Home);
    EXPECT_EQ(vm_.State(), state);
    if (std::string(view) == "PopupScroll") {
      EXPECT_TRUE(vm_.PopupOpen());
      Key(Qt::Key_Return);
      ASSERT_FALSE(vm_.PopupOpen());
    }
  }
}

// The closing question over a layer that keeps the keyboard has the keyboard while it shows:
// Tab goes round its answers, Escape answers No, and the layer has the keyboard again after.
TEST_F(MainWindowBindingsTest, TheClosingQuestionHasTheKeyboardOverALayer) {
  InstallLatest();
  StartViewModel();
  vm_.SetSettingsOpen(true);
  ShowWindow();
  Activate();
  QQuickItem* overlay = Item("SettingsOverlay");
  ASSERT_TRUE(Holds(overlay, window_->activeFocusItem()));
  auto answer = std::make_shared<std::optional<bool>>();
  DetachUi(
      [](QQuickWindow* window, std::shared_ptr<std::optional<bool>> answer) -> QCoro::Task<void> {
        *answer = co_await QuestionDialog::AskAsync(window, QStringLiteral("Close?"),
                                                    QStringLiteral("The game still runs."));
      }(window_.get(), answer));
  Settle();
  for (int i = 0; i < 3; ++i) {
    QQuickItem* focused = window_->activeFocusItem();
    ASSERT_NE(focused, nullptr);
    EXPECT_FALSE(Holds(overlay, focused)) << "Tab " << i << " reached the panel";
    Key(Qt::Key_Tab);
  }
  Key(Qt::Key_Escape);
  ASSERT_TRUE(SpinUntil([&] { return answer->has_value(); }));
  EXPECT_FALSE(**answer);
  EXPECT_TRUE(vm_.SettingsOpen()) << "Escape answered the question only";
  Settle();
  EXPECT_TRUE(Holds(overlay, window_->activeFocusItem()));
}

TEST_F(MainWindowBindingsTest, TheSettingsScrimClosesThePanelThePopupScrimDoesNothing) {
  // A one-line body, then (once that is dismissed) one taller than the popup.
  std::string long_body;
  for (int i = 1; i <= 30; ++i) long_body += "Line " + std::to_string(i) + " of the notice.\\n";
  SetStatus(
      R"({"online": true, "news": [{"id": 8, "important": true, "title": "Read me", "date": ")" +
      Recent(1) + R"(", "summary": "S", "body": "Servers move on Monday."}, )" +
      R"({"id": 9, "important": true, "title": "Read this too", "date": ")" + Recent(2) +
      R"(", "summary": "S", "body": ")" + long_body + R"("}]})");
  InstallLatest();
  StartViewModel();
  ASSERT_TRUE(vm_.PopupOpen());
  vm_.SetSettingsOpen(true);
  ShowWindow();
  EXPECT_TRUE(Shown(Item("SettingsOverlay")));
  QImage shot = Screenshot("popup_over_settings");
  EXPECT_TRUE(Shown(Item("NewsPopup")));
  EXPECT_EQ(Item("PopupTitle")->property("text").toString(), QStringLiteral("Read me"));
  EXPECT_GT(ShareOf(shot, RectOf(Item("NewsGotItButton")), Theme::SurfaceHi()), 0.5);
  EXPECT_FALSE(Item("PopupScroll")->property("overflows").toBool())
      << "a body that fits shows no scroll bar";

  Click(Item("NewsPopup"), QPointF(20, 20));
  EXPECT_TRUE(vm_.PopupOpen()) << "a press beside the popup does nothing";
  EXPECT_TRUE(vm_.SettingsOpen()) << "the popup lies on top";
  Click(Item("NewsGotItButton"));
  ASSERT_TRUE(vm_.PopupOpen()) << "the next important post";
  EXPECT_EQ(Item("PopupTitle")->property("text").toString(), QStringLiteral("Read this too"));
  Screenshot("popup_long_body");
  EXPECT_TRUE(Item("PopupScroll")->property("overflows").toBool())
      << "a body taller than the popup shows its scroll bar";
  Click(Item("NewsGotItButton"));
  EXPECT_FALSE(vm_.PopupOpen());

  Click(Item("SettingsPanel"), QPointF(200, 300));
  EXPECT_TRUE(vm_.SettingsOpen()) << "a press on the panel keeps it";
  Click(Item("SettingsScrim"), QPointF(20, 20));
  EXPECT_FALSE(vm_.SettingsOpen());
  EXPECT_FALSE(Shown(Item("SettingsOverlay")));
}

TEST_F(MainWindowBindingsTest, EscapeClosesTheSettingsThenTheReaderButNotUnderThePopup) {
  const std::string news =
      R"({"id": 21, "title": "First", "date": ")" + Recent(1) + R"(", "summary": "S"})";
  const std::string important = R"({"id": 22, "important": true, "title": "Read me", "date": ")" +
                                Recent(2) + R"(", "summary": "S"})";
  struct Case {
    std::string name;
    bool settings;
    bool popup;
    // After the first Escape, after the second.
    bool settings_after[2];
    bool reader_after[2];
  };
  const std::vector<Case> cases = {
      {"settings and reader", true, false, {false, false}, {true, false}},
      {"reader only", false, false, {false, false}, {false, false}},
      {"reader under the popup", false, true, {false, false}, {true, true}},
      {"settings over reader and popup", true, true, {false, false}, {true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetStatus(R"({"online": true, "news": [)" + news + (c.popup ? "," + important : "") + "]}");
    StartViewModel();
    ShowWindow();
    if (vm_.PopupOpen() != c.popup) {
      ADD_FAILURE() << "popup " << vm_.PopupOpen();
      continue;
    }
    QMetaObject::invokeMethod(vm_.OpenNewsCommand(), "execute",
                              Q_ARG(QVariant, QVariant::fromValue(vm_.News().front())));
    vm_.SetSettingsOpen(c.settings);
    Item("Root")->forceActiveFocus();
    for (int i = 0; i < 2; ++i) {
      Key(Qt::Key_Escape);
      EXPECT_EQ(vm_.SettingsOpen(), c.settings_after[i]) << "Escape " << i + 1;
      EXPECT_EQ(vm_.ReaderOpen(), c.reader_after[i]) << "Escape " << i + 1;
    }
    window_.reset();
  }
}

// The window's controller also closes a layer on an Escape the layout left alone: the layout
// takes the Escapes it uses, so under the controller one press still closes one layer.
TEST_F(MainWindowBindingsTest, UnderTheControllerOneEscapeClosesOneLayer) {
  SetStatus(R"({"online": true, "news": [{"id": 21, "title": "First", "date": ")" + Recent(1) +
            R"(", "summary": "S"}]})");
  StartViewModel();
  ShowWindow();
  auto controller = std::make_unique<MainWindow>(vm_, *window_, true);
  Settle();
  QMetaObject::invokeMethod(vm_.OpenNewsCommand(), "execute",
                            Q_ARG(QVariant, QVariant::fromValue(vm_.News().front())));
  vm_.SetSettingsOpen(true);
  Item("Root")->forceActiveFocus();
  Key(Qt::Key_Escape);
  EXPECT_FALSE(vm_.SettingsOpen());
  EXPECT_TRUE(vm_.ReaderOpen()) << "one Escape, one layer";
  Key(Qt::Key_Escape);
  EXPECT_FALSE(vm_.ReaderOpen());
  // The controller's start flow ends before the view model goes with the fixture.
  controller.reset();
  auto ended = [](const auto& task) { return !task.IsValid() || task.IsDone(); };
  EXPECT_TRUE(QTest::qWaitFor([&] { return ended(vm_.CheckTask()) && ended(vm_.OperationTask()); },
                              20'000));
  // So do the graphics card's detection on a worker thread and the status loop, whose wait
  // ended with the controller: left suspended, they are leaks.
  for (int turn = 0; turn < 20; ++turn) {
    ASSERT_TRUE(launcher::async::BlockingCallPool::Shared().WaitIdle(std::chrono::seconds(20)));
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
}

// Every control the layout names for automation carries that name and its accessible name.
TEST_F(MainWindowBindingsTest, AutomationNamesAndAccessibleNames) {
  StartViewModel();
  vm_.SetSettingsOpen(true);
  ShowWindow();
  for (const char* name :
       {"SettingsButton", "CloseSettingsButton", "NewsBackButton", "NewsGotItButton"}) {
    EXPECT_NE(Item(name), nullptr) << name;
  }
  QAccessible::setActive(true);
  const auto accessible = [&](const char* name) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(Item(name));
    return face ? face->text(QAccessible::Name) : QString();
  };
  EXPECT_EQ(accessible("SettingsButton"), QStringLiteral("Settings"));
  EXPECT_EQ(accessible("CloseSettingsButton"), QStringLiteral("Close"));
  EXPECT_EQ(accessible("Logo"), QStringLiteral("hWN6"));
}

}  // namespace
}  // namespace wn6::app::ui::test
