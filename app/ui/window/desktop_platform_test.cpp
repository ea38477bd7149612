#include "app/ui/window/desktop_platform.h"

#include <QAbstractButton>
#include <QFileDialog>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "app/ui/window/desktop_opener.h"
#include "app/ui/window/folder_picker.h"
#include "app/ui/window/system_tray.h"
#include "app/ui/window/ui_detach.h"
#include "app/ui/window/window_test_support.h"

namespace wn6::app::ui {
namespace {

using launcher::async::test::SpinUntil;
using namespace std::chrono_literals;

// Twenty waits of 5 ms run the event loop for about 100 ms, long enough for posted work to take
// its turn before a check that it changed nothing.
void Settle() {
  for (int i = 0; i < 20; ++i) QTest::qWait(5);
}

// Starts `task` and keeps its result once it ends.
template <typename T>
struct Outcome {
  // Empty until the task returns. For a task whose own result is optional, such as the folder
  // choice, the outer level says that it ended and the inner one whether a folder was chosen.
  std::optional<T> value;
  // Set after the value, so a test that has seen it may read the value. A task that throws leaves
  // it false.
  bool done = false;
};
// Caller and running flow share ownership of the outcome, so it stays valid whichever of them ends
// first.
template <typename T>
std::shared_ptr<Outcome<T>> Start(QCoro::Task<T> task) {
  auto outcome = std::make_shared<Outcome<T>>();
  // The lambda takes everything as parameters and captures nothing: parameters live in the
  // coroutine's frame, while captures would go with the temporary lambda at the end of this
  // statement.
  DetachUi([](QCoro::Task<T> task, std::shared_ptr<Outcome<T>> outcome) -> QCoro::Task<void> {
    outcome->value = co_await std::move(task);
    outcome->done = true;
  }(std::move(task), outcome));
  return outcome;
}

class DesktopPlatformTest : public test::WindowFixture {};

TEST_F(DesktopPlatformTest, OnlyWebAddressesAreOpenedAndOthersAreIgnoredSilently) {
  struct Case {
    QString address;
    std::optional<QString> opened;
  };
  // The upper-case row shows what normalising does: scheme and host come out in lower case, but
  // the path keeps its capital P. The refused rows cover other schemes, addresses with no scheme,
  // one with no host, and a host with a blank in it.
  const Case cases[] = {
      {"https://hwn6.example/news/1", "https://hwn6.example/news/1"},
      {"http://hwn6.example/", "http://hwn6.example/"},
      {"HTTPS://Hwn6.Example/Path", "https://hwn6.example/Path"},
      {"ftp://hwn6.example/file", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"mailto:support@hwn6.example", std::nullopt},
      {"/news/1", std::nullopt},
      {"hwn6.example/news", std::nullopt},
      {"https://", std::nullopt},
      {"http://exa mple.example/", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address.toStdString());
    // The recorder adds to its list, so an address opened by an earlier row would otherwise count
    // for this one.
    opened_.opened.clear();
    platform_.OpenLink(c.address);
    if (c.opened) {
      // Fatal, because the next line reads the first entry.
      ASSERT_EQ(opened_.opened.size(), 1);
      EXPECT_EQ(opened_.opened[0].toString(), *c.opened);
    } else {
      EXPECT_TRUE(opened_.opened.isEmpty());
    }
  }
  EXPECT_EQ(LogText(), "") << "refusals are silent";

  // From here on the opener fails. The failure must end as a log line, not as an exception in the
  // caller.
  opened_.fail = true;
  platform_.OpenLink("https://hwn6.example/");
  EXPECT_TRUE(Logged(" ERROR could not open link: IOException: the desktop refused it"))
      << LogText();
}

TEST_F(DesktopPlatformTest, AFolderIsOneAddressBlanksAndAll) {
  // The blank in the folder name is the point of the test: the path has to arrive as one
  // local-file address and convert back to exactly the same text.
  const QString folder = Folder() + "/Game Files/logs";
  platform_.OpenFolder(folder);
  ASSERT_EQ(opened_.opened.size(), 1);
  EXPECT_TRUE(opened_.opened[0].isLocalFile());
  EXPECT_EQ(opened_.opened[0].toLocalFile(), folder);

  opened_.fail = true;
  platform_.OpenFolder(folder);
  EXPECT_TRUE(Logged(" ERROR could not open folder: IOException: the desktop refused it"))
      << LogText();
}

TEST_F(DesktopPlatformTest, TwoHidesMakeOneIconAndARestoreShowsTheWindowAgain) {
  MakeMain();
  // A null icon has the cache key 0, so without a real icon the key comparison below would also
  // hold for a tray that got no icon at all.
  window_->setIcon(QIcon(QPixmap(16, 16)));
  ShowAndStart();

  // The test does not turn the event loop between the two calls, so both hides are requested
  // before it waits for either to show.
  platform_.HideWhilePlaying();
  platform_.HideWhilePlaying();
  ASSERT_TRUE(SpinUntil([&] { return !window_->isVisible(); }));
  Settle();
  EXPECT_EQ(tray_.created, 1);
  EXPECT_TRUE(tray_.visible);
  // Fatal, because the options are dereferenced here and again for the menu's Open further down.
  ASSERT_TRUE(tray_.options);
  EXPECT_EQ(tray_.options->tool_tip, "hWN6 — playing");
  EXPECT_EQ(tray_.options->open_text, "Open hWN6");
  EXPECT_EQ(tray_.options->exit_text, "Exit");
  // Copies of one icon share a cache key, so equal keys show that the tray carries the window's
  // own icon and not one that merely looks alike.
  EXPECT_EQ(tray_.options->icon.cacheKey(), window_->icon().cacheKey());

  // From another thread, as the game watch may: the work is posted, and runs in order.
  std::thread([&] { platform_.RestoreAfterPlaying(); }).join();
  // The join only proves that the request was made; the window comes back when this thread's event
  // loop runs the posted work.
  ASSERT_TRUE(SpinUntil([&] { return window_->isVisible(); }));
  EXPECT_FALSE(tray_.visible);

  // The icon of the first hide serves every later one; the menu's Open does a restore.
  platform_.HideWhilePlaying();
  ASSERT_TRUE(SpinUntil([&] { return !window_->isVisible(); }));
  EXPECT_EQ(tray_.created, 1);
  EXPECT_TRUE(tray_.visible);
  // Unlike the posted calls above, the menu's Open has done its restore when it returns, so the
  // checks follow without a spin.
  tray_.options->on_open();
  EXPECT_TRUE(window_->isVisible());
  EXPECT_FALSE(tray_.visible);

  platform_.DisposeTray();
  EXPECT_FALSE(tray_.alive);
  EXPECT_EQ(platform_.TrayIcon(), nullptr);
  // Disposing a second time, with no icon left, must be harmless.
  platform_.DisposeTray();
}

TEST_F(DesktopPlatformTest, ARestoreWithoutAHideShowsTheWindowAndMakesNoIcon) {
  MakeMain();
  ShowAndStart();
  // Minimised by hand, so the restore has a state to undo although no hide came before it.
  window_->showMinimized();
  platform_.RestoreAfterPlaying();
  ASSERT_TRUE(SpinUntil([&] { return !(window_->windowStates() & Qt::WindowMinimized); }));
  EXPECT_TRUE(window_->isVisible());
  EXPECT_EQ(tray_.created, 0);
}

TEST_F(DesktopPlatformTest, WithoutATrayHostHidingMinimisesSoTheWindowStaysReachable) {
  tray_.available = false;
  MakeMain();
  ShowAndStart();
  platform_.HideWhilePlaying();
  // Qt still counts a minimised window as visible, so the state flag has to show the change, and
  // the visibility check below tells minimising from hiding.
  ASSERT_TRUE(SpinUntil([&] { return bool(window_->windowStates() & Qt::WindowMinimized); }));
  EXPECT_TRUE(window_->isVisible());
  EXPECT_EQ(tray_.created, 0);
  platform_.RestoreAfterPlaying();
  ASSERT_TRUE(SpinUntil([&] { return !(window_->windowStates() & Qt::WindowMinimized); }));
}

TEST_F(DesktopPlatformTest, BeforeThereIsAWindowHideAndRestoreDoNothingAndNoFolderIsPicked) {
  platform_.HideWhilePlaying();
  platform_.RestoreAfterPlaying();
  Settle();
  EXPECT_EQ(tray_.created, 0);
  // No main window was made, so the task has nothing to open a dialog over and must end by itself.
  const auto picked = Start(platform_.PickFolderAsync("Pick", Folder()));
  ASSERT_TRUE(SpinUntil([&] { return picked->done; }));
  ASSERT_TRUE(picked->value);
  // The task has ended, as the outer optional showed, and its answer is the inner none.
  EXPECT_EQ(*picked->value, std::nullopt);
}

TEST_F(DesktopPlatformTest, TheTrayMenuHasOpenThenExitAndAClickOpens) {
  int opens = 0;
  int exits = 0;
  SystemTrayIcon icon(TrayIconOptions{.icon = QIcon(QPixmap(16, 16)),
                                      .tool_tip = "tip",
                                      .open_text = "Open hWN6",
                                      .exit_text = "Exit",
                                      .on_open = [&] { ++opens; },
                                      .on_exit = [&] { ++exits; }});
  // Building the icon does not show it; that is a separate step.
  EXPECT_FALSE(icon.IsVisible());
  EXPECT_EQ(icon.Icon().toolTip(), "tip");
  EXPECT_EQ(icon.Icon().contextMenu(), &icon.Menu());
  const QList<QAction*> actions = icon.Menu().actions();
  ASSERT_EQ(actions.size(), 2);
  EXPECT_EQ(actions[0]->text(), "Open hWN6");
  EXPECT_EQ(actions[1]->text(), "Exit");

  // The Open entry counts one and the plain click another, which makes two. The context activation
  // only asks for the menu, so it must not add a third.
  actions[0]->trigger();
  emit icon.Icon().activated(QSystemTrayIcon::Trigger);
  emit icon.Icon().activated(QSystemTrayIcon::Context);
  EXPECT_EQ(opens, 2) << "a click and Open do the same";
  actions[1]->trigger();
  EXPECT_EQ(exits, 1);
}

TEST_F(DesktopPlatformTest, TheTrayExitClosesTheWindowWhenNoGameRuns) {
  MakeMain();
  ShowAndStart();
  window_->showMinimized();
  platform_.HideWhilePlaying();
  ASSERT_TRUE(SpinUntil([&] { return !window_->isVisible(); }));
  // With no game there is no question and no proof to wait for, so the close is complete when the
  // handler returns and can be counted at once.
  tray_.options->on_exit();
  EXPECT_EQ(closed_, 1);
}

TEST_F(DesktopPlatformTest, TheRestartHandsOverTheArgumentsAndEndsTheRunAfterward) {
  // A refused hand-over still receives the arguments, but the launcher must keep running: no
  // shutdown may follow, even after the loop has turned for a while.
  hand_over_answer_ = false;
  EXPECT_FALSE(platform_.RestartIntoNewLauncher(self_updater_));
  EXPECT_EQ(handed_args_, QStringList{"--fake"});
  Settle();
  EXPECT_TRUE(shutdowns_.empty());
  EXPECT_EQ(LogText(), "") << "the hand-over logs its own failures";

  hand_over_answer_ = true;
  EXPECT_TRUE(platform_.RestartIntoNewLauncher(self_updater_));
  EXPECT_TRUE(Logged(" INFO self-update: restarting into the new launcher"));
  // The shutdown is posted, not run inside the call. The caller therefore gets its true first and
  // can set its restarting state, which the window's close handling reads.
  EXPECT_TRUE(shutdowns_.empty()) << "only once the caller has marked itself restarting";
  ASSERT_TRUE(SpinUntil([&] { return !shutdowns_.empty(); }));
  EXPECT_EQ(shutdowns_, std::vector<int>{0});
}

TEST_F(DesktopPlatformTest, AQuestionOverTheWindowIsItsModalDialog) {
  MakeMain();
  ShowAndStart();
  struct Case {
    const char* name;
    std::function<void(QObject* dialog)> answer;
    bool yes;
  };
  const Case cases[] = {
      {"Yes", [](QObject* dialog) { QMetaObject::invokeMethod(dialog, "accept"); }, true},
      {"No", [](QObject* dialog) { QMetaObject::invokeMethod(dialog, "reject"); }, false},
      {"Escape",
       [&](QObject*) {
         // Open settings are the witness: had the Escape reached the window's own rules, it would
         // have closed them, and the check after the loop would fail.
         vm_.SetSettingsOpen(true);
         // The dialog's Escape is a shortcut of the window that has the keyboard.
         window_->requestActivate();
         // A fatal check inside a lambda leaves only the lambda; the loop then goes on and fails
         // at its wait for the answer.
         ASSERT_TRUE(QTest::qWaitForWindowActive(window_));
         QTest::keyClick(window_, Qt::Key_Escape);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = Start(platform_.ConfirmAsync("Use this folder?", "It holds the game."));
    // Waits for the dialog to report itself opened, not merely to exist, so the answer does not
    // reach it halfway through opening.
    ASSERT_TRUE(SpinUntil([&] { return Dialog() && Dialog()->property("opened").toBool(); }));
    EXPECT_EQ(Dialog()->property("title").toString(), "Use this folder?");
    EXPECT_EQ(Dialog()->property("text").toString(), "It holds the game.");
    EXPECT_TRUE(Dialog()->property("modal").toBool());
    EXPECT_FALSE(Box());
    c.answer(Dialog());
    ASSERT_TRUE(SpinUntil([&] { return answer->done; }));
    EXPECT_EQ(answer->value, c.yes);
    // The old dialog must be gone before the next row, or the lookup could find it instead of the
    // new one.
    ASSERT_TRUE(SpinUntil([&] { return DialogCount() == 0; }));
  }
  EXPECT_TRUE(vm_.SettingsOpen()) << "the dialog took the Escape";
}

TEST_F(DesktopPlatformTest, WithoutAWindowTheQuestionIsAMessageBox) {
  struct Case {
    const char* name;
    std::function<void(QMessageBox&)> answer;
    bool yes;
  };
  // Closing the box without pressing a button counts as No.
  const Case cases[] = {
      {"Yes", [](QMessageBox& box) { box.button(QMessageBox::Yes)->click(); }, true},
      {"No", [](QMessageBox& box) { box.button(QMessageBox::No)->click(); }, false},
      {"Closed", [](QMessageBox& box) { box.reject(); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = Start(platform_.ConfirmAsync("Use this folder?", "It holds the game."));
    ASSERT_TRUE(SpinUntil([&] { return Box() != nullptr; }));
    EXPECT_EQ(Box()->windowTitle(), "Use this folder?");
    EXPECT_EQ(Box()->text(), "It holds the game.");
    // Plain text keeps markup characters in a question from being interpreted.
    EXPECT_EQ(Box()->textFormat(), Qt::PlainText);
    c.answer(*Box());
    ASSERT_TRUE(SpinUntil([&] { return answer->done; }));
    EXPECT_EQ(answer->value, c.yes);
  }
}

// The program the desktop starts for a link (the browser, through xdg-open) is started by Qt,
// which hands on every descriptor that is not close-on-exec: the library's own sockets (curl
// makes its wake-up pairs without the flag) must not reach it, the standard three must.
TEST(DesktopOpenerTest, NoDescriptorButTheStandardThreeReachTheProgramTheDesktopStarts) {
  // A plain pipe makes both ends without the close-on-exec flag, so they stand for descriptors
  // that a library left inheritable.
  int ends[2] = {-1, -1};
  ASSERT_EQ(::pipe(ends), 0);
  // The flags of standard error depend on how the test was started, so they are compared with
  // their earlier value and not with a fixed one.
  const int inherited_stderr = ::fcntl(2, F_GETFD);
  HandNoDescriptorsOn();
  for (const int fd : ends) {
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << fd;
    ::close(fd);
  }
  EXPECT_EQ(::fcntl(2, F_GETFD), inherited_stderr);
}

TEST(FolderPickerTest, TheDialogStartsAtTheNearestFolderThatExists) {
  testing::TempDir temp("wn6-pick");
  const QString root = QString::fromStdString(temp.path().string());
  std::filesystem::create_directories(temp / "Game Files" / "data");
  testing::WriteFile(temp / "Game Files" / "readme.txt", "x");
  struct Case {
    QString start;
    std::optional<QString> folder;
  };
  // The deepest missing path climbs three steps, past "still", "deeper" and "missing", to the root
  // folder. A file is no folder either, so the search goes on from it to its parent.
  const Case cases[] = {
      {root + "/Game Files", root + "/Game Files"},
      {root + "/Game Files/data", root + "/Game Files/data"},
      {root + "/Game Files/missing", root + "/Game Files"},
      {root + "/missing/deeper/still", root},
      {root + "/Game Files/readme.txt", root + "/Game Files"},
      {"/", "/"},
      {"", std::nullopt},
      {"no/such/relative/folder", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start.toStdString());
    EXPECT_EQ(FolderPicker::StartFolder(c.start), c.folder);
  }
}

TEST_F(DesktopPlatformTest, TheFolderDialogOpensOverTheWindowAndAnswersTheChoice) {
  MakeMain();
  ShowAndStart();
  std::filesystem::create_directories(temp_ / "chosen");
  // Looks the dialog up afresh each time. A finished dialog may still be listed until its deferred
  // deletion runs, and the visibility check passes over it.
  auto dialog = [] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (widget->objectName() == QLatin1String(FolderPicker::kDialogName) && widget->isVisible()) {
        return qobject_cast<QFileDialog*>(widget);
      }
    }
    // The cast gives both returns the same type, which the deduced return type of the lambda
    // needs.
    return static_cast<QFileDialog*>(nullptr);
  };

  auto cancelled = Start(platform_.PickFolderAsync("Choose", Folder() + "/missing/deeper"));
  ASSERT_TRUE(SpinUntil([&] { return dialog() != nullptr; }));
  EXPECT_EQ(dialog()->windowTitle(), "Choose");
  EXPECT_EQ(dialog()->fileMode(), QFileDialog::Directory);
  EXPECT_EQ(dialog()->directory().absolutePath(), Folder());
  // The link to the window is a transient parent on the native window, as the dialog has no parent
  // widget.
  EXPECT_EQ(dialog()->windowHandle()->transientParent(), window_);
  dialog()->reject();
  ASSERT_TRUE(SpinUntil([&] { return cancelled->done; }));
  ASSERT_TRUE(cancelled->value);
  EXPECT_EQ(*cancelled->value, std::nullopt);

  auto chosen = Start(platform_.PickFolderAsync("Choose", Folder()));
  ASSERT_TRUE(SpinUntil([&] { return dialog() != nullptr; }));
  dialog()->selectFile(Folder() + "/chosen");
  // The file dialog declares its accept as protected while the base class has it public. The call
  // is virtual, so the file dialog's own version still runs.
  static_cast<QDialog*>(dialog())->accept();
  ASSERT_TRUE(SpinUntil([&] { return chosen->done; }));
  // Both levels are checked before the double dereference below: the task ended, and it ended with
  // a folder.
  ASSERT_TRUE(chosen->value && *chosen->value);
  EXPECT_EQ(**chosen->value, Folder() + "/chosen");
}

}  // namespace
}  // namespace wn6::app::ui
