// The play flow and the game's watch on a manual clock, with a game, a game starter and a
// session service scripted by the test.

#include <QFuture>
#include <QPromise>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <sstream>

#include "launcher/core/launch/launch_session_keeper.h"
#include "launcher/core/launcher_view_model_play_test_support.h"
#include "launcher/core/launcher_view_model_test_support.h"
#include "launcher/core/log.h"
#include "launcher/core/strings.h"

namespace wn6::launcher::test {
namespace {

using async::test::SpinUntil;
using launch::ProofOutcome;
using play_test::FakeGame;
using play_test::SessionsFixture;

// Each test starts after a finished check, with a view model wired to the scripted starter and
// session service. The tests press the primary button, then set the game's proof and exit outcomes
// by hand and move the manual clock themselves.
class PlayTest : public SessionsFixture {
 public:
  // The base class owns sessions_, so the pointer WithSessions() gives to vm_ is valid from
  // construction until vm_ is gone.
  PlayTest() : SessionsFixture("wn6-play", OctoberNoon()), vm_(WithSessions()) {
    Log::SetEcho(&log_);
    Run(vm_.CheckAsync());
  }
  // A graphics report that began reads the client log on a pool thread; its last read comes
  // back before the test's objects go.
  ~PlayTest() override {
    // A report is awaited only where a session was granted and the proof was logged as Consumed.
    // Its reads are spaced by pauses on the manual clock, so the clock must be moved on here or
    // the closing "client gfx: " line might not come.
    if (sessions_.grant && log_.str().find("launch proof: Consumed") != std::string::npos) {
      const auto reported = [&] { return log_.str().find("client gfx: ") != std::string::npos; };
      EXPECT_TRUE(SpinUntil([&] {
        clock_.Advance(5s);
        return reported();
      }));
    }
    // The echo points at log_, so it is taken off before the members are destroyed.
    Log::SetEcho(nullptr);
  }

  // ASSERT_TRUE needs a function returning void, so the wait lives here and the constructor can
  // use it too. A failure leaves only Run; the calling test goes on.
  void Run(QCoro::Task<void> task) {
    ASSERT_TRUE(SpinUntil([&] { return task.isReady(); }));
  }

  // Moves the manual clock on by `span` in steps of `step`, letting the flows run between.
  void Pass(std::chrono::milliseconds span, std::chrono::milliseconds step = 1s) {
    // Events run before each step so that waits are registered before time moves, and after it so
    // that whatever fell due can continue. A span that is no multiple of the step is overshot: 2.5
    // s in 1 s steps moves the clock 3 s.
    for (auto done = 0ms; done < span; done += step) {
      QCoreApplication::processEvents();
      clock_.Advance(step);
      QCoreApplication::processEvents();
    }
  }

  // Lets the watch and the flows it starts reach their next wait.
  void Settle() {
    // One resumed coroutine may queue the next, hence several rounds. The clock stands still, so
    // timed waits stay pending.
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  }

  // A start that throws adds no game, so the index counts successful starts; at() throws when
  // there is none.
  FakeGame& Game(std::size_t index = 0) { return *starter_.games.at(index); }
  // Compared before and after a step to tell whether that step ran a new update check.
  int Checks() const { return updater_.check_calls; }

  std::ostringstream log_;
  LauncherViewModel vm_;
};

TEST_F(PlayTest, ARunFromStartToExitWithASession) {
  ASSERT_EQ(vm_.State(), LauncherState::Ready);
  // The task is ready once the game has started, not when it ends; the watch runs on behind it.
  Run(vm_.OnPrimaryAsync());
  ASSERT_EQ(starter_.starts.size(), 1u);
  EXPECT_EQ(starter_.starts[0].entry_point, QStringLiteral("wn6.exe"));
  EXPECT_EQ(starter_.starts[0].root, vm_.GameFolder());
  // The ticket reaches the game's environment, and the environment holds nothing else here.
  ASSERT_TRUE(starter_.starts[0].environment);
  EXPECT_EQ(starter_.starts[0].environment->keys(), QStringList{"HWN6_LAUNCH_TICKET"});
  EXPECT_EQ(starter_.starts[0].environment->value("HWN6_LAUNCH_TICKET"), "secret-ticket-7");
  EXPECT_EQ(vm_.State(), LauncherState::Playing);
  EXPECT_EQ(vm_.StateText(), Strings::Get("StatePlaying"));
  EXPECT_EQ(vm_.CurrentGame().get(), &Game());
  ASSERT_NE(vm_.CurrentSessionKeeper(), nullptr);
  ASSERT_EQ(sessions_.opened_with.size(), 1u);
  EXPECT_EQ(sessions_.opened_with[0]->mode, QStringLiteral("off"));
  EXPECT_EQ(sessions_.opened_with[0]->choice, QStringLiteral("default"));

  // The proof is taken at once: the window goes, and comes back when the game ends.
  Game().proof.Set(ProofOutcome::Consumed);
  Settle();
  EXPECT_EQ(platform_.hide_count, 1);
  EXPECT_TRUE(vm_.TryHideWhilePlaying());
  // Thirty steps of 1 s go past the 20 s in the scripted grant, enough for a heartbeat. They are
  // also the "after 30 s" expected in the log, since the clock does not move again before the
  // exit.
  Pass(30s);
  EXPECT_FALSE(sessions_.beats.empty());

  // Taken just before the exit, so the one extra check below is the one the game's end sets off.
  const int checks = Checks();
  Game().exit.Set(0);
  Settle();
  EXPECT_EQ(sessions_.ended, std::vector<QString>{"secret-ticket-7"});
  EXPECT_EQ(vm_.CurrentGame(), nullptr);
  EXPECT_EQ(vm_.CurrentSessionKeeper(), nullptr);
  EXPECT_EQ(platform_.restore_count, 1);
  EXPECT_EQ(Checks(), checks + 1);
  EXPECT_EQ(vm_.State(), LauncherState::Ready);
  EXPECT_FALSE(vm_.TryHideWhilePlaying());

  const std::string log = log_.str();
  EXPECT_THAT(log, ::testing::HasSubstr("game started (pid 4100)"));
  EXPECT_THAT(log, ::testing::HasSubstr("launch proof: Consumed"));
  EXPECT_THAT(log, ::testing::HasSubstr("game exited with code 0 after 30 s"));
  // The ticket goes to the game through its environment and must not show up in any log line of
  // the run.
  EXPECT_THAT(log, ::testing::Not(::testing::HasSubstr("secret-ticket-7")));
}

// The proof outcome GameExited makes these runs unwatched: the launcher window stays up throughout
// and the game is not killed.
TEST_F(PlayTest, UnwatchedRunsOnlyShowAHintForAnEarlyCrash) {
  struct Case {
    std::chrono::seconds run;
    int code;
    bool hint;
  };
  // A hint needs both an early end and a nonzero code: 5 s with code 0 gives none, nor does 20 s
  // with code 3. The last code, 139, is the usual form for a process ended by signal 11.
  const Case cases[] = {
      {5s, 3, true},
      {5s, 0, false},
      {20s, 3, false},
      {5s, 128 + 11, true},
  };
  std::size_t index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    Run(vm_.OnPrimaryAsync());
    ASSERT_EQ(starter_.games.size(), index + 1);
    // The view model is shared by all the cases, so this also shows that a new start clears the
    // hint left by the round before.
    EXPECT_FALSE(vm_.CrashHint());
    Game(index).proof.Set(ProofOutcome::GameExited);
    Settle();
    Pass(c.run);
    Game(index).exit.Set(c.code);
    Settle();
    EXPECT_EQ(vm_.CrashHint().has_value(), c.hint);
    if (c.hint) {
      EXPECT_EQ(vm_.CrashHint(), Strings::Get("CrashHint"));
      EXPECT_EQ(vm_.CrashHintValue(), Strings::Get("CrashHint"));
    }
    EXPECT_EQ(platform_.hide_count, 0);
    EXPECT_EQ(Game(index).kills, 0);
    EXPECT_EQ(vm_.State(), LauncherState::Ready);
    ++index;
  }
}

TEST_F(PlayTest, TheClientsGraphicsReportGoesOutWithTheNextHeartbeat) {
  const std::filesystem::path logs = std::filesystem::path(vm_.GameFolder().toStdString()) / "Logs";
  std::filesystem::create_directories(logs);
  // The name carries the game's pid; 4100 is the first one FakeStarter hands out.
  testing::WriteFile(logs / "wn6_P4100_Player.log",
                     "SystemInfo.graphicsDeviceName: Test GPU\n"
                     "DevicesLevel.GetQualityLevel: 3\n");
  Run(vm_.OnPrimaryAsync());
  Game().proof.Set(ProofOutcome::Consumed);
  // The file is read on a pool thread, so a fixed number of event rounds would not be enough; the
  // log line tells when the result is in.
  ASSERT_TRUE(SpinUntil(
      [&] { return log_.str().find("client gfx: device=\"Test GPU\"") != std::string::npos; }));
  Pass(25s);
  ASSERT_FALSE(sessions_.beats.empty());
  ASSERT_TRUE(sessions_.beats.back().client);
  EXPECT_EQ(sessions_.beats.back().client->quality, 3);
  EXPECT_EQ(sessions_.beats.back().client->device, QStringLiteral("Test GPU"));
  Game().exit.Set(0);
  Settle();
}

TEST_F(PlayTest, WithoutAClientLogTheReportGivesUpAfterItsReads) {
  Run(vm_.OnPrimaryAsync());
  Game().proof.Set(ProofOutcome::Consumed);
  Settle();
  const auto gave_up = [&] {
    return log_.str().find("client gfx: no client log found") != std::string::npos;
  };
  // Each read is followed by a pause beside the session's heartbeat wait.
  for (int i = 0; i < 40 && !gave_up(); ++i) {
    // Two pending delays mean that the heartbeat and the report's pause are both waiting.
    // Advancing sooner could spend the 5 s before the pause is registered. The loop allows at most
    // 40 steps, 200 s.
    ASSERT_TRUE(SpinUntil([&] { return gave_up() || clock_.PendingDelays() >= 2; }));
    if (!gave_up()) clock_.Advance(5s);
  }
  EXPECT_THAT(log_.str(), ::testing::HasSubstr("client gfx: no client log found"));
  Game().exit.Set(0);
  Settle();
}

TEST_F(PlayTest, AGameTheGraphicsSettingsEndedIsNotJudgedAndItsMarkIsCleared) {
  Run(vm_.OnPrimaryAsync());
  Game().proof.Set(ProofOutcome::Consumed);
  Settle();
  // The mark must be set before the exit. A nonzero code after 2 s looks like the early crash that
  // earns a hint in an unwatched run, so the missing hint shows that the mark counted.
  vm_.MarkClosedForGfx(Game().Pid());
  Pass(2s);
  Game().exit.Set(128 + 9);
  Settle();
  EXPECT_THAT(log_.str(),
              ::testing::HasSubstr("gfx: the player closed the game to change the graphics setting "
                                   "(not judged)"));
  EXPECT_FALSE(vm_.CrashHint());
  EXPECT_FALSE(vm_.ClosedForGfx());
  EXPECT_EQ(vm_.ClosedForGfxPid(), 0);
  EXPECT_EQ(vm_.State(), LauncherState::Ready);
}

TEST_F(PlayTest, TheWindowEndingTheSessionFirstLeavesTheWatchNothingToEnd) {
  Run(vm_.OnPrimaryAsync());
  Game().proof.Set(ProofOutcome::Consumed);
  Settle();
  Run(vm_.EndSessionAsync());
  EXPECT_EQ(sessions_.ended.size(), 1u);
  EXPECT_EQ(vm_.CurrentSessionKeeper(), nullptr);
  // With the session already ended, a second call sends nothing, and neither does the game's exit
  // below.
  Run(vm_.EndSessionAsync());
  Game().exit.Set(0);
  Settle();
  EXPECT_EQ(sessions_.ended.size(), 1u);
  EXPECT_EQ(vm_.CurrentGame(), nullptr);
}

TEST_F(PlayTest, AnUnreachableSessionServerStartsNothingAndRetriesThePlay) {
  // FakeSessions throws each queued error once, so the first press fails and the second gets the
  // usual grant.
  sessions_.open_errors.push_back(std::make_exception_ptr(
      launch::LaunchSessionUnreachableException(QStringLiteral("no answer"))));
  Run(vm_.OnPrimaryAsync());
  EXPECT_TRUE(starter_.starts.empty());
  EXPECT_EQ(vm_.State(), LauncherState::Error);
  EXPECT_EQ(vm_.ErrorText(), Strings::Get("ErrorServerStarting"));
  EXPECT_THAT(vm_.ErrorCodeValue().toStdString(), ::testing::HasSubstr("SERVER-"));

  const int checks = Checks();
  // After this error the button goes straight back to playing, so the number of checks stays the
  // same.
  Run(vm_.OnPrimaryAsync());
  EXPECT_EQ(Checks(), checks);
  ASSERT_EQ(starter_.starts.size(), 1u);
  EXPECT_EQ(vm_.State(), LauncherState::Playing);
  Game().proof.Set(ProofOutcome::Consumed);
  Game().exit.Set(0);
  Settle();
}

TEST_F(PlayTest, AGameThatCannotStartEndsItsSessionAndOffersACheck) {
  // The starter throws this once, after recording the attempt. The session is opened before the
  // start, so it has to be ended again.
  starter_.error = std::make_exception_ptr(
      update::FileNotFoundException("game exe not found", "/games/wn6.exe"));
  Run(vm_.OnPrimaryAsync());
  EXPECT_EQ(vm_.State(), LauncherState::Error);
  EXPECT_EQ(vm_.ErrorText(), Strings::Get("ErrorGameNotFound"));
  EXPECT_THAT(vm_.ErrorCodeValue().toStdString(), ::testing::HasSubstr("NOGAME-"));
  EXPECT_EQ(sessions_.ended, std::vector<QString>{"secret-ticket-7"});
  EXPECT_EQ(vm_.CurrentGame(), nullptr);
  EXPECT_EQ(vm_.CurrentSessionKeeper(), nullptr);

  const int checks = Checks();
  // Here the button runs a check instead of a start; the single recorded start is still the failed
  // one.
  Run(vm_.OnPrimaryAsync());
  EXPECT_EQ(Checks(), checks + 1);
  EXPECT_EQ(starter_.starts.size(), 1u);
}

TEST_F(PlayTest, WithoutASessionTheGameGetsNoEnvironmentAtAll) {
  sessions_.grant.reset();
  Run(vm_.OnPrimaryAsync());
  ASSERT_EQ(starter_.starts.size(), 1u);
  // No environment is passed at all, which is not the same as passing an empty one.
  EXPECT_FALSE(starter_.starts[0].environment);
  EXPECT_EQ(vm_.CurrentSessionKeeper(), nullptr);
  Game().proof.Set(ProofOutcome::Consumed);
  Game().exit.Set(0);
  Settle();
  EXPECT_TRUE(sessions_.ended.empty());
  EXPECT_EQ(vm_.CurrentGame(), nullptr);
}

// Holds no view model of its own, so that the test can destroy one while its game is still
// running.
class PlayLifetimeTest : public SessionsFixture {
 public:
  PlayLifetimeTest() : SessionsFixture("wn6-play") {}
};

// A watch outliving its view model stops without touching it.
TEST_F(PlayLifetimeTest, AWatchWhoseViewModelIsGoneEndsQuietly) {
  auto vm = std::make_unique<LauncherViewModel>(WithSessions());
  auto check = vm->CheckAsync();
  ASSERT_TRUE(SpinUntil([&] { return check.isReady(); }));
  auto play = vm->OnPrimaryAsync();
  ASSERT_TRUE(SpinUntil([&] { return play.isReady(); }));
  std::shared_ptr<FakeGame> game = starter_.games.at(0);
  // Proof and exit are both still open, so the watch is waiting at this moment; the outcomes set
  // next wake it with its view model gone.
  vm.reset();
  game->proof.Set(ProofOutcome::Consumed);
  game->exit.Set(0);
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(platform_.hide_count, 0);
  EXPECT_EQ(platform_.restore_count, 0);
}

}  // namespace
}  // namespace wn6::launcher::test
