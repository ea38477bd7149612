/*
 * Exercises the coroutine helpers: blocking calls on workers, clocks, shared tasks, detached
 * tasks, the pump and posting to a thread. SingleThreadPump::Run drives a flow to its end and
 * returns its result or rethrows its error, which is how most outcomes reach the assertions. Flows
 * that are left pending are moved on by a manual clock or a stop source, and SpinUntil then waits
 * for their effects. Where real threads take part, atomics or joins fix the order of events, not
 * sleeps alone.
 */
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "launcher/core/async/clock.h"
#include "launcher/core/async/fire_and_forget.h"
#include "launcher/core/async/run_blocking.h"
#include "launcher/core/async/shared_task.h"
#include "launcher/core/async/single_thread_pump.h"
#include "launcher/core/async/spin_until_test_support.h"
#include "launcher/core/log.h"
#include "launcher/core/qt_print_test_support.h"
#include "testing/qt/manual_launcher_clock.h"
#include "testing/temp_dir.h"
#include "update/base/errors.h"

namespace wn6::launcher::async {
namespace {

using namespace std::chrono_literals;
using update::OperationCanceled;

using test::SpinUntil;

TEST(RunBlockingTest, ResultArrivesOnTheOwnerThreadFromAWorker) {
  QThread* owner = QThread::currentThread();
  // Written on the worker and read after Run has returned, when the job is over.
  std::thread::id worker;
  auto flow = [&]() -> QCoro::Task<int> {
    int value = co_await RunBlocking([&] {
      worker = std::this_thread::get_id();
      return 41;
    });
    EXPECT_EQ(QThread::currentThread(), owner);
    co_return value + 1;
  };
  EXPECT_EQ(SingleThreadPump::Run(flow), 42);
  EXPECT_NE(worker, std::this_thread::get_id());
}

TEST(RunBlockingTest, ErrorsKeepTheirTypeAndMoveOnlyResultsPass) {
  auto failing = []() -> QCoro::Task<void> {
    co_await RunBlocking([] { throw update::IOException("disk gone"); });
  };
  // Caught by hand and not with EXPECT_THROW, because the message has to survive the change of
  // thread as well as the type.
  try {
    SingleThreadPump::Run(failing);
    FAIL() << "no error";
  } catch (const update::IOException& e) {
    EXPECT_STREQ(e.what(), "disk gone");
  }

  auto move_only = []() -> QCoro::Task<int> {
    auto owned = co_await RunBlocking([] { return std::make_unique<int>(7); });
    co_return *owned;
  };
  EXPECT_EQ(SingleThreadPump::Run(move_only), 7);
}

TEST(RunBlockingTest, StopTokenReachesTheBlockingCall) {
  std::stop_source stop;
  // Tells the canceller that the job is running. Without it the stop could come before the start,
  // and the test would cover the case of the already stopped token instead.
  std::atomic<bool> entered{false};
  auto flow = [&]() -> QCoro::Task<void> {
    co_await RunBlocking(stop.get_token(), [&](std::stop_token token) {
      entered = true;
      while (!token.stop_requested()) std::this_thread::sleep_for(1ms);
      update::ThrowIfStopRequested(token);
    });
  };
  std::jthread canceller([&] {
    while (!entered) std::this_thread::sleep_for(1ms);
    stop.request_stop();
  });
  EXPECT_THROW(SingleThreadPump::Run(flow), OperationCanceled);
}

TEST(RunBlockingTest, AlreadyStoppedTokenDoesNotStartTheCall) {
  std::stop_source stop;
  stop.request_stop();
  bool ran = false;
  auto flow = [&]() -> QCoro::Task<void> {
    co_await RunBlocking(stop.get_token(), [&] { ran = true; });
  };
  EXPECT_THROW(SingleThreadPump::Run(flow), OperationCanceled);
  EXPECT_FALSE(ran);
}

TEST(BlockingCallPoolTest, ALongJobDoesNotHoldUpOthers) {
  BlockingCallPool pool(4);
  std::atomic<bool> release{false};
  std::atomic<int> done{0};
  // Occupies one worker until released. The count can reach 1 before the release only if the
  // second job runs on another worker.
  pool.Start([&] {
    while (!release) std::this_thread::sleep_for(1ms);
    ++done;
  });
  pool.Start([&] { ++done; });
  while (done.load() < 1) std::this_thread::sleep_for(1ms);
  // Both jobs must finish before the test ends: release and done are declared after the pool, so
  // they are destroyed before its destructor joins the workers.
  release = true;
  while (done.load() < 2) std::this_thread::sleep_for(1ms);
}

// The launcher waits for running jobs before the services they use go away.
TEST(BlockingCallPoolTest, WaitIdleReturnsOnceQueuedAndRunningJobsEnded) {
  BlockingCallPool pool(1);
  // An idle pool answers true even with a zero limit, since the condition is tested before any
  // waiting.
  EXPECT_TRUE(pool.WaitIdle(0ms));
  std::atomic<bool> release{false};
  std::atomic<int> done{0};
  pool.Start([&] {
    while (!release) std::this_thread::sleep_for(1ms);
    ++done;
  });
  pool.Start([&] { ++done; });  // queued behind the first: one worker
  // The first job cannot end before release is set, so this has to time out however slow the
  // machine is.
  EXPECT_FALSE(pool.WaitIdle(20ms));
  release = true;
  EXPECT_TRUE(pool.WaitIdle(10s));
  EXPECT_EQ(done.load(), 2);
}

TEST(SystemClockTest, DelayCompletesAndCancels) {
  auto& clock = SystemClock::Instance();
  EXPECT_EQ(clock.UtcNow().timeSpec(), Qt::UTC);

  auto waits = [&]() -> QCoro::Task<void> { co_await clock.Delay(5ms, {}); };
  QElapsedTimer elapsed;
  elapsed.start();
  SingleThreadPump::Run(waits);
  // elapsed() counts whole milliseconds, so the bound leaves one millisecond of slack under the 5
  // ms delay.
  EXPECT_GE(elapsed.elapsed(), 4);

  // A stop request from another thread ends a long wait at once.
  std::stop_source stop;
  auto cancelled = [&]() -> QCoro::Task<void> { co_await clock.Delay(1h, stop.get_token()); };
  std::jthread canceller([&] {
    std::this_thread::sleep_for(10ms);
    stop.request_stop();
  });
  // If the delay ignored the token, this would block for an hour and not just fail.
  EXPECT_THROW(SingleThreadPump::Run(cancelled), OperationCanceled);
}

TEST(ManualLauncherClockTest, AdvanceWakesDueDelaysInOrder) {
  ManualLauncherClock clock(QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC));
  std::vector<int> woke;
  // The id and duration are parameters and so live in each coroutine's frame. The captures live in
  // the lambda object, which must outlast the three tasks.
  auto sleeper = [&](int id, std::chrono::milliseconds d) -> QCoro::Task<void> {
    co_await clock.Delay(d, {});
    woke.push_back(id);
  };
  // The tasks start running when called, so all three have reached their delay before the first
  // check.
  auto a = sleeper(1, 60s);
  auto b = sleeper(2, 10s);
  auto c = sleeper(3, 0s);  // completes without waiting
  EXPECT_EQ(woke, (std::vector<int>{3}));
  EXPECT_EQ(clock.PendingDelays(), 2);

  // One second short of the earliest delay. Events are processed afterwards so that a wake-up sent
  // too early would show.
  clock.Advance(9s);
  QCoreApplication::processEvents();
  EXPECT_EQ(woke, (std::vector<int>{3}));

  // The clock now stands at 69 s, past both the 10 s and the 60 s delay. They must wake by due
  // time, 2 before 1, although 1 was started first.
  clock.Advance(60s);
  ASSERT_TRUE(SpinUntil([&] { return woke.size() == 3; }));
  EXPECT_EQ(woke, (std::vector<int>{3, 2, 1}));
  EXPECT_EQ(clock.UtcNow(), QDateTime(QDate(2026, 3, 1), QTime(12, 1, 9), Qt::UTC));
  EXPECT_EQ(clock.PendingDelays(), 0);
}

TEST(ManualLauncherClockTest, StopRequestAndClockEndCancelPendingDelays) {
  // Held by pointer so that the test can destroy the clock while a delay is still pending.
  auto clock = std::make_unique<ManualLauncherClock>();
  std::stop_source stop;
  int cancelled = 0;
  auto sleeper = [&](std::stop_token token) -> QCoro::Task<void> {
    try {
      co_await clock->Delay(1h, token);
    } catch (const OperationCanceled&) {
      ++cancelled;
    }
  };
  auto a = sleeper(stop.get_token());
  auto b = sleeper({});
  // Ends only the first sleeper; the second has an empty token and stays pending until the clock
  // goes.
  stop.request_stop();
  ASSERT_TRUE(SpinUntil([&] { return cancelled == 1; }));
  EXPECT_EQ(clock->PendingDelays(), 1);
  clock.reset();
  ASSERT_TRUE(SpinUntil([&] { return cancelled == 2; }));
}

TEST(SharedTaskTest, SeveralAwaitersShareOneOutcome) {
  ManualLauncherClock clock;
  int runs = 0;
  auto work = [&]() -> QCoro::Task<int> {
    // Counts starts of the flow, so that a second run for a later awaiter would be noticed.
    ++runs;
    co_await clock.Delay(1s, {});
    co_return 5;
  };
  SharedTask<int> shared = SharedTask<int>::Start(work());
  EXPECT_TRUE(shared.IsValid());
  EXPECT_FALSE(shared.IsDone());

  std::vector<int> seen;
  // Takes the handle by value: the copies refer to the same run, and each coroutine keeps its own.
  auto awaiter = [&](SharedTask<int> task) -> QCoro::Task<void> {
    seen.push_back(co_await task.Get());
  };
  // Both awaiters suspend before the clock moves, so a single advance has to release the two of
  // them.
  auto first = awaiter(shared);
  auto second = awaiter(shared);
  clock.Advance(1s);
  ASSERT_TRUE(SpinUntil([&] { return seen.size() == 2; }));
  EXPECT_TRUE(shared.IsDone());
  EXPECT_EQ(seen, (std::vector<int>{5, 5}));

  // Awaiting again after the end answers at once, without running the flow again.
  EXPECT_EQ(SingleThreadPump::Run([&] { return shared.Get(); }), 5);
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(SharedTask<int>().IsValid());
  EXPECT_EQ(SingleThreadPump::Run([] { return SharedTask<int>::FromResult(3).Get(); }), 3);
}

TEST(SharedTaskTest, EveryAwaiterGetsTheError) {
  auto failing = []() -> QCoro::Task<void> {
    co_await RunBlocking([] { throw update::TimeoutException("too slow"); });
  };
  auto shared = SharedTask<void>::Start(failing());
  // The second round awaits a task that has already failed; the stored error must be thrown again
  // and not used up by the first.
  for (int i = 0; i < 2; ++i) {
    EXPECT_THROW(SingleThreadPump::Run([&] { return shared.Get(); }), update::TimeoutException);
  }
  EXPECT_TRUE(shared.IsDone());
}

TEST(FireAndForgetTest, FailureIsLoggedAndCancellationIsNot) {
  testing::TempDir dir;
  Log::Init(QString::fromStdString(dir.path().string()), QStringLiteral("forget.log"));
  Log::SetRedactions({});

  ManualLauncherClock clock;
  // Throws only after a suspension, when the caller has long returned and no one is left to catch
  // it.
  auto fails = [&]() -> QCoro::Task<void> {
    co_await clock.Delay(1s, {});
    throw update::IOException("network down");
  };
  std::stop_source stop;
  auto cancelled = [&]() -> QCoro::Task<void> { co_await clock.Delay(1h, stop.get_token()); };
  FireAndForget(fails(), QStringLiteral("status refresh failed"));
  FireAndForget(cancelled(), QStringLiteral("never logged"));
  auto unnamed = [&]() -> QCoro::Task<int> {
    co_await clock.Delay(1s, {});
    throw std::logic_error("nobody awaited this");
  };
  // Without a text of its own the failure is logged under the general "unobserved task exception"
  // heading.
  FireAndForget(unnamed());
  stop.request_stop();
  clock.Advance(1s);
  const auto log_path = dir / "forget.log";
  ASSERT_TRUE(SpinUntil([&] { return std::filesystem::exists(log_path); }));
  SpinUntil([&] { return clock.PendingDelays() == 0; });
  QCoreApplication::processEvents();
  // Waits for the entry of the flow started last, because the file can exist before all entries
  // are in it.
  ASSERT_TRUE(SpinUntil(
      [&] { return testing::ReadFile(log_path).find("unobserved") != std::string::npos; }));

  const std::string text = testing::ReadFile(log_path);
  EXPECT_NE(text.find(" ERROR status refresh failed: IOException: network down\r\n"),
            std::string::npos)
      << text;
  // A standard logic_error appears in the log under the name InvalidOperationException.
  EXPECT_NE(text.find(" ERROR unobserved task exception: InvalidOperationException: nobody "
                      "awaited this\r\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("never logged"), std::string::npos);
  Log::Init(QString::fromStdString(dir.path().string()), QStringLiteral("other.log"));
}

TEST(SingleThreadPumpTest, FlowThatNeverSuspendsAndVoidFlows) {
  EXPECT_EQ(SingleThreadPump::Run([]() -> QCoro::Task<int> { co_return 3; }), 3);
  bool ran = false;
  SingleThreadPump::Run([&]() -> QCoro::Task<void> {
    ran = true;
    co_return;
  });
  EXPECT_TRUE(ran);
  // The co_return after the throw is never reached, but it makes the lambda a coroutine. Without
  // it the exception would leave a plain function call and never pass through a task.
  EXPECT_THROW(SingleThreadPump::Run([]() -> QCoro::Task<int> {
                 throw std::runtime_error("x");
                 co_return 0;
               }),
               std::runtime_error);
}

TEST(SingleThreadPumpTest, RunsFlowsOnAThreadWithoutAnEventLoopOfItsOwn) {
  std::thread::id flow_thread;
  int result = 0;
  // A plain thread has no Qt event loop running, so Run must provide what the timer and the
  // worker's answer need to resume the flow on this same thread.
  std::jthread plain([&] {
    result = SingleThreadPump::Run([&]() -> QCoro::Task<int> {
      const auto before = std::this_thread::get_id();
      co_await Delay(1ms);
      int value = co_await RunBlocking([] { return 20; });
      EXPECT_EQ(std::this_thread::get_id(), before);
      flow_thread = before;
      co_return value + 1;
    });
  });
  // The join also makes result and flow_thread safe to read here without atomics.
  plain.join();
  EXPECT_EQ(result, 21);
  EXPECT_NE(flow_thread, std::this_thread::get_id());
}

TEST(ThreadContextTest, WorkPostedFromAnotherThreadRunsHereInOrder) {
  auto context = ThreadContext::Current();
  EXPECT_TRUE(context.IsCurrent());
  std::vector<int> order;
  std::jthread poster([&] {
    EXPECT_FALSE(context.IsCurrent());
    // The posted functions run on the context's thread, so order is touched by one thread only and
    // needs no lock.
    for (int i = 0; i < 100; ++i) context.Post([&order, i] { order.push_back(i); });
  });
  poster.join();
  ASSERT_TRUE(SpinUntil([&] { return order.size() == 100; }));
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
}

}  // namespace
}  // namespace wn6::launcher::async
