/*
 * Drives the setup window as a user would, with key strokes, emitted clicks and screenshots, over
 * a real view model and a fake host. A test sets what the host reports, then calls Show, which
 * builds the view model and the window and waits until it can take keys. From there it acts, spins
 * the event loop until the view model or the window reacts, and checks texts, pixels and what the
 * host recorded. The last test leaves the window to RunSetupWindow and lets a timer play the user.
 */
#include "app/ui/setup_window_view.h"

#include <QApplication>
#include <QFileDialog>
#include <QTimer>

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <semaphore>

#include "app/ui/setup_window_run.h"
#include "app/ui/theme.h"
#include "app/ui/window/folder_picker.h"
#include "app/ui/window_test_support.h"
#include "launcher/core/install/setup_host.h"
#include "launcher/core/strings.h"
#include "testing/temp_dir.h"

namespace wn6::app::ui::test {
namespace {

// A host on a temporary folder that copies nothing; an install can be held until released.
class FakeSetupHost final : public launcher::install::ISetupHost {
 public:
  explicit FakeSetupHost(QString default_folder) : default_folder_(std::move(default_folder)) {}

  QString DefaultFolder() const override { return default_folder_; }
  QStringList ProtectedRoots() const override { return {QStringLiteral("/usr")}; }
  std::optional<QString> InstalledLocation() const override { return installed_location; }
  std::optional<QString> InstalledVersion() const override { return installed_version; }
  update::SemVersion LauncherVersion() const override { return update::SemVersion(1, 4, 2); }
  // Without a picker this answers with nothing and opens no dialog. The folder is taken by value
  // so that it lives in the coroutine's frame while the dialog is open.
  QCoro::Task<std::optional<QString>> PickFolderAsync(QString current_folder) override {
    if (!picker) co_return std::nullopt;
    co_return co_await picker(std::move(current_folder));
  }
  // The returned path is just the folder plus a file name: Games/hWN6 gives
  // Games/hWN6/hWN6Launcher. A held install blocks the calling thread, so holding works only when
  // this is called off the thread that runs the test.
  QString InstallLauncher(const QString& folder) override {
    if (hold_install) release.acquire();
    return folder + QStringLiteral("/hWN6Launcher");
  }
  void StartLauncher(const QString& exe) override { started.push_back(exe); }
  bool IsLauncherRunning() override { return false; }

  // Left empty, these describe a machine without the launcher; a test of an existing install fills
  // them before Show builds the view model.
  std::optional<QString> installed_location;
  std::optional<QString> installed_version;
  // The setup window's folder dialog, once the run has handed it over.
  SetupWindowRun::FolderPick picker;
  bool hold_install = false;
  // Starts without a permit, so a held install waits; one release() lets one install through.
  std::binary_semaphore release{0};
  // The executables passed to StartLauncher, in call order; the tests read its size as the number
  // of launches.
  std::vector<QString> started;

 private:
  QString default_folder_;
};

class SetupWindowViewTest : public QuickWindowTest {
 public:
  // The window must go before the engine and the view model it uses. Those are members of this
  // class and would be destroyed before the inherited window_, so it is reset by hand, and pending
  // deferred deletes run while both still exist.
  ~SetupWindowViewTest() override {
    window_.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // Only builds a path under the test's temporary folder; nothing is created on disk.
  QString Folder(const char* name) const {
    return QString::fromStdString((temp_.path() / name).string());
  }

  void Show() {
    vm_ = std::make_unique<launcher::install::SetupViewModel>(host_);
    window_ = LoadSetupWindowView(engine_, *vm_);
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    // Key clicks and active focus need an active window, so being exposed is not enough and
    // activation is waited for too.
    window_->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    Settle();
  }

  QString TextOf(const char* name) const { return Item(name)->property("text").toString(); }

  // The share of `colour` where the text element draws its letters (its box is the whole
  // width of the layout).
  double ShareInText(const QImage& shot, const char* name, const QColor& colour) {
    QQuickItem* item = Item(name);
    // A missing element counts as 0, which fails the callers' greater-than checks instead of
    // crashing the test.
    if (!item) return 0;
    QRect letters = RectOf(item);
    // With letters 100 wide in a box of 500, measuring the whole box would cut a share of 0.05 to
    // 0.01, below the 0.03 the tests ask for.
    letters.setWidth(static_cast<int>(item->property("contentWidth").toReal()));
    return ShareOf(shot, letters, colour, 8);
  }

  // What every state shares: the fixed size, the theme, whole texts.
  void ExpectTheWindow(const QImage& shot, const std::string& where) {
    EXPECT_EQ(shot.size(), QSize(600, 420)) << where;
    EXPECT_EQ(MainColour(shot), Theme::Bg()) << where;
    EXPECT_GT(ColourCount(shot), 20) << where << ": not blank";
    EXPECT_EQ(RectOf(Item("Logo")).height(), 56) << where;
    EXPECT_GT(ShareIn(shot, "FolderBox", Theme::SurfaceHi()), 0.3) << where;
    // Disabled buttons are drawn see-through.
    if (Item("ChangeButton")->isEnabled()) {
      EXPECT_GT(ShareIn(shot, "ChangeButton", Theme::SurfaceHi()), 0.3) << where;
    }
    ExpectTextsWhole(where);
  }

  // The order matters: host_ calls Folder, which reads temp_, so temp_ comes first. The view model
  // holds on to the host and is declared after it, so it is destroyed earlier.
  wn6::testing::TempDir temp_{"wn6-setup-window"};
  FakeSetupHost host_{Folder("Games/hWN6")};
  QQmlEngine engine_;
  std::unique_ptr<launcher::install::SetupViewModel> vm_;
};

TEST_F(SetupWindowViewTest, ANewInstallProposesTheDefaultFolderAndEnterInstallsAndCloses) {
  Show();
  EXPECT_EQ(window_->title(), QStringLiteral("hWN6 Setup"));
  EXPECT_EQ(window_->minimumSize(), QSize(600, 420));
  EXPECT_EQ(window_->maximumSize(), QSize(600, 420)) << "not resizable";
  EXPECT_FALSE(window_->icon().isNull());
  const QImage shot = Screenshot("setup_new");
  ExpectTheWindow(shot, "new");
  EXPECT_EQ(TextOf("FolderBox"), Folder("Games/hWN6"));
  EXPECT_EQ(TextOf("InstallButton"), QStringLiteral("Install"));
  EXPECT_EQ(TextOf("ChangeButton"), QStringLiteral("Change…"));
  EXPECT_EQ(TextOf("VersionText"), QStringLiteral("hWN6 Launcher v1.4.2"));
  EXPECT_EQ(TextOf("IntroText"), launcher::Strings::Get(QStringLiteral("SetupIntro")));
  EXPECT_FALSE(Shown(Item("InstalledText")));
  EXPECT_FALSE(Shown(Item("ErrorText")));
  EXPECT_EQ(RectOf(Item("InstallButton")).size(), QSize(210, 54));
  EXPECT_GT(ShareIn(shot, "InstallButton", Theme::Accent()), 0.6);
  EXPECT_GT(ShareInText(shot, "VersionText", Theme::Muted()), 0.03);
  EXPECT_TRUE(Item("FolderBox")->hasActiveFocus()) << "ready to type a folder";

  // Enter in the folder box presses Install; the window closes by itself once installed.
  QSignalSpy completed(vm_.get(), &launcher::install::SetupViewModel::Completed);
  QTest::keyClick(window_.get(), Qt::Key_Return);
  // The close is queued behind Completed, so it needs a turn of the event loop; once the window is
  // hidden the signal has already been counted.
  ASSERT_TRUE(SpinUntil([&] { return !window_->isVisible(); }));
  EXPECT_EQ(completed.count(), 1);
  EXPECT_EQ(vm_->InstalledExe(), Folder("Games/hWN6/hWN6Launcher"));
  EXPECT_EQ(host_.started, std::vector<QString>{Folder("Games/hWN6/hWN6Launcher")});
}

TEST_F(SetupWindowViewTest, AnExistingInstallShowsItsFolderItsVersionAndUpdate) {
  // The host still reports Games/hWN6 as its default, so the checks below show that the installed
  // folder wins over it.
  host_.installed_location = Folder("Apps/hWN6");
  host_.installed_version = QStringLiteral("1.4.1");
  Show();
  const QImage shot = Screenshot("setup_existing");
  ExpectTheWindow(shot, "existing");
  EXPECT_EQ(TextOf("FolderBox"), Folder("Apps/hWN6"));
  EXPECT_EQ(TextOf("InstallButton"), QStringLiteral("Update"));
  ASSERT_TRUE(Shown(Item("InstalledText")));
  EXPECT_EQ(TextOf("InstalledText"), QStringLiteral("Installed: launcher 1.4.1"));
  EXPECT_GT(ShareInText(shot, "InstalledText", Theme::Muted()), 0.03);
  EXPECT_LT(RectOf(Item("ShortcutsText")).bottom(), RectOf(Item("InstalledText")).top());
}

TEST_F(SetupWindowViewTest, WhileInstallingNothingCanBeChangedAndTheWindowStays) {
  host_.hold_install = true;
  Show();
  QMetaObject::invokeMethod(Item("InstallButton"), "clicked");
  // The host is blocked inside the install from here until the release below, so the busy state
  // cannot end while it is being checked.
  ASSERT_TRUE(SpinUntil([&] { return vm_->IsBusy(); }));
  Settle();
  const QImage shot = Screenshot("setup_busy");
  ExpectTheWindow(shot, "busy");
  EXPECT_EQ(TextOf("InstallButton"), QStringLiteral("Installing…"));
  EXPECT_FALSE(Item("FolderBox")->isEnabled());
  EXPECT_FALSE(Item("InstallButton")->isEnabled());
  EXPECT_FALSE(Item("ChangeButton")->isEnabled());
  EXPECT_NEAR(Item("InstallButton")->opacity(), 0.45, 0.01);
  EXPECT_NEAR(Item("ChangeButton")->opacity(), 0.4, 0.01);
  // Neither Enter nor a close request gets past the running copy.
  QTest::keyClick(window_.get(), Qt::Key_Return);
  window_->close();
  // Gives a wrongly accepted close or key time to take effect before the check.
  Settle();
  EXPECT_TRUE(window_->isVisible());

  host_.release.release();
  ASSERT_TRUE(SpinUntil([&] { return !window_->isVisible(); }));
  // The Enter pressed while busy must not have been kept for later: only the first click leads to
  // a launch.
  EXPECT_EQ(host_.started.size(), 1u) << "one install";
}

TEST_F(SetupWindowViewTest, AnErrorShowsInTheDownColourUntilTheFolderIsEdited) {
  Show();
  QQuickItem* box = Item("FolderBox");
  // A folder typed over the proposed one, without its first "/".
  QTest::keyClick(window_.get(), Qt::Key_A, Qt::ControlModifier);
  // The proposed path is selected at this point, so the first letter replaces it and the others
  // are appended.
  for (const char c : std::string("Games/hWN6")) QTest::keyClick(window_.get(), c);
  ASSERT_EQ(vm_->Folder(), QStringLiteral("Games/hWN6"));
  QTest::keyClick(window_.get(), Qt::Key_Return);
  ASSERT_TRUE(SpinUntil([&] { return !vm_->ErrorTextValue().isEmpty(); }));
  Settle();
  QImage shot = Screenshot("setup_error");
  ExpectTheWindow(shot, "error");
  ASSERT_TRUE(Shown(Item("ErrorText")));
  EXPECT_EQ(TextOf("ErrorText"),
            QStringLiteral("Choose a full folder path, for example /home/you/Games/hWN6."));
  EXPECT_GT(ShareInText(shot, "ErrorText", Theme::Down()), 0.03) << "drawn in Down";
  EXPECT_EQ(ShareIn(shot, "ErrorText", Theme::Ink()), 0);
  EXPECT_LT(RectOf(Item("ShortcutsText")).bottom(), RectOf(Item("ErrorText")).top());
  EXPECT_TRUE(window_->isVisible());
  EXPECT_TRUE(host_.started.empty());

  // One key stroke in the box, and the error goes.
  ASSERT_TRUE(box->hasActiveFocus());
  QTest::keyClick(window_.get(), Qt::Key_X);
  Settle();
  // Games/hWN6x is still not a full path, so it is the edit itself that clears the error, not a
  // folder that has become valid.
  EXPECT_EQ(vm_->Folder(), QStringLiteral("Games/hWN6x"));
  EXPECT_FALSE(Shown(Item("ErrorText")));
  shot = Screenshot("setup_error_cleared");
  // Looks at the whole window rather than the error's own box, so the message cannot linger
  // elsewhere.
  EXPECT_EQ(ShareOf(shot, QRect(0, 0, 600, 420), Theme::Down(), 8), 0);
}

// The setup mode's run: the window from the application's factory, its folder dialog handed to
// the host, and the loop until the window closes.
TEST_F(SetupWindowViewTest, TheRunHandsTheHostTheFolderDialogAndEndsWithTheWindow) {
  // Only Data exists. For the proposed Games/hWN6 neither the folder nor its parent is there, so
  // the dialog has to climb to the temporary folder.
  std::filesystem::create_directories(temp_.path() / "Data");
  vm_ = std::make_unique<launcher::install::SetupViewModel>(host_);
  int handed = 0;
  const SetupWindowRun run{
      .view_model = *vm_,
      .set_folder_picker =
          [&](SetupWindowRun::FolderPick pick) {
            ++handed;
            // The second call brings an empty function, and moving it in clears the host's picker
            // again.
            host_.picker = std::move(pick);
          },
  };
  auto shown_window = [] {
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
      if (window->objectName() == QLatin1String("SetupWindow") && window->isExposed()) {
        return qobject_cast<QQuickWindow*>(window);
      }
    }
    // The cast gives both returns one type, which a lambda without a stated return type requires.
    return static_cast<QQuickWindow*>(nullptr);
  };
  auto dialog = [] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (widget->objectName() == QLatin1String(FolderPicker::kDialogName) && widget->isVisible()) {
        return qobject_cast<QFileDialog*>(widget);
      }
    }
    return static_cast<QFileDialog*>(nullptr);
  };
  // The user's steps, each taken once the window shows what it needs.
  enum class Step { Change, Pick, Close, Done } step = Step::Change;
  QString dialog_title;
  QString dialog_folder;
  QTimer user;
  // RunSetupWindow blocks the test body, so the user's actions come from this timer, at most one
  // step a tick. A tick that finds its window or dialog not ready changes nothing and the next one
  // tries again.
  QObject::connect(&user, &QTimer::timeout, [&] {
    QQuickWindow* window = shown_window();
    if (!window) return;
    switch (step) {
      case Step::Change:
        if (QQuickItem* change = ItemIn(window->contentItem(), "ChangeButton")) {
          QMetaObject::invokeMethod(change, "clicked");
          step = Step::Pick;
        }
        break;
      case Step::Pick:
        if (QFileDialog* open = dialog()) {
          // Copied now, because the checks run only after the dialog has closed.
          dialog_title = open->windowTitle();
          dialog_folder = open->directory().absolutePath();
          open->selectFile(Folder("Data"));
          // A name box holding the focus keeps its text through selectFile (the user may be
          // typing), and it gets the focus whenever the dialog is activated: take the focus
          // away and pick again on the next turn.
          if (open->selectedFiles() != QStringList{Folder("Data")}) {
            if (QWidget* focused = open->focusWidget()) focused->clearFocus();
            break;
          }
          // QFileDialog's own accept is protected; through the base class it is public, and the
          // virtual call still reaches the override.
          static_cast<QDialog*>(open)->accept();
          step = Step::Close;
        }
        break;
      case Step::Close:
        // The choice reaches the view model through coroutines after the dialog closes. Closing
        // waits for the folder to change, or the run could end before the choice arrives.
        if (vm_->Folder() != Folder("Games/hWN6")) {
          window->close();
          step = Step::Done;
        }
        break;
      case Step::Done:
        break;
    }
  });
  user.start(20);
  RunSetupWindow(run);
  user.stop();

  EXPECT_EQ(step, Step::Done);
  EXPECT_EQ(dialog_title, QStringLiteral("Choose where to install hWN6"));
  EXPECT_EQ(dialog_folder, temp_.path().string().c_str()) << "the nearest folder that exists";
  // Choosing Data yields Data/hWN6: a folder for the launcher is added to the chosen one.
  EXPECT_EQ(vm_->Folder(), Folder("Data/hWN6"));
  EXPECT_EQ(vm_->InstalledExe(), std::nullopt) << "closed without an install";
  EXPECT_EQ(handed, 2) << "given, then taken back";
  EXPECT_FALSE(host_.picker);
}

}  // namespace
}  // namespace wn6::app::ui::test
