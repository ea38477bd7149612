// The watch of a game started in a graphics mode the launcher installed (a watched start):
// the start-up watchdog, the verdict on the run, the step-down and the one restart. An AMD
// machine whose automatic mode installs 3.0.2 (A) first, with 1.10.3 (B) and 1.7.3 (C)
// behind it; the games are scripted by the test.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QTimer>

#include "launcher/core/async/spin_until_test_support.h"
#include "launcher/core/headless.h"
#include "launcher/core/headless_options.h"
#include "launcher/core/launcher_view_model_graphics_test_support.h"
#include "launcher/core/launcher_view_model_play_test_support.h"
#include "launcher/core/qt_print_test_support.h"
#include "launcher/core/strings.h"

namespace wn6::launcher::test {
namespace {

using async::test::SpinUntil;
using launch::ProofOutcome;
using play_test::FakeGame;
using play_test::FakeStarter;
using ::testing::HasSubstr;

// Runs a view model over scripted services and a manual clock, and checks when a watched game is
// killed, how its end is judged, what is saved and how often it is started again. A test calls
// MakeViewModel first, since vm_ is empty until then, and Play next. It then scripts the game's
// end by setting its proof and its exit, and lets the waiting flows run with DriveUntil or Finish.
// Those two move time only while something waits on the clock, so the tests can compare seconds
// exactly.
class WatchTest : public GraphicsServicesFixture<FakeStarter> {
 public:
  WatchTest() : GraphicsServicesFixture("wn6-watch") {}

  // The seed is saved before the view model is built over the store; without a seed nothing is
  // written. The check and the GPU detection are run to their end here, so Play starts from a
  // settled state.
  void MakeViewModel(const std::function<void(LauncherSettings&)>& seed = {}) {
    if (seed) {
      LauncherSettings settings = store_.Load();
      seed(settings);
      store_.Save(settings);
    }
    vm_ = std::make_unique<LauncherViewModel>(WithGraphics(&source_));
    Spin(vm_->CheckAsync());
    Spin(vm_->DetectGpuAsync());
  }

  // Takes the task by value to keep it alive until it is ready. The clock stands still here, so a
  // flow that needs time to pass must be driven with DriveUntil.
  void Spin(QCoro::Task<void> task) {
    ASSERT_TRUE(SpinUntil([&] { return task.isReady(); }));
  }

  // Plays, and waits until the game of that start is there.
  void Play() {
    // Counted before the start, so the check also holds when games were started earlier in the
    // test.
    const std::size_t before = starter_.games.size();
    Spin(vm_->OnPrimaryAsync());
    ASSERT_EQ(starter_.games.size(), before + 1);
  }

  // Moves the clock a second at a time whenever a flow waits on it, until `done` holds.
  void DriveUntil(const std::function<bool()>& done) {
    ASSERT_TRUE(SpinUntil([&] {
      if (done()) return true;
      if (clock_.PendingDelays() == 0) return false;
      // Work already queued may make `done` true without any time passing. Asking again after it
      // settles keeps the clock from going a second too far, which would upset checks such as the
      // one for exactly 105 seconds.
      async::test::SettleBeforeTimeMoves();
      if (done()) return true;
      clock_.Advance(1s);
      return done();
    }));
  }
  // Lets the watch of the last game, and the step-down and check it runs, reach their end
  // (or the next start).
  void Finish() {
    // After a restart the state can read Playing again, so a current game other than this one also
    // ends the wait. No current game while still Playing does not. At least one game must have
    // been started.
    const IRunningGame* last = starter_.games.back().get();
    DriveUntil([&] {
      return vm_->State() != LauncherState::Playing ||
             (vm_->CurrentGame() && vm_->CurrentGame().get() != last);
    });
  }

  // The list holds pointers, so a reference taken here stays good when a restart adds another
  // game.
  FakeGame& GameAt(std::size_t index) { return *starter_.games.at(index); }

  LogLines log_;
  // Declared last, so it is destroyed before log_ and before the base fixture's services, which it
  // uses.
  std::unique_ptr<LauncherViewModel> vm_;
};

TEST_F(WatchTest, AnEarlyProofPassesAtOnceHidesAndForgetsTheModesHangs) {
  MakeViewModel([&](LauncherSettings& s) {
    s.dxvk_auto.gpu_key = addons::DxvkAuto::GpuKey(machine_.gpu);
    s.dxvk_auto.hangs[QStringLiteral("A")] = 1;
  });
  Play();
  EXPECT_TRUE(log_.Has("gfx: game starts with mode A (watched)"));
  const auto& environment = starter_.starts.at(0).environment;
  ASSERT_TRUE(environment);
  EXPECT_EQ(environment->value("DXVK_LOG_LEVEL"), "none");
  EXPECT_TRUE(environment->contains("VK_LOADER_DRIVERS_DISABLE"));
  EXPECT_TRUE(environment->value("DXVK_STATE_CACHE_PATH").endsWith("/.hwn6/gfx"));

  GameAt(0).proof.Set(ProofOutcome::Consumed);
  // The watchdog's next look ends it: a second on, or two when the proof's end reached the
  // watch only after that look began.
  const QDateTime proof_at = clock_.UtcNow();
  DriveUntil([&] { return platform_.hide_count == 1; });
  EXPECT_LE(proof_at.secsTo(clock_.UtcNow()), 2);
  const int saves = store_.SaveCount();
  // The pass alone leaves the seeded count in place; it is gone only after the game has exited.
  ASSERT_EQ(vm_->Settings().dxvk_auto.hangs.count(QStringLiteral("A")), 1u);
  // Far beyond the 105 second limit, so a watchdog that was still running would have a kill due.
  clock_.Advance(300s);
  EXPECT_EQ(GameAt(0).kills, 0);
  GameAt(0).exit.Set(0);
  Finish();
  EXPECT_EQ(platform_.restore_count, 1);
  EXPECT_TRUE(vm_->Settings().dxvk_auto.hangs.empty());
  EXPECT_GT(store_.SaveCount(), saves);
  EXPECT_EQ(vm_->State(), LauncherState::Ready);
  EXPECT_EQ(starter_.starts.size(), 1u);
}

TEST_F(WatchTest, APassWithoutAHangCountSavesNothing) {
  MakeViewModel();
  Play();
  GameAt(0).window = true;
  // The window passes the start: nothing more is read on the clock.
  DriveUntil([&] { return clock_.PendingDelays() == 0; });
  // Read after the start has passed, so saves made by the start itself do not count.
  const int saves = store_.SaveCount();
  GameAt(0).proof.Set(ProofOutcome::Consumed);
  GameAt(0).exit.Set(0);
  Finish();
  EXPECT_EQ(store_.SaveCount(), saves);
  EXPECT_EQ(GameAt(0).kills, 0);
}

TEST_F(WatchTest, ASilentStartIsEndedAfter105SecondsAndStartedOnceMore) {
  MakeViewModel();
  Play();
  FakeGame& first = GameAt(0);
  const QDateTime started = clock_.UtcNow();
  DriveUntil([&] { return first.kills > 0; });
  // DriveUntil stops at the first kill and steps by one second, so the limit can be compared
  // exactly.
  EXPECT_EQ(started.secsTo(clock_.UtcNow()), 105);
  EXPECT_EQ(first.kills, 1);
  DriveUntil([&] { return starter_.games.size() == 2u; });
  const std::vector<std::string> after = log_.Messages();
  // Gives the index of the first line with the prefix, or the number of lines when there is none.
  // The chain of comparisons below therefore checks presence as well as order: a missing line gets
  // the largest index and fails its comparison.
  const auto find = [&](const std::string& prefix) {
    return std::find_if(after.begin(), after.end(),
                        [&](const std::string& line) { return line.rfind(prefix, 0) == 0; }) -
           after.begin();
  };
  const auto warning = find("gfx watchdog: no progress for 105 s, ending pid 4100");
  const auto proof = find("launch proof: GameExited");
  const auto exited = find("game exited with code 137 after 105 s");
  EXPECT_LT(warning, proof);
  EXPECT_LT(proof, exited);
  EXPECT_LT(exited, static_cast<long>(after.size()));
  // The first hang keeps the mode and restarts once.
  EXPECT_TRUE(log_.Has("gfx: starting the game again once with the adjusted mode"));
  EXPECT_EQ(vm_->Settings().dxvk_auto.hangs.at(QStringLiteral("A")), 1);
  GameAt(1).proof.Set(ProofOutcome::Consumed);
  GameAt(1).exit.Set(0);
  Finish();
}

TEST_F(WatchTest, ACrashStepsDownAndRestartsOnceNeverTwice) {
  MakeViewModel();
  Play();
  // A crash, unlike a first hang, gives the mode up at once: A fails and the restart runs B. When
  // B crashes too it joins the failed list, but no third game starts although C is left.
  GameAt(0).proof.Set(ProofOutcome::GameExited);
  GameAt(0).exit.Set(3);
  DriveUntil([&] { return starter_.games.size() == 2u; });
  EXPECT_TRUE(log_.Has("gfx: game starts with mode B (watched)"));
  EXPECT_EQ(vm_->State(), LauncherState::Playing);

  const int checks = updater_.check_calls;
  GameAt(1).proof.Set(ProofOutcome::GameExited);
  GameAt(1).exit.Set(3);
  Finish();
  // Finish may return as soon as the state leaves Playing. Waiting for a check beyond the earlier
  // count lets the flow after the crash get further before the games and the state are read.
  DriveUntil([&] { return updater_.check_calls > checks; });
  EXPECT_EQ(starter_.games.size(), 2u);
  EXPECT_EQ(vm_->Settings().dxvk_auto.failed, std::vector<QString>({"3.0.2", "1.10.3"}));
  EXPECT_EQ(vm_->CrashHintValue(), Strings::Get("GfxStartFailed"));
  EXPECT_EQ(vm_->State(), LauncherState::Ready);
}

TEST_F(WatchTest, AGameTheGraphicsSettingsEndIsNeitherKilledNorJudged) {
  MakeViewModel();
  Play();
  vm_->MarkClosedForGfx(GameAt(0).Pid());
  // The watchdog's limit passes and it leaves the game alone.
  const QDateTime started = clock_.UtcNow();
  // The clock moves only while something waits on it, so getting to 105 seconds also shows that
  // the mark did not end the waiting early.
  DriveUntil([&] { return started.secsTo(clock_.UtcNow()) >= 105 && clock_.PendingDelays() == 0; });
  clock_.Advance(15s);
  EXPECT_EQ(GameAt(0).kills, 0);
  GameAt(0).proof.Set(ProofOutcome::GameExited);
  // 137, the code of a killed process. Without the mark, a game that exits before its proof with a
  // code other than 0 is judged a crash, as in the test above.
  GameAt(0).exit.Set(128 + 9);
  Finish();
  EXPECT_TRUE(
      log_.Has("gfx: the player closed the game to change the graphics setting (not judged)"));
  EXPECT_FALSE(vm_->ClosedForGfx());
  EXPECT_EQ(vm_->ClosedForGfxPid(), 0);
  EXPECT_EQ(starter_.games.size(), 1u);
  EXPECT_TRUE(vm_->Settings().dxvk_auto.failed.empty());
  EXPECT_FALSE(vm_->CrashHint());
}

TEST_F(WatchTest, ForeignGraphicsFilesAreNotWatchedAndKeepDozenDropsOneVariable) {
  MakeViewModel([](LauncherSettings& s) { s.dxvk_mode = QStringLiteral("off"); });
  // With the mode off and these files in the game folder, the start is logged as mode M and
  // without "(watched)".
  testing::WriteFile(Game() / "d3d11.dll", addons::PeImage(addons::kX64, "someone else's"));
  testing::WriteFile(Game() / "dxgi.dll", addons::PeImage(addons::kX64, "someone else's too"));
  vm_->SetGfxKeepDozen(true);
  Play();
  EXPECT_TRUE(log_.Has("gfx: game starts with mode M"));
  const auto& environment = starter_.starts.at(0).environment;
  ASSERT_TRUE(environment);
  EXPECT_FALSE(environment->contains("VK_LOADER_DRIVERS_DISABLE"));
  EXPECT_EQ(environment->value("DXVK_LOG_LEVEL"), "none");
  // Not watched: no watchdog waits on the clock, and the run is never judged.
  EXPECT_EQ(clock_.PendingDelays(), 0);
  // Advanced directly, because DriveUntil never moves a clock that nothing waits on.
  clock_.Advance(120s);
  GameAt(0).proof.Set(ProofOutcome::GameExited);
  GameAt(0).exit.Set(3);
  Finish();
  EXPECT_EQ(GameAt(0).kills, 0);
  EXPECT_EQ(starter_.games.size(), 1u);
  EXPECT_FALSE(vm_->CrashHint());
  EXPECT_TRUE(vm_->Settings().dxvk_auto.failed.empty());
}

TEST_F(WatchTest, HeadlessGfxWatchFollowsTheOneRestartToItsEnd) {
  MakeViewModel();
  starter_.on_start = [this](FakeGame& game) {
    // The new game is already in the list, so the size is 1 for the first start. It is read now
    // and captured by value, since the list may have grown when the timer fires. The timer sets
    // the outcome on a later turn of the event loop, not in the middle of the start.
    const bool first = starter_.games.size() == 1;
    QTimer::singleShot(0, [&game, first] {
      game.proof.Set(first ? ProofOutcome::GameExited : ProofOutcome::Consumed);
      game.exit.Set(first ? 3 : 0);
    });
  };
  HeadlessOptions options;
  options.mode = HeadlessMode::Play;
  options.gfx_watch = true;
  QStringList lines;
  std::optional<int> code;
  // The lambda is called on the spot and `run` is its task. The closure is gone after this
  // statement, so the coroutine captures nothing and gets all it needs as parameters, which live
  // in its frame.
  auto run = [](HeadlessOptions options, LauncherViewModel& vm, QStringList& lines,
                NullPlatform& platform, std::optional<int>& code) -> QCoro::Task<void> {
    code = co_await Headless::RunAsync(
        options, vm, [&lines](const QString& line) { lines << line; }, platform, {});
  }(options, *vm_, lines, platform_, code);
  DriveUntil([&] { return code.has_value(); });
  EXPECT_EQ(code, 0);
  QStringList watch_lines;
  for (const QString& line : lines) {
    if (line.startsWith("game started") || line.startsWith("gfx watch")) watch_lines << line;
  }
  // The result is 0 because the second game's end counts, not the crash of the first. No hang was
  // recorded, so the last line ends right after "hangs ".
  EXPECT_EQ(watch_lines,
            QStringList({"game started, pid 4100; watching until it is gone",
                         "game started again, pid 4101",
                         "gfx watch: games 4100,4101, hint \"" + Strings::Get("GfxRestarting") +
                             "\", now mode B, failed A, hangs "}));
}

}  // namespace
}  // namespace wn6::launcher::test
