// Mode Play of the headless driver over a scripted game, starter and session service, the
// test moving the manual clock while the run's waits pass.

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include "launcher/core/async/spin_until_test_support.h"
#include "launcher/core/headless.h"
#include "launcher/core/headless_options.h"
#include "launcher/core/launcher_view_model_play_test_support.h"
#include "launcher/core/launcher_view_model_test_support.h"
#include "launcher/core/qt_print_test_support.h"
#include "launcher/core/strings.h"

namespace wn6::launcher {
namespace {

using launch::ProofOutcome;
using play_test::FakeGame;
using namespace std::chrono_literals;

class HeadlessPlayTest : public play_test::SessionsFixture {
 public:
  HeadlessPlayTest() : SessionsFixture("wn6-headless-play") {}

  void MakeViewModel(bool with_sessions) {
    vm_ = std::make_unique<LauncherViewModel>(with_sessions ? WithSessions() : Services());
  }

  // Runs the mode to its end, moving the clock by `step` whenever the run waits on it.
  int Play(bool gfx_watch, std::chrono::milliseconds step = 50ms) {
    HeadlessOptions options;
    options.mode = HeadlessMode::Play;
    options.gfx_watch = gfx_watch;
    std::optional<int> code;
    auto run = [](HeadlessOptions options, LauncherViewModel& vm, QStringList& lines,
                  NullPlatform& platform, std::optional<int>& code) -> QCoro::Task<void> {
      code = co_await Headless::RunAsync(
          options, vm, [&lines](const QString& line) { lines << line; }, platform, {});
    }(options, *vm_, lines_, platform_, code);
    for (int i = 0; !code && i < 10'000; ++i) {
      QCoreApplication::processEvents();
      if (code || clock_.PendingDelays() == 0) continue;
      async::test::SettleBeforeTimeMoves();
      if (!code) clock_.Advance(step);
    }
    return code.value_or(-1);
  }

  // The mode's own lines from the start on, without the progress lines of the check after
  // the game.
  QStringList PlayLines() const {
    QStringList lines;
    for (const QString& line : lines_) {
      if (line.startsWith(QLatin1String("game started")) || !lines.isEmpty()) {
        if (!line.startsWith(QLatin1Char('['))) lines << line;
      }
    }
    return lines;
  }

  std::unique_ptr<LauncherViewModel> vm_;
  QStringList lines_;
};

TEST_F(HeadlessPlayTest, TheRunEndsByTheProofTheSessionAndTheWatch) {
  struct Case {
    const char* name;
    bool sessions;
    std::function<void(FakeGame&)> script;
    int code;
    QStringList lines;
    bool game_running_at_end;
  };
  const QString waiting = "game started, pid 4100; waiting for it to read the launch proof";
  const Case cases[] = {
      {"never read",
       false,
       [](FakeGame& game) { game.proof.Set(ProofOutcome::GaveUp); },
       1,
       {waiting, "launch proof: GaveUp"},
       true},
      {"read, no session",
       false,
       [](FakeGame& game) { game.proof.Set(ProofOutcome::Consumed); },
       0,
       {waiting, "launch proof: Consumed"},
       true},
      {"read, session, crash",
       true,
       // The exit comes first: the graphics report then reads nothing.
       [](FakeGame& game) {
         game.exit.Set(128 + 11);
         game.proof.Set(ProofOutcome::Consumed);
       },
       0,
       {waiting, "launch proof: Consumed",
        "launch session open; keeping it alive until the game exits", "game exited with code 139"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lines_.clear();
    starter_.games.clear();
    starter_.next_pid = 4100;
    sessions_.ended.clear();
    // The game's outcomes arrive from the event loop, as a real game's do.
    starter_.on_start = [script = c.script](FakeGame& game) {
      QTimer::singleShot(0, [&game, script] { script(game); });
    };
    MakeViewModel(c.sessions);
    EXPECT_EQ(Play(false), c.code);
    EXPECT_EQ(PlayLines(), c.lines);
    ASSERT_EQ(starter_.games.size(), 1u);
    EXPECT_EQ(vm_->CurrentGame() != nullptr, c.game_running_at_end);
    // A session is over when the run ends on it.
    if (c.sessions) {
      EXPECT_EQ(sessions_.ended.size(), 1u);
    }
    starter_.games[0]->exit.Set(0);
    QCoreApplication::processEvents();
  }
}

TEST_F(HeadlessPlayTest, AStartThatFailsEndsWithTheStateAndOne) {
  MakeViewModel(false);
  starter_.error =
      std::make_exception_ptr(update::FileNotFoundException("game exe not found", "/x/wn6.exe"));
  EXPECT_EQ(Play(false), 1);
  EXPECT_EQ(lines_.last(), "exit 1");
  EXPECT_TRUE(lines_[lines_.size() - 2].startsWith("state: Error, "));
  EXPECT_TRUE(lines_[lines_.size() - 2].contains(", error: "));
}

TEST_F(HeadlessPlayTest, GfxWatchFollowsTheGameUntilItIsGone) {
  MakeViewModel(true);
  starter_.on_start = [](FakeGame& game) {
    QTimer::singleShot(0, [&game] {
      game.exit.Set(3);
      game.proof.Set(ProofOutcome::Consumed);
    });
  };
  EXPECT_EQ(Play(true, 200ms), 0);
  EXPECT_EQ(PlayLines(), QStringList({"game started, pid 4100; watching until it is gone",
                                      "gfx watch: games 4100, hint \"" + Strings::Get("CrashHint") +
                                          "\", now mode off, failed , hangs "}));
}

}  // namespace
}  // namespace wn6::launcher
