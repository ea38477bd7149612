#pragma once

// Test support for the main window and the desktop platform: a desktop opener and a tray
// host that record what they were asked, and a fixture with the whole window mode in small:
// the view model over the simulated engine (short runs), a scripted status source and a
// manual clock, the real DesktopPlatform over the fakes, the tests' own QML window and the
// MainWindow controller over both. The log goes to a file of the test's own.

#include <QApplication>
#include <QMessageBox>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/ui/window/desktop_opener.h"
#include "app/ui/window/desktop_platform.h"
#include "app/ui/window/main_window.h"
#include "app/ui/window/question_dialog.h"
#include "app/ui/window/scripted_running_game_test_support.h"
#include "app/ui/window/tray.h"
#include "launcher/core/async/spin_until_test_support.h"
#include "launcher/core/launcher_view_model.h"
#include "launcher/core/launcher_view_model_test_support.h"
#include "launcher/core/log.h"
#include "launcher/core/selfupdate/self_updater.h"
#include "launcher/core/updater/fake_game_updater.h"
#include "testing/qt/manual_launcher_clock.h"
#include "testing/temp_dir.h"
#include "update/base/errors.h"

namespace wn6::app::ui::test {

using namespace std::chrono_literals;
using launcher::async::test::SpinUntil;

struct OpenerRecord {
  QList<QUrl> opened;
  bool fail = false;
};

class FakeOpener final : public IDesktopOpener {
 public:
  explicit FakeOpener(OpenerRecord& record) : record_(record) {}
  void Open(const QUrl& address) override {
    if (record_.fail) throw update::IOException("the desktop refused it");
    record_.opened << address;
  }

 private:
  OpenerRecord& record_;
};

struct TrayRecord {
  bool available = true;
  int created = 0;
  std::optional<TrayIconOptions> options;  // of the last icon made
  bool visible = false;                    // of the last icon made
  bool alive = false;
};

class FakeTrayIcon final : public ITrayIcon {
 public:
  explicit FakeTrayIcon(TrayRecord& record) : record_(record) { record_.alive = true; }
  ~FakeTrayIcon() override {
    record_.alive = false;
    record_.visible = false;
  }
  void SetVisible(bool visible) override { record_.visible = visible; }
  bool IsVisible() const override { return record_.visible; }

 private:
  TrayRecord& record_;
};

class FakeTrayHost final : public ITrayHost {
 public:
  explicit FakeTrayHost(TrayRecord& record) : record_(record) {}
  bool IsAvailable() const override { return record_.available; }
  std::unique_ptr<ITrayIcon> CreateIcon(TrayIconOptions options) override {
    ++record_.created;
    record_.options = std::move(options);
    return std::make_unique<FakeTrayIcon>(record_);
  }

 private:
  TrayRecord& record_;
};

inline launcher::updater::FakeGameUpdaterOptions ShortRuns() {
  launcher::updater::FakeGameUpdaterOptions options;
  // Checks take a tenth of a run: 100 ms. A run outlasts any test that cancels it.
  options.duration = std::chrono::seconds(1);
  options.steps = 4;
  return options;
}

class WindowFixture : public ::testing::Test {
 public:
  WindowFixture() {
    launcher::Log::Init(Folder(), QStringLiteral("window.log"));
    launcher::Log::SetRedactions({});
    QQmlComponent component(engine, QUrl(QStringLiteral("qrc:/wn6/test/test_window.qml")));
    window_ = qobject_cast<QQuickWindow*>(component.create());
    EXPECT_TRUE(window_) << component.errorString().toStdString();
  }
  ~WindowFixture() override {
    // Stand-alone boxes and dialogs a test left open would be found by the next one.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (!widget->objectName().isEmpty()) delete widget;
    }
    main_.reset();
    delete window_;
    // The status loop's wait is cancelled with the controller; its coroutine resumes through
    // the loop and must end before the fixture goes, or it is left behind as a leak.
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    // A check or run still in flight wakes later on the system clock inside the simulated
    // engine, which goes with this fixture: let it end first.
    auto ended = [](const auto& task) { return !task.IsValid() || task.IsDone(); };
    SpinUntil([&] { return ended(vm_.CheckTask()) && ended(vm_.OperationTask()); });
  }

  // The tests' QML engine, made by their main function.
  static inline QQmlEngine* engine = nullptr;

  QString Folder() const { return QString::fromStdString(temp_.path().string()); }

  // The controller over the window, stored in the platform as the window factory does.
  void MakeMain(bool simulated = false) {
    ASSERT_TRUE(window_);
    main_ = std::make_unique<MainWindow>(vm_, *window_, simulated,
                                         MainWindowOptions{.status_interval = 1h});
    platform_.SetMainWindow(main_.get());
    QObject::connect(main_.get(), &MainWindow::Closed, main_.get(), [this] { ++closed_; });
    QObject::connect(window_, &QWindow::visibleChanged, main_.get(), [this](bool visible) {
      if (!visible) ++hides_;
    });
  }

  // Shown, and the start flow of the first opening done.
  void ShowAndStart() {
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_));
    WaitForStart();
    hides_ = 0;
  }

  // The start flow of the first opening has ended: the game checked, the graphics card asked
  // for on a worker thread (which must not outlive the fixture).
  void WaitForStart() {
    ASSERT_TRUE(SpinUntil(
        [&] { return vm_.State() == launcher::LauncherState::FirstRun && Logged(" INFO gpu: "); }));
  }

  std::shared_ptr<ScriptedRunningGame> StartGame() {
    auto game = std::make_shared<ScriptedRunningGame>();
    vm_.SetCurrentGameForTest(game);
    return game;
  }

  QObject* Dialog() const {
    return window_->contentItem()->findChild<QObject*>(
        QString::fromLatin1(QuestionDialog::kDialogName));
  }
  int DialogCount() const {
    return window_->contentItem()
        ->findChildren<QObject*>(QString::fromLatin1(QuestionDialog::kDialogName))
        .size();
  }
  static QMessageBox* Box() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (widget->objectName() == QLatin1String(QuestionDialog::kBoxName) && widget->isVisible()) {
        return qobject_cast<QMessageBox*>(widget);
      }
    }
    return nullptr;
  }
  // Answers the dialog over the window, once it shows.
  void AnswerDialog(bool yes) {
    ASSERT_TRUE(SpinUntil([&] { return Dialog() && Dialog()->property("opened").toBool(); }));
    QMetaObject::invokeMethod(Dialog(), yes ? "accept" : "reject");
  }

  std::string LogText() const {
    const auto path = temp_ / "window.log";
    return std::filesystem::exists(path) ? testing::ReadFile(path) : std::string();
  }
  bool Logged(const std::string& text) const { return LogText().find(text) != std::string::npos; }

  testing::TempDir temp_{"wn6-window"};
  launcher::updater::FakeGameUpdater updater_{ShortRuns()};
  launcher::UnavailableGameStarter starter_;
  launcher::test::ScriptedStatus status_;
  launcher::MemorySettingsStore store_;
  launcher::async::ManualLauncherClock clock_;
  launcher::NullMachine machine_;
  launcher::test::FakeFeed feed_;
  launcher::selfupdate::SelfUpdater self_updater_{
      feed_,
      {},
      QString::fromStdString((temp_ / "hWN6Launcher").string()),
      update::SemVersion(1, 0, 0)};
  OpenerRecord opened_;
  TrayRecord tray_;
  bool hand_over_answer_ = false;
  QStringList handed_args_;
  std::vector<int> shutdowns_;
  DesktopPlatform platform_{QStringList{QStringLiteral("--fake")},
                            [this](launcher::selfupdate::SelfUpdater&, const QStringList& args) {
                              handed_args_ = args;
                              return hand_over_answer_;
                            },
                            [this](int code) {
                              shutdowns_.push_back(code);
                              // As the application's shutdown does: the windows are asked to close.
                              if (window_) window_->close();
                            },
                            std::make_unique<FakeOpener>(opened_),
                            std::make_unique<FakeTrayHost>(tray_)};
  launcher::LauncherViewModel vm_{launcher::LauncherServices{
      .updater = updater_,
      .starter = starter_,
      .status_source = status_,
      .settings_store = store_,
      .platform = platform_,
      .base_folder = QString::fromStdString(temp_.path().string()),
      .launcher_version = QStringLiteral("1.0.0"),
      .self_updater = &self_updater_,
      .clock = &clock_,
      .machine = &machine_,
  }};
  QQuickWindow* window_ = nullptr;
  std::unique_ptr<MainWindow> main_;
  int closed_ = 0;
  int hides_ = 0;  // times the window left the screen since it was shown, closing included
};

}  // namespace wn6::app::ui::test
