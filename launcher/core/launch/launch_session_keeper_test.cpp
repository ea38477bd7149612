/*
 * Runs the keeper against a scripted session service on a manual clock, so minutes of heartbeats
 * pass without real waiting. A test opens a keeper through the fixture, moves time with Pass, and
 * finishes with Stop, which also advances the clock because the end request may take time. The
 * fake records requests as they arrive and takes its answers from a queue; the fixture collects
 * the log lines. Expectations are then made on the beats, the end requests and the log.
 */
#include "launcher/core/launch/launch_session_keeper.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <thread>
#include <vector>

#include "launcher/core/launch/manual_time_test_support.h"
#include "launcher/core/qt_print_test_support.h"
#include "update/base/errors.h"

namespace wn6::launcher::launch {
namespace {

using namespace std::chrono_literals;
using async::ManualLauncherClock;

// A session service scripted by the test. Every answer can take time on the test clock, so a
// request can be caught in flight.
class FakeSource final : public ILaunchSessionSource {
 public:
  explicit FakeSource(ManualLauncherClock& clock) : clock_(clock) {}

  QCoro::Task<std::optional<LaunchSessionInfo>> OpenAsync(std::optional<LaunchGraphics> graphics,
                                                          std::stop_token token) override {
    // Recorded before the scripted error is thrown, so a failed open still shows what it was
    // given.
    opened_with = graphics;
    if (open_error) std::rethrow_exception(open_error);
    co_await clock_.Delay(0ms, token);
    // A copy: QCoro's co_return moves from a non-const lvalue, which would empty the
    // scripted answer for the next open.
    co_return std::optional<LaunchSessionInfo>(open_reply);
  }

  QCoro::Task<HeartbeatReply> HeartbeatAsync(QString ticket, Heartbeat beat,
                                             std::stop_token token) override {
    // Recorded before the delay, so a beat counts once it is sent, even if it is cancelled before
    // its answer.
    beats.push_back(beat);
    tickets.push_back(ticket);
    co_await clock_.Delay(beat_takes, token);
    // An empty script means a healthy service, so tests queue answers only for the beats they care
    // about.
    if (replies.empty()) co_return HeartbeatReply::Ok;
    auto next = replies.front();
    // Removed before the error is thrown, so each scripted answer serves one beat.
    replies.pop_front();
    if (next.error) std::rethrow_exception(next.error);
    co_return next.reply;
  }

  QCoro::Task<void> EndAsync(QString ticket, std::stop_token token) override {
    ended.push_back(ticket);
    co_await clock_.Delay(end_takes, token);
    if (end_error) std::rethrow_exception(end_error);
  }

  // When an error is set it wins and the reply is ignored.
  struct Answer {
    HeartbeatReply reply = HeartbeatReply::Ok;
    std::exception_ptr error;
  };

  // The 30 s interval is what the spans given to Pass are worked out from.
  std::optional<LaunchSessionInfo> open_reply = LaunchSessionInfo{"ticket-1", 30s};
  std::exception_ptr open_error;
  // The outer optional tells whether an open was requested at all, the inner one whether it
  // carried graphics.
  std::optional<std::optional<LaunchGraphics>> opened_with;
  std::deque<Answer> replies;
  std::chrono::milliseconds beat_takes{0};
  std::vector<Heartbeat> beats;
  std::vector<QString> tickets;
  std::chrono::milliseconds end_takes{0};
  std::exception_ptr end_error;
  std::vector<QString> ended;

 private:
  ManualLauncherClock& clock_;
};

class LaunchSessionKeeperTest : public ::testing::Test {
 public:
  QCoro::Task<std::unique_ptr<LaunchSessionKeeper>> Open() {
    LaunchSessionKeeperOptions options;
    options.clock = &clock_;
    // The end limit is left at its default of 5 s, which the end failure cases depend on. The
    // empty token never cancels.
    return LaunchSessionKeeper::OpenAsync(
        source_, graphics_, [this](const QString& line) { log_.push_back(line); }, {}, options);
  }

  std::unique_ptr<LaunchSessionKeeper> OpenKeeper() {
    auto task = Open();
    auto keeper = test::Await(task);
    // Drops the line about opening, so tests compare just what follows.
    log_.clear();
    return keeper;
  }

  // Moves time in `step`s for `span`, letting the keeper's loop run between steps.
  void Pass(std::chrono::milliseconds span, std::chrono::milliseconds step = 1s) {
    for (auto done = 0ms; done < span; done += step) {
      // Time may move only once the loop is waiting on the clock again; advancing earlier would
      // start its next wait late and shift the later beats. It also means that Pass fails if asked
      // to go on after the loop has ended.
      ASSERT_TRUE(test::SpinUntil([&] { return clock_.PendingDelays() > 0; }));
      clock_.Advance(step);
      QCoreApplication::processEvents();
    }
  }

  void Stop(LaunchSessionKeeper& keeper) {
    auto stop = keeper.StopAsync();
    // StopAsync may be waiting for the end request or its limit, and on this clock neither comes
    // due unless time is moved.
    while (!stop.isReady()) {
      if (!test::Step(clock_, stop, 1s)) break;
    }
    test::Await(stop);
  }

  // Declared before source_, which binds a reference to it while being constructed.
  ManualLauncherClock clock_;
  FakeSource source_{clock_};
  std::optional<LaunchGraphics> graphics_ = LaunchGraphics{"GPU", 4318, 1, {}, "A", "auto", false};
  std::vector<QString> log_;
};

TEST_F(LaunchSessionKeeperTest, OpenOutcomes) {
  struct Case {
    const char* name;
    std::optional<LaunchSessionInfo> reply;
    std::exception_ptr error;
    bool keeper;
    QString line;
  };
  const std::vector<Case> cases = {
      {"granted", LaunchSessionInfo{"t", 20s}, nullptr, true,
       "launch session opened (heartbeat 20 s)"},
      {"refused", std::nullopt, nullptr, false,
       "launch session: none (server unreachable or refused); the game starts without a ticket"},
      {"unexpected failure", std::nullopt, std::make_exception_ptr(update::JsonException("bad")),
       false, "launch session: open failed (JsonException)"},
  };
  for (const auto& c : cases) {
    source_.open_reply = c.reply;
    source_.open_error = c.error;
    log_.clear();
    auto task = Open();
    EXPECT_EQ(test::Await(task) != nullptr, c.keeper) << c.name;
    // Comparing the whole log also shows that each outcome writes exactly one line.
    EXPECT_EQ(log_, std::vector<QString>{c.line}) << c.name;
  }
  EXPECT_EQ(source_.opened_with, graphics_);
}

// Both exceptions reach the caller, but only the unreachable service leaves a log line; a
// cancellation is silent.
TEST_F(LaunchSessionKeeperTest, UnreachableAndCancellationPassOn) {
  source_.open_error = std::make_exception_ptr(LaunchSessionUnreachableException("http 503"));
  auto unreachable = Open();
  EXPECT_THROW(test::Await(unreachable), LaunchSessionUnreachableException);
  EXPECT_EQ(log_, std::vector<QString>{"launch session: server unreachable (http 503); retryable"});

  log_.clear();
  source_.open_error = std::make_exception_ptr(update::OperationCanceled());
  auto cancelled = Open();
  EXPECT_THROW(test::Await(cancelled), update::OperationCanceled);
  EXPECT_TRUE(log_.empty());
}

// Leaves the options at their defaults; with no session granted, OpenAsync returns before it
// chooses a clock.
TEST_F(LaunchSessionKeeperTest, NoSessionsGiveNoKeeper) {
  NoLaunchSessions none;
  auto task = LaunchSessionKeeper::OpenAsync(
      none, std::nullopt, [this](const QString& line) { log_.push_back(line); }, {});
  EXPECT_EQ(test::Await(task), nullptr);
  EXPECT_EQ(log_, std::vector<QString>{"launch session: none (server unreachable or refused); "
                                       "the game starts without a ticket"});
}

TEST_F(LaunchSessionKeeperTest, BeatsAtTheServersIntervalWithRisingSeq) {
  auto keeper = OpenKeeper();
  keeper->Start();
  keeper->Start();  // a second start changes nothing
  // One second short of the interval, so there must be no beat yet. The next second brings the
  // first, and 60 s more bring those at 60 s and 90 s. A second loop would double these counts.
  Pass(29s);
  EXPECT_TRUE(source_.beats.empty());
  Pass(1s);
  ASSERT_EQ(source_.beats.size(), 1u);
  Pass(60s);
  ASSERT_EQ(source_.beats.size(), 3u);
  for (std::size_t i = 0; i < source_.beats.size(); ++i) {
    EXPECT_EQ(source_.beats[i].seq, static_cast<std::int64_t>(i + 1));
    EXPECT_EQ(source_.tickets[i], "ticket-1");
  }
  Stop(*keeper);
  EXPECT_EQ(source_.ended, std::vector<QString>{"ticket-1"});
  // Beats answered without a preceding miss write nothing to the log.
  EXPECT_EQ(log_, std::vector<QString>{"launch session ended"});
}

TEST_F(LaunchSessionKeeperTest, GameEndingWithinTheFirstIntervalGetsOnlyTheEnd) {
  auto keeper = OpenKeeper();
  keeper->Start();
  Pass(10s);
  Stop(*keeper);
  auto never_started = OpenKeeper();
  // With no loop to wait for, StopAsync goes straight to the end request.
  Stop(*never_started);
  EXPECT_TRUE(source_.beats.empty());
  EXPECT_EQ(source_.ended.size(), 2u);
}

TEST_F(LaunchSessionKeeperTest, MissesAreLoggedAt1_5And20AndTheReturnOnce) {
  // Even turns answer Unreachable (11 times) and odd turns throw (10 times), so the 21 misses in a
  // row show that both kinds feed one count.
  for (int i = 0; i < 21; ++i) {
    FakeSource::Answer miss;
    if (i % 2 == 0) {
      miss.reply = HeartbeatReply::Unreachable;
    } else {
      miss.error = std::make_exception_ptr(update::IOException("reset"));  // counts as a miss
    }
    source_.replies.push_back(miss);
  }
  source_.replies.push_back({HeartbeatReply::Ok, nullptr});
  // A miss after the recovery must be logged as the first again, which proves that the count was
  // reset.
  source_.replies.push_back({HeartbeatReply::Unreachable, nullptr});
  auto keeper = OpenKeeper();
  keeper->Start();
  // 21 misses, one success and one more miss make 23 beats, 30 s apart.
  Pass(23 * 30s);
  std::vector<QString> misses;
  for (const auto& line : log_) {
    // Thrown errors write a line of their own besides the miss count; those are counted separately
    // below.
    if (!line.startsWith("launch session: heartbeat failed")) misses.push_back(line);
  }
  EXPECT_EQ(misses, (std::vector<QString>{
                        "launch session: server unreachable (1 heartbeats missed)",
                        "launch session: server unreachable (5 heartbeats missed)",
                        "launch session: server unreachable (20 heartbeats missed)",
                        "launch session: server reachable again after 21 missed heartbeats",
                        "launch session: server unreachable (1 heartbeats missed)",
                    }));
  EXPECT_EQ(std::count(log_.begin(), log_.end(), "launch session: heartbeat failed (IOException)"),
            10);
  Stop(*keeper);
}

TEST_F(LaunchSessionKeeperTest, ReportRidesUntilAnsweredThenGoneEndsTheLoop) {
  // The second answer throws despite its Ok, so the first two beats leave the report pending. The
  // third is Gone, which still counts as an answer and delivers it.
  source_.replies = {{HeartbeatReply::Unreachable, nullptr},
                     {HeartbeatReply::Ok, std::make_exception_ptr(update::IOException("reset"))},
                     {HeartbeatReply::Gone, nullptr}};
  ClientGfxReport report;
  report.quality = 3;
  auto keeper = OpenKeeper();
  keeper->SetPendingClientGfx(report);
  keeper->Start();
  Pass(90s);
  ASSERT_EQ(source_.beats.size(), 3u);
  for (const auto& beat : source_.beats) EXPECT_EQ(beat.client, report);
  EXPECT_TRUE(keeper->ClientGfxDelivered());
  EXPECT_EQ(keeper->PendingClientGfx(), std::nullopt);
  EXPECT_EQ(log_.back(), "launch session: the server ended it (expired or unknown)");
  EXPECT_EQ(clock_.PendingDelays(), 0);  // the loop has ended: no beats after Gone
  // Four more intervals, in which a loop still alive would have sent beats.
  clock_.Advance(120s);
  QCoreApplication::processEvents();
  EXPECT_EQ(source_.beats.size(), 3u);
  Stop(*keeper);
  EXPECT_EQ(source_.ended.size(), 1u);  // the end request still goes out
}

TEST_F(LaunchSessionKeeperTest, AnsweredReportIsSentOnceEvenIfReplacedDuringItsBeat) {
  source_.beat_takes = 5s;
  ClientGfxReport first, second;
  first.quality = 1;
  second.quality = 2;
  auto keeper = OpenKeeper();
  keeper->SetPendingClientGfx(first);
  keeper->Start();
  // The beat leaves at 30 s and is answered at 35 s, so 32 s falls in between.
  Pass(32s);  // the first beat is in flight
  keeper->SetPendingClientGfx(second);
  EXPECT_FALSE(keeper->ClientGfxDelivered());
  // Reaches 65 s: the answer at 35 s plus one full interval. That answer has cleared the second
  // report, so the second beat carries none.
  Pass(33s);
  ASSERT_EQ(source_.beats.size(), 2u);
  EXPECT_EQ(source_.beats[0].client, first);
  EXPECT_EQ(source_.beats[1].client, std::nullopt);
  EXPECT_TRUE(keeper->ClientGfxDelivered());
  EXPECT_EQ(keeper->PendingClientGfx(), std::nullopt);
  Stop(*keeper);
}

TEST_F(LaunchSessionKeeperTest, StopDuringAHeartbeatCancelsItQuietly) {
  // Far longer than the test runs, so the beat can end only by cancellation.
  source_.beat_takes = 1h;
  auto keeper = OpenKeeper();
  keeper->Start();
  Pass(31s);
  ASSERT_EQ(source_.beats.size(), 1u);
  Stop(*keeper);
  // No failed heartbeat is logged, because the loop's own token was stopped.
  EXPECT_EQ(log_, std::vector<QString>{"launch session ended"});
  EXPECT_EQ(source_.ended.size(), 1u);
}

TEST_F(LaunchSessionKeeperTest, EndFailuresAreLoggedNeverRaised) {
  struct Case {
    const char* name;
    std::chrono::milliseconds takes;
    std::exception_ptr error;
    QString line;
    std::chrono::milliseconds stop_takes;
  };
  // The hour-long request is cut off at the 5 s limit and logged as a timeout. The 4 s case must
  // finish after 4 s, not 5, which shows that the limit's timer is cancelled once the answer is
  // in.
  const std::vector<Case> cases = {
      {"fails at once", 0ms,
       std::make_exception_ptr(LaunchSessionUnreachableException("IOException")),
       "launch session: end failed (LaunchSessionUnreachableException); it expires on its own",
       0ms},
      {"no answer within 5 s", 1h, nullptr,
       "launch session: end failed (TimeoutException); it expires on its own", 5s},
      {"answers within 5 s", 4s, nullptr, "launch session ended", 4s},
  };
  for (const auto& c : cases) {
    source_.end_takes = c.takes;
    source_.end_error = c.error;
    auto keeper = OpenKeeper();
    const QDateTime before = clock_.UtcNow();
    Stop(*keeper);
    EXPECT_EQ(log_, std::vector<QString>{c.line}) << c.name;
    EXPECT_EQ(test::Elapsed(clock_, before), c.stop_takes) << c.name;
    // Neither a second end request nor a second log line may result.
    Stop(*keeper);  // a second stop does nothing
    EXPECT_EQ(log_.size(), 1u) << c.name;
  }
}

#ifndef NDEBUG
TEST_F(LaunchSessionKeeperTest, AnotherThreadIsStopped) {
  // This style runs the test again in a new process for the fatal statement, which suits code that
  // starts threads. The parent never executes that statement, so its keeper is still usable and is
  // stopped normally.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto keeper = OpenKeeper();
  EXPECT_DEATH(std::thread([&] { keeper->SetPendingClientGfx(ClientGfxReport{}); }).join(),
               "LaunchSessionKeeper used on a thread that does not own it");
  Stop(*keeper);
}
#endif

}  // namespace
}  // namespace wn6::launcher::launch
