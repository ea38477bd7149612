/*
 * Checks the main window's controller by sending real shows, key presses, state changes and closes
 * to a test window and watching the view model, tray, log and counters. A scripted game ends its
 * launch proof only when a test says so, and a test clock moves the status loop on without real
 * waiting. The close tests follow one path: the close is refused, the question is answered, the
 * session ends, the window closes again, and it hides for as long as the proof is unfinished. Most
 * effects come through the event loop, so they are waited for rather than read at once.
 */
#include "app/ui/window/main_window.h"

#include <QAbstractButton>
#include <QTest>

#include <gtest/gtest.h>

#include <qcoro/qcorotimer.h>

#include "app/ui/window/ui_detach.h"
#include "app/ui/window/window_test_support.h"
#include "launcher/core/strings.h"

namespace wn6::app::ui {
namespace {

using launcher::LauncherState;
using launcher::NewsItem;
using launcher::NewsItemFields;
using launcher::Strings;
using launcher::async::test::SpinUntil;
using namespace std::chrono_literals;

// Makes a list with a single post. An important one raises the popup when it is applied; an
// ordinary one leaves the reader free to answer Escape.
std::vector<std::unique_ptr<NewsItem>> News(bool important) {
  NewsItemFields fields;
  fields.id = 7;
  fields.category = QStringLiteral("news");
  fields.title = QStringLiteral("A post");
  fields.body = QStringLiteral("body");
  fields.important = important;
  std::vector<std::unique_ptr<NewsItem>> items;
  // The list owns its items through move-only pointers, which an initialiser list could not hold,
  // so the item is pushed in.
  items.push_back(std::make_unique<NewsItem>(fields));
  return items;
}

// Lets queued work run for a while, for checks that something did not happen.
void Settle() {
  for (int i = 0; i < 20; ++i) QTest::qWait(5);
}

class MainWindowTest : public test::WindowFixture {
 protected:
  // A game started, and the window hidden while it plays, the tray's Exit still there.
  void PlayWithTheWindowHidden(std::shared_ptr<test::ScriptedRunningGame>& game) {
    // A failed fatal check returns only from this helper, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    MakeMain();
    ShowAndStart();
    game = StartGame();
    platform_.HideWhilePlaying();
    ASSERT_TRUE(SpinUntil([&] { return !window_->isVisible(); }));
    ASSERT_TRUE(tray_.options);
  }

  // The tray's Exit, answered Yes: the hidden window then waits for the game's launch proof.
  void ExitFromTheTrayWhilePlaying() {
    tray_.options->on_exit();
    // The window is hidden, so the question comes as a message box and not as a dialog in the
    // scene.
    ASSERT_TRUE(SpinUntil([&] { return Box() != nullptr; }));
    Box()->button(QMessageBox::Yes)->click();
    // Reached only after the Yes has ended the session and closed the window a second time, and
    // only if the game's proof is still unfinished then.
    ASSERT_TRUE(SpinUntil([&] { return main_->WaitingForProof(); }));
  }
};

TEST_F(MainWindowTest, TheFirstShowStartsTheStatusLoopAndTheStartFlowOnce) {
  MakeMain();
  EXPECT_FALSE(main_->Started());
  EXPECT_EQ(window_->title(), "test window");
  ShowAndStart();
  EXPECT_TRUE(main_->Started());
  EXPECT_EQ(status_.calls, 1);
  EXPECT_EQ(feed_.latest_calls, 1) << "self-update first";

  // Showing the window again repeats the visibility signal that began the work the first time; the
  // controller's started flag has to stop it.
  window_->hide();
  window_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window_));
  Settle();
  EXPECT_EQ(status_.calls, 1) << "shown again from the tray: nothing starts";
  EXPECT_EQ(feed_.latest_calls, 1);

  // The loop runs on the interval it was given, until the window closes.
  ASSERT_TRUE(SpinUntil([&] { return clock_.PendingDelays() == 1; }));
  clock_.Advance(1h);
  ASSERT_TRUE(SpinUntil([&] { return status_.calls == 2; }));
  window_->close();
  // No game runs, so the close is decided within the call and the token is stopped already. The
  // loop notices a little later, when its pending delay goes away.
  EXPECT_TRUE(main_->WindowToken().stop_requested());
  ASSERT_TRUE(SpinUntil([&] { return clock_.PendingDelays() == 0; }));
  EXPECT_FALSE(Logged("UI exception")) << "the loop's cancellation is an ordinary end";
}

TEST_F(MainWindowTest, TheSimulatedEngineNamesItselfInTheTitle) {
  MakeMain(true);
  EXPECT_EQ(window_->title(), "hWN6 Launcher (simulated updates)");
}

TEST_F(MainWindowTest, AWindowOpenBeforeItsControllerStillStarts) {
  // Here the visibility change comes before the controller listens for it, so the start has to
  // come from the constructor's own check that the window is visible.
  window_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window_));
  MakeMain();
  WaitForStart();
  EXPECT_TRUE(main_->Started());
  EXPECT_EQ(status_.calls, 1);
}

TEST_F(MainWindowTest, EscapeClosesTheSettingsThenTheReaderAndLeavesThePopupAlone) {
  MakeMain();
  ShowAndStart();
  auto escape = [&] { QTest::keyClick(window_, Qt::Key_Escape); };

  vm_.ApplyNews(News(false));
  vm_.OpenReader(vm_.AllNews()[0]);
  // Settings are opened over the reader, so the first Escape has to take the settings and leave
  // the reader for the second.
  vm_.SetSettingsOpen(true);
  escape();
  EXPECT_FALSE(vm_.SettingsOpen());
  EXPECT_TRUE(vm_.Reader()) << "one Escape, one layer";
  escape();
  EXPECT_FALSE(vm_.Reader());

  // An important post puts the popup over the reader. Escape must then neither close the popup nor
  // reach past it to the reader.
  vm_.ApplyNews(News(true));
  ASSERT_TRUE(vm_.Popup());
  vm_.OpenReader(vm_.AllNews()[0]);
  escape();
  EXPECT_TRUE(vm_.Reader()) << "the important-news popup is on top";
  EXPECT_TRUE(vm_.Popup());
  vm_.DismissPopup();
  vm_.CloseReader();

  // A control that uses Escape keeps it.
  vm_.SetSettingsOpen(true);
  auto* taker = window_->findChild<QQuickItem*>("escapeTaker");
  ASSERT_TRUE(taker);
  // An item gets active focus only in an active window, so the window is activated and waited for
  // before the item takes the focus.
  window_->requestActivate();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window_));
  taker->forceActiveFocus();
  ASSERT_TRUE(taker->hasActiveFocus());
  escape();
  EXPECT_TRUE(vm_.SettingsOpen());
  // Once the item gives up its focus, the same key finds no taker in the scene and falls through
  // to the window's rule, which closes the settings.
  taker->setFocus(false);
  escape();
  EXPECT_FALSE(vm_.SettingsOpen());
}

struct MinimiseCase {
  const char* name;
  bool game;
  bool tray_host;
  bool hides;  // to the tray; else it stays minimised on the task bar
};

// Found by GoogleTest through the argument's namespace, so a failure names the case instead of
// dumping the struct's bytes.
void PrintTo(const MinimiseCase& c, std::ostream* out) { *out << c.name; }

class MinimiseTest : public test::WindowFixture,
                     public ::testing::WithParamInterface<MinimiseCase> {};

TEST_P(MinimiseTest, MinimisingHidesToTheTrayOnlyWhileTheGameRuns) {
  const MinimiseCase& c = GetParam();
  tray_.available = c.tray_host;
  MakeMain();
  ShowAndStart();
  std::shared_ptr<launcher::IRunningGame> game;
  if (c.game) game = StartGame();

  // Only the window state is changed here. The controller hears of it and asks the view model to
  // hide, which it does only while a game runs.
  window_->showMinimized();
  if (c.hides) {
    ASSERT_TRUE(SpinUntil([&] { return !window_->isVisible(); }));
    EXPECT_TRUE(tray_.visible);
  } else {
    // In these rows nothing more is expected to happen, so there is no condition to spin on. The
    // loop is given time, and then the window must still be as it was.
    Settle();
    EXPECT_TRUE(window_->isVisible());
    EXPECT_TRUE(window_->windowStates() & Qt::WindowMinimized);
    EXPECT_EQ(tray_.created, 0);
  }

  // Back from the tray (or the task bar): shown, not minimised, in front.
  platform_.RestoreWindow();
  // The restore is done when the call returns, so its effects are checked without waiting.
  EXPECT_TRUE(window_->isVisible());
  EXPECT_FALSE(window_->windowStates() & Qt::WindowMinimized);
  EXPECT_FALSE(window_->flags() & Qt::WindowStaysOnTopHint);
  EXPECT_FALSE(tray_.visible);
  EXPECT_EQ(status_.calls, 1) << "shown again: nothing starts";
}

// The row names become parts of the test names, so they must be unique and made of letters, digits
// or underscores. The last row shows that a running game is not enough: without a tray host the
// window stays minimised.
INSTANTIATE_TEST_SUITE_P(Cases, MinimiseTest,
                         ::testing::Values(MinimiseCase{"NoGame", false, true, false},
                                           MinimiseCase{"GameRuns", true, true, true},
                                           MinimiseCase{"GameRunsNoTrayHost", true, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The first value ends the proof before the window is closed; the other three end it while the
// hidden window waits.
enum class ProofEnd { AlreadyDone, Consumed, Fails, Cancelled };

struct CloseCase {
  const char* name;
  bool game;
  bool yes;  // the answer to the question, when there is a game
  ProofEnd proof;
  // Expected.
  bool closes;
  // Whether the window hides to wait for the proof before it closes. The same value is expected of
  // the controller's waiting flag at the end, as nothing resets that flag.
  bool hides_first;
};

void PrintTo(const CloseCase& c, std::ostream* out) { *out << c.name; }

class CloseTest : public test::WindowFixture, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(CloseTest, ClosingFollowsTheGame) {
  const CloseCase& c = GetParam();
  MakeMain();
  ShowAndStart();
  std::shared_ptr<test::ScriptedRunningGame> game;
  if (c.game) {
    game = StartGame();
    if (c.proof == ProofEnd::AlreadyDone) {
      game->EndProof(launcher::launch::ProofOutcome::Consumed);
      // The end of the proof must have reached the task before the close, or the close would take
      // the waiting path instead.
      ASSERT_TRUE(SpinUntil([&] { return game->ProofTask().IsDone(); }));
    }
  }

  window_->close();
  if (c.game) {
    // The close was refused on the spot, and the question is put by a flow of its own, so the
    // dialog has to be waited for.
    EXPECT_TRUE(window_->isVisible()) << "the close waits for the question";
    ASSERT_TRUE(SpinUntil([&] { return Dialog() != nullptr; }));
    EXPECT_EQ(Dialog()->property("title").toString(), Strings::Get("CloseWhilePlayingTitle"));
    EXPECT_EQ(Dialog()->property("text").toString(), Strings::Get("CloseWhilePlaying"));
    AnswerDialog(c.yes);
  }
  if (c.game && c.yes) {
    ASSERT_TRUE(SpinUntil([&] {
      return Logged(
          " INFO launcher closed while the game runs (confirmed); ending the launch session");
    }));
  }
  if (c.hides_first) {
    ASSERT_TRUE(SpinUntil([&] { return !window_->isVisible(); }));
    EXPECT_TRUE(main_->WaitingForProof());
    Settle();
    // By now the close has been confirmed and the window has hidden, yet the run must not end,
    // since the proof is still open.
    EXPECT_EQ(closed_, 0) << "hidden until the launch proof is handed over";
    switch (c.proof) {
      case ProofEnd::Consumed:
        game->EndProof(launcher::launch::ProofOutcome::Consumed);
        break;
      case ProofEnd::Fails:
        // A failed or cancelled proof releases the window just as a consumed one does: the waiting
        // flow ignores how the proof ended.
        game->FailProof(std::make_exception_ptr(update::IOException("pipe broken")));
        break;
      case ProofEnd::Cancelled:
        game->FailProof(std::make_exception_ptr(update::OperationCanceled()));
        break;
      // Rows with this value do not hide first, so there is nothing left to end here.
      case ProofEnd::AlreadyDone:
        break;
    }
  }
  if (c.closes) {
    ASSERT_TRUE(SpinUntil([&] { return closed_ == 1; }));
    EXPECT_EQ(main_->WaitingForProof(), c.hides_first);
    // When the window waits, hiding it is the one change and closing the hidden window adds none.
    // When it does not wait, the close itself hides it.
    EXPECT_EQ(hides_, 1) << "hidden once, to wait or by closing";
    EXPECT_TRUE(main_->WindowToken().stop_requested());
  } else {
    Settle();
    EXPECT_EQ(closed_, 0);
    EXPECT_TRUE(window_->isVisible());
    EXPECT_FALSE(main_->CloseConfirmed());
    // After a No the token must stay live, because the status loop goes on with the window.
    EXPECT_FALSE(main_->WindowToken().stop_requested());
    EXPECT_FALSE(Logged("launcher closed while the game runs"));
  }
  EXPECT_FALSE(Logged("UI exception")) << LogText();
}

// A row without a game ignores its answer and its proof value. In the row answered No the proof is
// left running, because the window does not reach the wait.
INSTANTIATE_TEST_SUITE_P(
    Cases, CloseTest,
    ::testing::Values(CloseCase{"NoGame", false, false, ProofEnd::AlreadyDone, true, false},
                      CloseCase{"AnswerNo", true, false, ProofEnd::Consumed, false, false},
                      CloseCase{"YesProofDone", true, true, ProofEnd::AlreadyDone, true, false},
                      CloseCase{"YesProofConsumedLater", true, true, ProofEnd::Consumed, true,
                                true},
                      CloseCase{"YesProofFails", true, true, ProofEnd::Fails, true, true},
                      CloseCase{"YesProofCancelled", true, true, ProofEnd::Cancelled, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MainWindowTest, AfterNoTheNextCloseAsksAgainAndACloseWhileAskingOpensNoSecondQuestion) {
  MakeMain();
  ShowAndStart();
  const auto game = StartGame();
  window_->close();
  ASSERT_TRUE(SpinUntil([&] { return Dialog() != nullptr; }));
  // Both closes meet a question that is already up, so they are refused without starting another
  // flow.
  window_->close();
  window_->close();
  Settle();
  EXPECT_EQ(DialogCount(), 1);
  EXPECT_TRUE(main_->QuestionShown());
  AnswerDialog(false);
  // The flag and the dialog may clear at different moments. Waiting for both keeps the next lookup
  // from finding the old dialog.
  ASSERT_TRUE(SpinUntil([&] { return !main_->QuestionShown() && DialogCount() == 0; }));
  EXPECT_TRUE(window_->isVisible());

  // A No does not mark the close as confirmed, so this one has to ask from the start.
  window_->close();
  ASSERT_TRUE(SpinUntil([&] { return Dialog() != nullptr; }));
  AnswerDialog(false);
  ASSERT_TRUE(SpinUntil([&] { return !main_->QuestionShown(); }));
  EXPECT_EQ(closed_, 0);
}

TEST_F(MainWindowTest, ClosingWithoutAGameCancelsTheRunningInstallWithoutWaitingForIt) {
  MakeMain();
  ShowAndStart();
  DetachUi(vm_.RunAction(launcher::updater::UpdateAction::Install));
  ASSERT_TRUE(vm_.OperationCancellation());
  // The copy shares its stop state with the original, so the request can still be seen after the
  // view model has dropped its own.
  const std::stop_source running = *vm_.OperationCancellation();
  EXPECT_EQ(vm_.State(), LauncherState::Working);

  window_->close();
  EXPECT_EQ(closed_, 1) << "at once";
  EXPECT_TRUE(running.stop_requested());
  // The window did not wait for the install, so the test does: the cancelled operation has to wind
  // down and leave the working state.
  ASSERT_TRUE(SpinUntil([&] { return vm_.State() != LauncherState::Working; }));
}

TEST_F(MainWindowTest, ASelfUpdateRestartClosesWithoutTheQuestionOrTheProofWait) {
  MakeMain();
  ShowAndStart();
  const auto game = StartGame();  // its launch proof still running
  feed_.Publish("2.0.0", "new launcher build");
  hand_over_answer_ = true;

  DetachUi([](launcher::LauncherViewModel& vm) -> QCoro::Task<void> {
    co_await vm.TrySelfUpdateAsync(true);
  }(vm_));
  ASSERT_TRUE(SpinUntil([&] { return closed_ == 1; }));
  // The restarting state is what lets the close past both the question and the wait for the proof,
  // although a game is running and its proof is unfinished.
  EXPECT_TRUE(vm_.Restarting());
  EXPECT_EQ(shutdowns_, std::vector<int>{0});
  EXPECT_EQ(handed_args_, QStringList{"--fake"});
  EXPECT_EQ(hides_, 1) << "only the close";
  EXPECT_EQ(DialogCount(), 0);
  EXPECT_FALSE(Box());
  EXPECT_TRUE(Logged(" INFO self-update: restarting into the new launcher"));
}

TEST_F(MainWindowTest, TrayExitIsAProgrammaticCloseAndAsksOutsideTheHiddenWindow) {
  std::shared_ptr<test::ScriptedRunningGame> game;
  ASSERT_NO_FATAL_FAILURE(PlayWithTheWindowHidden(game));

  // A question inside the hidden window would never be seen, and would block every later
  // close: it comes as a box of its own.
  tray_.options->on_exit();
  ASSERT_TRUE(SpinUntil([&] { return Box() != nullptr; }));
  EXPECT_EQ(DialogCount(), 0);
  EXPECT_EQ(Box()->text(), Strings::Get("CloseWhilePlaying"));
  Box()->button(QMessageBox::No)->click();
  // The flag clears once the No has been taken. The window stays hidden, the launcher goes on, and
  // the next Exit can ask again.
  ASSERT_TRUE(SpinUntil([&] { return !main_->QuestionShown(); }));
  EXPECT_EQ(closed_, 0);
  EXPECT_FALSE(window_->isVisible());

  ASSERT_NO_FATAL_FAILURE(ExitFromTheTrayWhilePlaying());
  game->EndProof(launcher::launch::ProofOutcome::Consumed);
  ASSERT_TRUE(SpinUntil([&] { return closed_ == 1; }));
}

// While the hidden window waits for the launch proof, the tray's Exit is still there and a
// second launcher start shows the window again: neither may end the launcher before the
// proof is handed over.
TEST_F(MainWindowTest, AnotherCloseWhileWaitingForTheProofStillWaitsForIt) {
  std::shared_ptr<test::ScriptedRunningGame> game;
  ASSERT_NO_FATAL_FAILURE(PlayWithTheWindowHidden(game));
  ASSERT_NO_FATAL_FAILURE(ExitFromTheTrayWhilePlaying());

  // The close was confirmed before, so no question comes; the unfinished proof refuses it again.
  // The flow already waiting is kept, and no second one is started.
  tray_.options->on_exit();
  Settle();
  EXPECT_EQ(closed_, 0) << "the tray's Exit during the wait";

  platform_.RestoreWindow();
  ASSERT_TRUE(window_->isVisible());
  window_->close();
  // Gives the close time to go wrong: the window must neither end the run nor stay on screen.
  Settle();
  EXPECT_EQ(closed_, 0) << "a close of the window shown again during the wait";
  EXPECT_FALSE(window_->isVisible()) << "it hides again to wait";
  EXPECT_EQ(DialogCount(), 0) << "the close was confirmed already";

  game->EndProof(launcher::launch::ProofOutcome::Consumed);
  ASSERT_TRUE(SpinUntil([&] { return closed_ == 1; }));
  // Further turns of the loop would bring out a second close left over from the repeated requests;
  // the count has to stay at one.
  Settle();
  EXPECT_EQ(closed_, 1);
  EXPECT_FALSE(Logged("UI exception")) << LogText();
}

TEST_F(MainWindowTest, AFailedHandlerFlowIsLoggedAndTheWindowGoesOn) {
  MakeMain();
  ShowAndStart();
  DetachUi([]() -> QCoro::Task<void> {
    // The wait makes the exception come out of the event loop, after the call that detached the
    // flow has returned, where no caller could catch it.
    co_await QCoro::sleepFor(1ms);
    throw update::InvalidOperationException("handler broke");
  }());
  DetachUi([]() -> QCoro::Task<void> {
    co_await QCoro::sleepFor(1ms);
    // A cancellation is an ordinary end of a flow, so it must leave no trace in the log.
    throw update::OperationCanceled();
  }());
  ASSERT_TRUE(SpinUntil([&] { return Logged("handler broke"); }));
  EXPECT_TRUE(Logged(
      " ERROR UI exception (launcher kept running): InvalidOperationException: handler broke"))
      << LogText();
  // The wait above ended with the first flow's message; this gives the cancelled flow time to
  // finish before its absence from the log is checked.
  Settle();
  EXPECT_FALSE(Logged("OperationCanceled")) << LogText();

  vm_.SetSettingsOpen(true);
  QTest::keyClick(window_, Qt::Key_Escape);
  EXPECT_FALSE(vm_.SettingsOpen()) << "the window still answers";
  window_->close();
  EXPECT_EQ(closed_, 1);
}

}  // namespace
}  // namespace wn6::app::ui
