#include "launcher/core/async/stop_timer.h"

#include <chrono>
#include <latch>
#include <stop_token>
#include <thread>

#include <gtest/gtest.h>

namespace wn6::launcher::async {
namespace {

using namespace std::chrono_literals;

bool WaitForStop(const std::stop_source& source, std::chrono::milliseconds limit) {
  const auto end = StopTimer::Clock::now() + limit;
  while (!source.stop_requested() && StopTimer::Clock::now() < end) {
    std::this_thread::sleep_for(1ms);
  }
  return source.stop_requested();
}

TEST(StopTimerTest, StopsAtTheDeadlineUnlessCancelledFirst) {
  StopTimer timer;
  std::stop_source late, soon, past, cancelled, busy;
  // Stop callbacks run on the timer's thread: this one holds it until the test lets go, so
  // the cancellation below certainly comes before the thread looks at the deadlines again,
  // however the machine schedules the two threads.
  std::latch holding(1);
  std::latch release(1);
  std::stop_callback hold(busy.get_token(), [&] {
    holding.count_down();
    release.wait();
  });
  const auto now = StopTimer::Clock::now();
  auto a = timer.StopAt(now + 1h, late);
  auto held = timer.StopAt(now - 1s, busy);
  holding.wait();
  { auto d = timer.StopAt(now - 2s, cancelled); }
  auto c = timer.StopAt(now - 1s, past);
  release.count_down();
  EXPECT_TRUE(WaitForStop(past, 5s));
  // Had the cancelled deadline been kept, being the earliest it would have been stopped
  // before `past`.
  EXPECT_FALSE(cancelled.stop_requested());

  // A nearer deadline scheduled after a far one must not wait behind it.
  const auto soon_at = StopTimer::Clock::now() + 20ms;
  auto b = timer.StopAt(soon_at, soon);
  EXPECT_TRUE(WaitForStop(soon, 5s));
  EXPECT_GE(StopTimer::Clock::now(), soon_at);
  EXPECT_FALSE(late.stop_requested());
}

}  // namespace
}  // namespace wn6::launcher::async
