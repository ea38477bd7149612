#include "app/os/posix/interrupt_watcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <stop_token>
#include <thread>

namespace wn6::app {
namespace {

// Waits for `token` to stop, at most `limit`.
bool Stops(const std::stop_token& token, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!token.stop_requested() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return token.stop_requested();
}

// The first Ctrl+C asks the run to stop and the process goes on; a second one ends it, for a
// run that does not look at the request (one that waits for the game) or is slow to.
TEST(InterruptWatcherDeathTest, TheFirstInterruptStopsTheRunASecondEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto child = [](int interrupts) {
    InterruptWatcher::BlockInterrupts();
    std::stop_source stop;
    const InterruptWatcher watcher(stop);
    for (int i = 0; i < interrupts; ++i) {
      ::kill(::getpid(), SIGINT);
      if (!Stops(stop.get_token(), std::chrono::seconds(10))) std::_Exit(2);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(interrupts > 1 ? 10'000 : 0));
    std::_Exit(0);
  };
  EXPECT_EXIT(child(1), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(child(2), ::testing::KilledBySignal(SIGINT), "");
}

}  // namespace
}  // namespace wn6::app
