/*
 * Checks how the slot passes between coroutines on the test's own thread. A queued waiter moves
 * only when the event loop turns, so the tests can look at the state between a release and the
 * resumption. Holder keeps the slot until a test lets it go, which makes the arrival order
 * visible.
 */
#include "launcher/core/async/one_slot_semaphore.h"
#include "launcher/core/async/spin_until_test_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPromise>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <qcoro/qcorofuture.h>

namespace wn6::launcher::async {
namespace {

using test::SpinUntil;

// Turns the loop a few times, so that a waiter let in too early shows up in the checks that
// follow.
void SpinOnce() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

// A holder that takes the slot, records its name and keeps the slot until let go.
struct Holder {
  OneSlotSemaphore& slot;
  std::vector<std::string>& entered;
  std::string name;
  QPromise<void> gate{};
  bool done = false;

  QCoro::Task<void> Run() {
    auto releaser = co_await slot.WaitAsync();
    entered.push_back(name);
    // The releaser lives in this coroutine's frame: the slot stays held while the gate is shut and
    // goes back when Run ends.
    co_await gate.future();
    done = true;
  }

  void LetGo() {
    gate.start();
    gate.finish();
  }
};

TEST(OneSlotSemaphoreTest, FreeSlotIsTakenAtOnceAndFreedByTheReleaser) {
  OneSlotSemaphore slot;
  bool entered = false;
  auto flow = [&]() -> QCoro::Task<void> {
    auto releaser = co_await slot.WaitAsync();
    entered = true;
    EXPECT_TRUE(slot.IsTaken());
  };
  // The flow runs to its end inside this call, and that end destroys the releaser, so the slot is
  // free again below.
  auto task = flow();
  EXPECT_TRUE(entered);  // no event loop turn was needed
  EXPECT_FALSE(slot.IsTaken());
}

TEST(OneSlotSemaphoreTest, WaitersGetTheSlotOneAtATimeInArrivalOrder) {
  OneSlotSemaphore slot;
  std::vector<std::string> entered;
  Holder a{slot, entered, "a"}, b{slot, entered, "b"}, c{slot, entered, "c"};
  // a takes the slot and stops at its gate; b and c suspend in WaitAsync, hence one entry and two
  // waiters.
  auto ta = a.Run();
  auto tb = b.Run();
  auto tc = c.Run();
  SpinOnce();
  EXPECT_EQ(entered, std::vector<std::string>{"a"});
  EXPECT_EQ(slot.WaiterCount(), 2);

  a.LetGo();
  ASSERT_TRUE(SpinUntil([&] { return entered.size() == 2; }));
  EXPECT_EQ(entered.back(), "b");
  SpinOnce();
  EXPECT_EQ(entered.size(), 2u);  // c still waits while b holds the slot

  b.LetGo();
  // c's gate is open before c has the slot, so c runs straight through once b's release reaches
  // it.
  c.LetGo();
  ASSERT_TRUE(SpinUntil([&] { return c.done; }));
  EXPECT_EQ(entered, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_FALSE(slot.IsTaken());
  EXPECT_EQ(slot.WaiterCount(), 0);
}

TEST(OneSlotSemaphoreTest, TheNextWaiterResumesFromTheLoopAndNobodySlipsInBetween) {
  OneSlotSemaphore slot;
  OneSlotSemaphore::Releaser first = slot.TryWait();
  ASSERT_TRUE(first.Holds());
  EXPECT_FALSE(slot.TryWait().Holds());

  bool waiter_in = false;
  auto waiter = [&]() -> QCoro::Task<void> {
    auto releaser = co_await slot.WaitAsync();
    waiter_in = true;
  };
  // Suspends at once because `first` holds the slot, so the waiter is queued before the release.
  auto task = waiter();
  first.Release();
  EXPECT_FALSE(waiter_in);               // not resumed inside Release
  EXPECT_FALSE(slot.TryWait().Holds());  // the slot already belongs to the waiter
  ASSERT_TRUE(SpinUntil([&] { return waiter_in; }));
  EXPECT_FALSE(slot.IsTaken());
  EXPECT_TRUE(slot.TryWait().Holds());
}

TEST(OneSlotSemaphoreTest, AFailingHolderStillReleases) {
  OneSlotSemaphore slot;
  auto failing = [&]() -> QCoro::Task<void> {
    auto releaser = co_await slot.WaitAsync();
    throw std::runtime_error("probe crashed");
  };
  bool caught = false;
  auto outer = [&]() -> QCoro::Task<void> {
    try {
      // Unwinding destroys the releaser inside `failing` before the error reaches this catch.
      co_await failing();
    } catch (const std::runtime_error&) {
      caught = true;
    }
  };
  auto task = outer();
  ASSERT_TRUE(SpinUntil([&] { return caught; }));
  EXPECT_FALSE(slot.IsTaken());
}

TEST(OneSlotSemaphoreTest, MovedReleasersReleaseOnce) {
  OneSlotSemaphore slot;
  OneSlotSemaphore::Releaser outer;
  {
    OneSlotSemaphore::Releaser inner = slot.TryWait();
    // Leaves `inner` without an owner, so its destructor at the end of the block frees nothing.
    outer = std::move(inner);
    EXPECT_FALSE(inner.Holds());
  }
  EXPECT_TRUE(slot.IsTaken());
  // Assigning an empty releaser gives back the slot held until now.
  outer = OneSlotSemaphore::Releaser();
  EXPECT_FALSE(slot.IsTaken());
  outer.Release();  // nothing left to release
  EXPECT_FALSE(slot.IsTaken());
}

#ifndef NDEBUG
TEST(OneSlotSemaphoreDeathTest, AnotherThreadIsStopped) {
  // Runs the death test in a newly started process, since a plain fork is unreliable once threads
  // exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  OneSlotSemaphore slot;
  EXPECT_DEATH(std::thread([&] { slot.TryWait(); }).join(),
               "OneSlotSemaphore used on a thread that does not own it");
}
#endif

}  // namespace
}  // namespace wn6::launcher::async
