#include "app/os/posix/running_game.h"

#include <QByteArray>
#include <QDateTime>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/os/posix/stand_in_game_test_support.h"
#include "launcher/core/async/spin_until_test_support.h"
#include "launcher/core/launch/launch_proof.h"

namespace wn6::app {
namespace {

namespace fs = std::filesystem;
using launcher::async::test::SpinUntil;
using launcher::launch::LaunchProof;
using launcher::launch::ProofOutcome;
using ::testing::ElementsAre;
using testing_support::StandInFolder;

// The log sink does nothing but is not empty: Start would replace an empty one with the launcher's
// own log.
RunningGameOptions FastPump() {
  RunningGameOptions options;
  options.pump.poll = std::chrono::milliseconds(5);
  options.pump.grace_after_read = std::chrono::milliseconds(5);
  options.log = [](const QString&) {};
  return options;
}

std::shared_ptr<RunningGame> StartStandIn(const StandInFolder& game,
                                          std::optional<QProcessEnvironment> environment = {},
                                          RunningGameOptions options = FastPump()) {
  return RunningGame::Start(game.Exe(), game.Root(), {}, environment, std::move(options));
}

// Gives nullopt when the task is not done by the time SpinUntil gives up, so a stuck task fails
// the comparison in the test instead of hanging it.
template <typename T>
std::optional<T> Outcome(const launcher::async::SharedTask<T>& task) {
  if (!SpinUntil([&] { return task.IsDone(); })) return std::nullopt;
  std::optional<T> value;
  // The task is passed as a parameter because a coroutine keeps its parameters in its own frame,
  // while captures would die with this temporary lambda. `out` refers to the local value, which is
  // why the function spins until it is filled before returning.
  [](launcher::async::SharedTask<T> shared, std::optional<T>& out) -> QCoro::Task<void> {
    out = co_await shared.Get();
  }(task, value);
  SpinUntil([&] { return value.has_value(); });
  return value;
}

QByteArray FromHex(const std::string& hex) { return QByteArray::fromHex(QByteArray(hex.c_str())); }

// The game's environment entries in the order it saw them, with the "env " prefix removed.
std::vector<std::string> Environment(const StandInFolder& game) { return game.Recorded("env ", 0); }

// What the game sees of the launcher: its environment, its descriptors, its signals and its
// session, and a proof it can use.
TEST(RunningGameTest, TheGameGetsThePipeTheEnvironmentAndCleanSignals) {
  StandInFolder game("proof now\nend exit 0\n");
  // Set in this order on purpose: the environment block follows the order of environ, and the
  // ordered comparison further down depends on it.
  setenv("WN6_TEST_INHERITED", "from the launcher", 1);
  setenv("WN6_TEST_KEPT", "kept", 1);
  QProcessEnvironment pairs;
  pairs.insert(QStringLiteral("WN6_TEST_INHERITED"), QStringLiteral("replaced"));
  pairs.insert(QStringLiteral("WN6_TEST_PAIR_A"), QStringLiteral("a"));
  pairs.insert(QStringLiteral("WN6_TEST_PAIR_B"), QStringLiteral("b"));

  // The launcher ignores SIGPIPE and blocks signals of its own; neither reaches the game.
  struct sigaction ignore {};
  // An ignored signal stays ignored across an exec, and a blocked one stays blocked, so the game
  // would inherit both if the spawn did not reset them.
  ignore.sa_handler = SIG_IGN;
  struct sigaction old_pipe {};
  ::sigaction(SIGPIPE, &ignore, &old_pipe);
  sigset_t block;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR2);
  sigset_t old_mask;
  ::pthread_sigmask(SIG_BLOCK, &block, &old_mask);
  // The game has been spawned by the time this returns, so the test's own signal state and
  // variables can be put back straight away.
  const auto running = StartStandIn(game, pairs);
  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::sigaction(SIGPIPE, &old_pipe, nullptr);
  unsetenv("WN6_TEST_INHERITED");
  unsetenv("WN6_TEST_KEPT");

  EXPECT_EQ(Outcome(running->ProofTask()), ProofOutcome::Consumed);
  EXPECT_EQ(Outcome(running->ExitTask()), 0);

  const std::vector<std::string> env = Environment(game);
  std::vector<std::string> ours;
  std::copy_if(env.begin(), env.end(), std::back_inserter(ours),
               [](const std::string& e) { return e.rfind("WN6_", 0) == 0; });
  // The replaced value stays where the inherited one stood; the new pairs follow in order.
  EXPECT_THAT(ours,
              ElementsAre("WN6_TEST_INHERITED=replaced", "WN6_TEST_KEPT=kept",
                          "WN6_LAUNCH_PIPE_HANDLE=3", "WN6_TEST_PAIR_A=a", "WN6_TEST_PAIR_B=b"));
  // An exact list, so a launcher descriptor that leaked into the game would show up as an extra
  // entry.
  EXPECT_THAT(game.Recorded("fd ", 0), ElementsAre("0", "1", "2", "3"));
  // The launcher makes its write end non-blocking. That flag belongs to one end's open file
  // description, so the game's read end must remain blocking.
  EXPECT_TRUE(game.Recorded("fd3 blocking"));
  EXPECT_TRUE(game.Recorded("mask empty"));
  EXPECT_TRUE(game.Recorded("sigpipe default"));
  EXPECT_TRUE(game.Recorded("sid own"));

  const std::vector<std::string> proofs = game.Recorded("proof ", 0);
  // Stops here if the count is wrong, as the check below reads proofs[0].
  ASSERT_EQ(proofs.size(), 1u);
  std::optional<QString> error;
  // Validated against this game's pid and the current time, which shows that the pump composed the
  // proof for the process it started.
  EXPECT_TRUE(LaunchProof::TryValidate(FromHex(proofs[0]), running->Pid(),
                                       QDateTime::currentSecsSinceEpoch(), error))
      << error.value_or(QString()).toStdString();
}

// Pairs are set by name after the pipe variable, so one of that name wins; the pipe itself
// stays on descriptor 3.
TEST(RunningGameTest, AGivenPipeVariableReplacesTheStartersValue) {
  StandInFolder game("proof now\nend exit 0\n");
  QProcessEnvironment pairs;
  pairs.insert(QStringLiteral("WN6_LAUNCH_PIPE_HANDLE"), QStringLiteral("7"));
  const auto running = StartStandIn(game, pairs);
  EXPECT_EQ(Outcome(running->ExitTask()), 0);
  // The pump ends after the game: a pump left waiting at the test's end is a leak.
  EXPECT_TRUE(Outcome(running->ProofTask()).has_value());
  const std::vector<std::string> env = Environment(game);
  EXPECT_EQ(std::count(env.begin(), env.end(), "WN6_LAUNCH_PIPE_HANDLE=7"), 1);
  // Counts entries of this name with any value. One here and one for "=7" above mean the value was
  // replaced, not added as a duplicate.
  EXPECT_EQ(std::count_if(
                env.begin(), env.end(),
                [](const std::string& e) { return e.rfind("WN6_LAUNCH_PIPE_HANDLE=", 0) == 0; }),
            1);
  EXPECT_TRUE(game.Recorded("fd3 blocking"));
}

TEST(RunningGameTest, ExitCodesAndProofOutcomes) {
  struct Case {
    std::string script;
    int code;
    ProofOutcome proof;
  };
  // Exit code and proof outcome vary independently: code 3 appears with a consumed proof and with
  // one never read. A death by signal 9 is reported as 128 + 9 = 137.
  const Case cases[] = {
      {"proof now\nend exit 0\n", 0, ProofOutcome::Consumed},
      {"proof now\nend exit 3\n", 3, ProofOutcome::Consumed},
      {"proof never\nend exit 3\n", 3, ProofOutcome::GameExited},
      {"proof never\nend signal 9\n", 128 + 9, ProofOutcome::GameExited},
      // A game that takes its proof in two reads with a pause between them.
      {"proof pieces 10 100\nend exit 0\n", 0, ProofOutcome::Consumed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    StandInFolder game(c.script);
    const auto running = StartStandIn(game);
    EXPECT_EQ(Outcome(running->ExitTask()), c.code);
    EXPECT_EQ(Outcome(running->ProofTask()), c.proof);
    EXPECT_FALSE(running->HasGameWindow());
    // After the end a kill has nothing to reach.
    running->Kill();
    // Asking again gives the same code: the exit task is shared, and Kill returns early once the
    // code has been stored.
    EXPECT_EQ(Outcome(running->ExitTask()), c.code);
  }
}

TEST(RunningGameTest, KillEndsAHangingGameAlone) {
  StandInFolder game("proof now\nend hang\n");
  const auto running = StartStandIn(game);
  EXPECT_EQ(Outcome(running->ProofTask()), ProofOutcome::Consumed);
  // The proof is consumed but the game still runs, so the end of the pump does not end the game.
  EXPECT_FALSE(running->ExitTask().IsDone());
  running->Kill();
  // 128 + 9 = 137, the reaped signal death, which also shows that the kill reached the game.
  EXPECT_EQ(Outcome(running->ExitTask()), 128 + SIGKILL);
  running->Kill();
}

// Lists what each open descriptor of this process points to. The directory being iterated has a
// descriptor too, which adds the same single entry to each call, so the sizes of two calls can
// still be compared.
std::vector<std::string> OwnFdTargets() {
  std::vector<std::string> targets;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    // With an error code, an entry whose link cannot be read is skipped instead of throwing.
    std::error_code error;
    const fs::path target = fs::read_symlink(entry.path(), error);
    if (!error) targets.push_back(target.string());
  }
  return targets;
}

// Once the pump has ended the launcher holds nothing of the pipe: the game's read end is the
// only one left.
TEST(RunningGameTest, NoEndOfThePipeStaysWithTheLauncherAfterThePump) {
  StandInFolder game("proof now\nrun 400\nend exit 0\n");
  const auto running = StartStandIn(game);
  std::error_code error;
  // The link text carries the pipe's inode number, which both ends share, so this one string finds
  // either end among the launcher's descriptors.
  const std::string pipe =
      fs::read_symlink("/proc/" + std::to_string(running->Pid()) + "/fd/3", error).string();
  ASSERT_FALSE(error);
  ASSERT_EQ(pipe.rfind("pipe:", 0), 0u);
  const std::vector<std::string> during = OwnFdTargets();
  // These two are the write end and the launcher's own reader; Start has already closed its copy
  // of the read end given to the game.
  EXPECT_EQ(std::count(during.begin(), during.end(), pipe), 2);

  EXPECT_EQ(Outcome(running->ProofTask()), ProofOutcome::Consumed);
  // The game is still running, so the count of 0 below is due to the end of the pump and not to
  // the game's exit.
  EXPECT_FALSE(running->ExitTask().IsDone());
  const std::vector<std::string> after = OwnFdTargets();
  EXPECT_EQ(std::count(after.begin(), after.end(), pipe), 0);
  EXPECT_EQ(Outcome(running->ExitTask()), 0);
}

TEST(RunningGameTest, AProgramThatCannotStartIsTheSystemsError) {
  StandInFolder game("");
  // With no execute bit set at all, the system refuses the exec even for root, so the test does
  // not depend on who runs it.
  fs::permissions(game.Exe(), fs::perms::owner_read | fs::perms::owner_write);
  wn6::testing::WriteFile(game.Exe(), "not a program");
  const auto before = OwnFdTargets().size();
  EXPECT_THROW(StartStandIn(game), std::system_error);
  // The pipe is made before the spawn, so its descriptors have to be closed while the exception
  // unwinds for the count to match again.
  EXPECT_EQ(OwnFdTargets().size(), before);
}

}  // namespace
}  // namespace wn6::app
