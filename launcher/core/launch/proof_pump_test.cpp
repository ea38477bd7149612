/*
 * Runs the proof pump against an in-memory pipe and a hand-driven clock, so minutes of polling
 * pass without real waiting. The fixture owns what the pump refers to: the pipe, the clock, the
 * exit flag, the log and the stop source. A test starts a pump, whose first proof is in the pipe
 * by the time the call returns, then lets time pass in poll-sized steps while it plays the game by
 * taking bytes or setting the exit flag. Finally it checks the outcome, and often the log and the
 * elapsed time.
 */
#include "launcher/core/launch/proof_pump.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "launcher/core/launch/launch_proof.h"
#include "launcher/core/launch/manual_time_test_support.h"
#include "launcher/core/qt_print_test_support.h"
#include "update/base/errors.h"

namespace wn6::launcher::launch {
namespace {

using namespace std::chrono_literals;
using async::ManualLauncherClock;

constexpr std::int32_t kPid = 4242;

// The pipe as the game and the launcher share it.
class FakePipe final : public IProofChannel {
 public:
  void Write(QByteArrayView bytes) override {
    if (fail_write) throw update::IOException("pipe closed");
    content.append(bytes);
    ++writes;
  }
  std::int32_t Available() override {
    if (fail_available) throw update::IOException("proof pipe peek failed (error 109)");
    const auto unread = static_cast<std::int32_t>(content.size());
    // The count is taken before the hook runs, so the pump gets a number that is already out of
    // date, as when the game reads right after the peek. Clearing the hook first makes it run
    // once.
    if (const auto hook = std::exchange(after_count, nullptr)) hook();
    return unread;
  }
  QByteArray Drain(std::int32_t count) override {
    if (fail_drain) throw update::IOException("proof pipe drain failed");
    // Stands for the game reading between the pump's count and its drain; unlike after_count, it
    // runs on every drain until cleared.
    if (before_drain) before_drain();
    return Take(count);
  }

  // The game's side.
  QByteArray Take(qsizetype count) {
    // Asking for more than is left is fine, which lets tests use 256 to mean the whole proof.
    QByteArray taken = content.first(std::min(count, content.size()));
    content.remove(0, taken.size());
    return taken;
  }

  QByteArray content;
  int writes = 0;
  bool fail_write = false;
  bool fail_available = false;
  bool fail_drain = false;
  std::function<void()> before_drain;
  // Runs once, just after the next count was taken: what the game does meanwhile.
  std::function<void()> after_count;
};

class ProofPumpTest : public ::testing::Test {
 public:
  // The pump keeps references to pipe_ and clock_, so tests reset the pipe by assigning to it in
  // place.
  QCoro::Task<ProofOutcome> Start(ProofPumpOptions options = {}) {
    return ProofPump::RunAsync(
        pipe_, kPid, [this] { return exited_; }, clock_,
        [this](const QString& line) { log_.push_back(line); }, stop_.get_token(), options);
  }

  // Moves time in poll steps until the pump ends or `limit` has passed, calling `game` with
  // the time passed so far before each step.
  void RunFor(QCoro::Task<ProofOutcome>& pump, std::chrono::milliseconds limit,
              const std::function<void(std::chrono::milliseconds)>& game = {}) {
    const QDateTime from = clock_.UtcNow();
    while (test::Elapsed(clock_, from) < limit) {
      if (game) game(test::Elapsed(clock_, from));
      // A false result means the pump ended, so time stops there and the elapsed time shows when
      // it finished.
      if (!test::Step(clock_, pump, 250ms)) break;
    }
  }

  ProofOutcome Finish(QCoro::Task<ProofOutcome>& pump) {
    // Only spins the event loop: a pump still waiting on the clock fails here, since nobody moves
    // time.
    EXPECT_TRUE(test::SpinUntil([&] { return pump.isReady(); }));
    return test::Await(pump);
  }

  int Count(const QString& line) const {
    return static_cast<int>(std::count(log_.begin(), log_.end(), line));
  }

  ManualLauncherClock clock_;
  const QDateTime start_ = clock_.UtcNow();
  FakePipe pipe_;
  bool exited_ = false;
  std::vector<QString> log_;
  std::stop_source stop_;
};

TEST_F(ProofPumpTest, ReadAtOnceIsConsumedAfterTheGrace) {
  auto pump = Start();
  ASSERT_EQ(pipe_.writes, 1);
  std::optional<QString> error;
  EXPECT_TRUE(LaunchProof::TryValidate(pipe_.Take(256), kPid, start_.toSecsSinceEpoch(), error))
      << error->toStdString();
  RunFor(pump, 10s);
  EXPECT_EQ(Finish(pump), ProofOutcome::Consumed);
  // Read seen at the first poll, 250 ms, plus the 3,000 ms grace.
  EXPECT_EQ(test::Elapsed(clock_, start_), 3250ms);
  EXPECT_EQ(log_, (std::vector<QString>{"launch proof written", "launch proof read by the game"}));
}

TEST_F(ProofPumpTest, OutcomeAtTheFirstPoll) {
  struct Case {
    const char* name;
    std::function<void(ProofPumpTest&)> game;
    ProofOutcome outcome;
  };
  const std::vector<Case> cases = {
      {"exited unread", [](ProofPumpTest& t) { t.exited_ = true; }, ProofOutcome::GameExited},
      {"read, then exited", [](ProofPumpTest& t) { t.pipe_.Take(256), t.exited_ = true; },
       ProofOutcome::Consumed},
      // The game reads the proof and ends between the pump's count and its look at the game.
      {"read and exited just after the count",
       [](ProofPumpTest& t) {
         // The first poll has already noted the game as running and gets a nonzero count, so it
         // goes on; the second finds the pipe empty, which wins over the exit.
         t.pipe_.after_count = [&t] { t.pipe_.Take(256), t.exited_ = true; };
       },
       ProofOutcome::Consumed},
      {"count fails while running", [](ProofPumpTest& t) { t.pipe_.fail_available = true; },
       ProofOutcome::PipeBroken},
      {"count fails after exit",
       [](ProofPumpTest& t) { t.pipe_.fail_available = true, t.exited_ = true; },
       ProofOutcome::GameExited},
  };
  for (const auto& c : cases) {
    pipe_ = FakePipe();
    exited_ = false;
    auto pump = Start();
    c.game(*this);
    RunFor(pump, 10min);
    EXPECT_EQ(Finish(pump), c.outcome) << c.name;
  }
}

TEST_F(ProofPumpTest, UntouchedProofIsReplacedAfter20SecondsAndTheGameGetsTheFreshOne) {
  auto pump = Start();
  const QByteArray first = pipe_.content;
  QByteArray got;
  RunFor(pump, 30s, [&](std::chrono::milliseconds elapsed) {
    // 25 s is past the refresh at 20.25 s, so the game takes the second proof.
    if (elapsed >= 25s && got.isEmpty()) got = pipe_.Take(256);
  });
  EXPECT_EQ(Finish(pump), ProofOutcome::Consumed);
  EXPECT_EQ(Count("launch proof unread for 20 s, refreshed"), 1);
  EXPECT_NE(got, first);
  // Refreshed at the first poll past 20 s, so it is issued for that second and still valid.
  std::optional<QString> error;
  EXPECT_TRUE(LaunchProof::TryValidate(got, kPid, start_.toSecsSinceEpoch() + 25, error));
  EXPECT_EQ(got.split('\n')[2].trimmed().toLongLong(), start_.toSecsSinceEpoch() + 20);
}

TEST_F(ProofPumpTest, NeverReadRefreshesEvery20SecondsAndGivesUpAfter600) {
  auto pump = Start();
  RunFor(pump, 11min);
  EXPECT_EQ(Finish(pump), ProofOutcome::GaveUp);
  // The age must exceed 600 s, so the poll at exactly 600 s goes on and the next one gives up.
  EXPECT_EQ(test::Elapsed(clock_, start_), 600'250ms);
  // One refresh at the first poll after each 20 s of age: 20.25 s, 40.5 s, ..., 587.25 s.
  EXPECT_EQ(Count("launch proof unread for 20 s, refreshed"), 29);
  EXPECT_EQ(log_.back(), "launch proof still unread after 600 s, giving up");
  EXPECT_EQ(pipe_.content.size(), pipe_.Available());  // exactly one proof in the pipe
  EXPECT_EQ(pipe_.content.count("WN6_LAUNCH_PROOF_V1"), 1);
}

TEST_F(ProofPumpTest, AgesComeFromTheClockUnlessASourceIsGiven) {
  // A clock that jumps past the give-up age between two polls: the pump gives up at once,
  // without refreshing first.
  auto pump = Start();
  ASSERT_TRUE(test::SpinUntil([&] { return clock_.PendingDelays() > 0; }));
  clock_.Advance(601s);
  EXPECT_EQ(Finish(pump), ProofOutcome::GaveUp);
  EXPECT_EQ(log_, (std::vector<QString>{"launch proof written",
                                        "launch proof still unread after 600 s, giving up"}));

  // Ages read elsewhere ignore the jump.
  pipe_ = FakePipe();
  log_.clear();
  ProofPumpOptions frozen;
  // A source that stands still keeps every age at zero, so neither a refresh nor giving up can
  // come due.
  frozen.monotonic_now = [] { return std::chrono::steady_clock::time_point(); };
  auto patient = Start(frozen);
  ASSERT_TRUE(test::SpinUntil([&] { return clock_.PendingDelays() > 0; }));
  clock_.Advance(601s);
  RunFor(patient, 1s);
  EXPECT_FALSE(patient.isReady());
  pipe_.Take(256);
  RunFor(patient, 5s);
  EXPECT_EQ(Finish(patient), ProofOutcome::Consumed);
  EXPECT_EQ(Count("launch proof unread for 20 s, refreshed"), 0);
}

TEST_F(ProofPumpTest, PartlyReadProofIsLeftAlone) {
  auto pump = Start();
  // With 10 bytes gone the unread count no longer equals the size written, which rules out a
  // refresh at any age.
  const QByteArray head = pipe_.Take(10);
  RunFor(pump, 2min);
  EXPECT_FALSE(pump.isReady());
  EXPECT_EQ(Count("launch proof unread for 20 s, refreshed"), 0);
  const QByteArray whole = head + pipe_.Take(256);
  std::optional<QString> error;
  EXPECT_TRUE(LaunchProof::TryValidate(whole, kPid, start_.toSecsSinceEpoch(), error));
  RunFor(pump, 3min);
  EXPECT_EQ(Finish(pump), ProofOutcome::Consumed);
}

TEST_F(ProofPumpTest, GameReadingDuringTheDrainKeepsItsProofWhole) {
  struct Case {
    const char* name;
    qsizetype game_reads;
  };
  for (const Case c : {Case{"all of it", 256}, Case{"a part", 30}}) {
    pipe_ = FakePipe();
    auto pump = Start();
    const QByteArray first = pipe_.content;
    QByteArray game_got;
    // Fires at the 20.25 s poll, when the refresh is due. If the game took all, the drain comes
    // back empty and nothing is written; if it took 30 bytes, the drained rest goes back into the
    // pipe.
    pipe_.before_drain = [&] { game_got = pipe_.Take(c.game_reads); };
    RunFor(pump, 21s);
    pipe_.before_drain = nullptr;
    game_got += pipe_.Take(256);
    EXPECT_EQ(game_got, first) << c.name;
    EXPECT_EQ(Count("launch proof unread for 20 s, refreshed"), 0) << c.name;
    RunFor(pump, 30s);
    EXPECT_EQ(Finish(pump), ProofOutcome::Consumed) << c.name;
    log_.clear();
  }
}

TEST_F(ProofPumpTest, DrainFailureBreaksThePipeAndWriteFailuresEndTheTask) {
  {
    auto pump = Start();
    pipe_.fail_drain = true;
    RunFor(pump, 30s);
    EXPECT_EQ(Finish(pump), ProofOutcome::PipeBroken);
  }
  {
    pipe_ = FakePipe();
    auto pump = Start();
    // Set after the first write succeeded, so it is the refresh that fails; that error isn't
    // turned into an outcome.
    pipe_.fail_write = true;
    RunFor(pump, 30s);
    EXPECT_TRUE(test::SpinUntil([&] { return pump.isReady(); }));
    EXPECT_THROW(test::Await(pump), update::IOException);
  }
  {
    pipe_ = FakePipe();
    pipe_.fail_write = true;
    auto pump = Start();
    // The first write comes before the pump's first wait, so the task has failed before any time
    // passes.
    EXPECT_TRUE(pump.isReady());
    EXPECT_THROW(test::Await(pump), update::IOException);
  }
}

TEST_F(ProofPumpTest, CancellationEndsTheTaskAndNoSinkStillGivesOutcomes) {
  auto pump = Start();
  test::Step(clock_, pump, 250ms);
  stop_.request_stop();
  EXPECT_TRUE(test::SpinUntil([&] { return pump.isReady(); }));
  EXPECT_THROW(test::Await(pump), update::OperationCanceled);

  pipe_ = FakePipe();
  // Called directly because stop_ stays stopped once requested; the empty token can't cancel and
  // the empty sink drops the lines.
  auto silent = ProofPump::RunAsync(pipe_, kPid, [] { return true; }, clock_, {}, {});
  RunFor(silent, 10s);
  EXPECT_EQ(Finish(silent), ProofOutcome::GameExited);
}

}  // namespace
}  // namespace wn6::launcher::launch
