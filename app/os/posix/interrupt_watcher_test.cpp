#include "app/os/posix/interrupt_watcher.h"

#include <pthread.h>

#include <gtest/gtest.h>
#include <QProcess>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <stop_token>
#include <string>
#include <thread>

#include "testing/http_test_server.h"
#include "testing/temp_dir.h"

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

// The signals blocked in a program started from the calling thread as Qt starts the desktop's
// programs (QDesktopServices::openUrl runs xdg-open through QProcess::startDetached, which
// hands on the caller's mask across exec): the program reads its own SigBlk line. Empty when
// it did not write one within `limit`.
std::string BlockedInDetachedProgram(std::chrono::milliseconds limit) {
  const testing::TempDir temp("wn6-mask");
  const std::filesystem::path out = temp / "status";
  QProcess process;
  process.setProgram(QStringLiteral("/bin/grep"));
  process.setArguments({QStringLiteral("^SigBlk:"), QStringLiteral("/proc/self/status")});
  process.setStandardOutputFile(QString::fromStdString(out.string()));
  if (!process.startDetached()) return {};
  std::string line;
  testing::Eventually(
      [&] {
        line = std::filesystem::exists(out) ? testing::ReadFile(out) : std::string();
        return line.ends_with('\n');
      },
      limit);
  return line;
}

// A mode without a watcher (the window) gives back every signal main blocked: a browser the
// window opens must not start with the watcher's wake signal blocked for good.
TEST(InterruptWatcherTest, AModeWithoutAWatcherHandsNoBlockedSignalOn) {
  sigset_t none;
  sigemptyset(&none);
  sigset_t before;
  pthread_sigmask(SIG_SETMASK, &none, &before);
  InterruptWatcher::BlockInterrupts();
  InterruptWatcher::AllowInterrupts();
  const std::string blocked = BlockedInDetachedProgram(std::chrono::seconds(10));
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  EXPECT_EQ(blocked, "SigBlk:\t0000000000000000\n");
}

}  // namespace
}  // namespace wn6::app
