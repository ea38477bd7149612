#include "launcher/core/async/stop_timer.h"

#include <chrono>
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
  std::stop_source late, soon, past, cancelled;
  const auto now = StopTimer::Clock::now();
  auto a = timer.StopAt(now + 1h, late);
  // A nearer deadline scheduled after a far one must not wait behind it.
  auto b = timer.StopAt(now + 20ms, soon);
  auto c = timer.StopAt(now - 1s, past);
  { auto d = timer.StopAt(now + 30ms, cancelled); }
  EXPECT_TRUE(WaitForStop(past, 5s));
  EXPECT_TRUE(WaitForStop(soon, 5s));
  EXPECT_GE(StopTimer::Clock::now(), now + 20ms);
  std::this_thread::sleep_for(60ms);
  EXPECT_FALSE(cancelled.stop_requested());
  EXPECT_FALSE(late.stop_requested());
}

}  // namespace
}  // namespace wn6::launcher::async
