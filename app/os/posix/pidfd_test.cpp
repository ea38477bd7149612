#include "app/os/posix/pidfd.h"

#include <pthread.h>
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <limits>
#include <thread>

#include "app/os/posix/child_process.h"

namespace wn6::app {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Reached from the signal handler, which can reach nothing else.
std::atomic<int> handled_signals{0};

void CountSignal(int) { handled_signals.fetch_add(1, std::memory_order_relaxed); }

// Our own process never ends while the test runs: its descriptor never turns readable.
update::UniqueFd OwnPidfd() {
  update::UniqueFd pidfd(PidfdOpen(::getpid()));
  EXPECT_TRUE(pidfd) << "pidfd_open";
  return pidfd;
}

TEST(WaitPidfdEndedTest, AnswersByTheProcessAndTheLimit) {
  ChildProcess ended = ChildProcess::Spawn("/bin/true", {}, std::filesystem::temp_directory_path());
  const update::UniqueFd running = OwnPidfd();
  struct Case {
    const char* name;
    int pidfd;
    std::chrono::milliseconds limit;
    bool result;
  };
  const Case cases[] = {
      {"ends, the longest limit", ended.PidFd(), std::chrono::milliseconds::max(), true},
      {"ended, no time", ended.PidFd(), 0ms, true},
      {"running, no time", running.Get(), 0ms, false},
      // A negative limit waited for ever as a poll timeout.
      {"running, below zero", running.Get(), -5ms, false},
      {"running, a short limit", running.Get(), 20ms, false},
  };
  for (const Case& c : cases) {
    const auto started = Clock::now();
    EXPECT_EQ(WaitPidfdEnded(c.pidfd, c.limit), c.result) << c.name;
    if (!c.result) {
      EXPECT_GE(Clock::now() - started, std::max(c.limit, 0ms)) << c.name;
    }
  }
  EXPECT_EQ(ended.TryReap(), 0);
}

// Signals that keep interrupting the wait do not move its deadline: it ends while they still
// arrive, not only once they stop.
TEST(WaitPidfdEndedTest, SignalsDuringTheWaitDoNotExtendIt) {
  struct sigaction count {};
  count.sa_handler = CountSignal;  // no SA_RESTART: every signal ends the poll with EINTR
  sigemptyset(&count.sa_mask);
  struct sigaction old {};
  ASSERT_EQ(::sigaction(SIGUSR1, &count, &old), 0);
  handled_signals = 0;

  const update::UniqueFd running = OwnPidfd();
  const pthread_t waiter = ::pthread_self();
  std::atomic<bool> waited = false;
  std::atomic<bool> gave_up = false;
  std::thread sender([&] {
    const auto give_up_at = Clock::now() + 5s;
    while (!waited) {
      if (Clock::now() >= give_up_at) {
        gave_up = true;
        return;
      }
      ::pthread_kill(waiter, SIGUSR1);
      std::this_thread::sleep_for(5ms);
    }
  });
  const auto started = Clock::now();
  const bool ended = WaitPidfdEnded(running.Get(), 100ms);
  const auto took = Clock::now() - started;
  waited = true;
  sender.join();
  // A signal still pending is taken here, not by the default action once the handler goes.
  sigset_t usr1;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  sigset_t old_mask;
  ::pthread_sigmask(SIG_BLOCK, &usr1, &old_mask);
  const timespec no_wait{};
  while (::sigtimedwait(&usr1, nullptr, &no_wait) == SIGUSR1) {
  }
  ::sigaction(SIGUSR1, &old, nullptr);
  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);

  EXPECT_FALSE(ended);
  EXPECT_GE(took, 100ms);
  EXPECT_FALSE(gave_up) << "the wait outlasted the signals: each one restarted it";
  EXPECT_GT(handled_signals, 1) << "no signal reached the wait";
}

}  // namespace
}  // namespace wn6::app
