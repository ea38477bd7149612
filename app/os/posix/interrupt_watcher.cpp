#include "app/os/posix/interrupt_watcher.h"

#include <pthread.h>
#include <unistd.h>

namespace wn6::app {

namespace {
// Sent by the destructor to wake the watching thread; never expected from outside.
constexpr int kWakeSignal = SIGUSR2;
// A second Ctrl+C: the run did not stop at the first (a mode that waits for the game) or not
// soon enough for the player, so the process ends as SIGINT would have ended it. What the
// run leaves is what a crash leaves, which every file it writes survives.
[[noreturn]] void EndAsInterrupted() {
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigaction(SIGINT, &fallback, nullptr);
  sigset_t interrupt;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  pthread_sigmask(SIG_UNBLOCK, &interrupt, nullptr);
  raise(SIGINT);
  _exit(128 + SIGINT);  // not reached: the signal ends the process
}

// What the watcher takes with sigwait. Both stay blocked in every thread while it runs, and
// both go back together when none will run: a mask is handed on across exec, so a program
// Qt starts for the window (the browser) would otherwise keep the wake signal blocked.
sigset_t WatchedSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, kWakeSignal);
  return signals;
}

}  // namespace

void InterruptWatcher::BlockInterrupts() {
  const sigset_t signals = WatchedSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

void InterruptWatcher::AllowInterrupts() {
  const sigset_t signals = WatchedSignals();
  pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
}

InterruptWatcher::InterruptWatcher(std::stop_source stop)
    : stop_(std::move(stop)), signals_(WatchedSignals()) {
  pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
  thread_ = std::thread([this] {
    for (;;) {
      int signal = 0;
      if (sigwait(&signals_, &signal) != 0 || signal == kWakeSignal) return;
      if (stop_.stop_requested()) EndAsInterrupted();
      stop_.request_stop();
    }
  });
}

InterruptWatcher::~InterruptWatcher() {
  pthread_kill(thread_.native_handle(), kWakeSignal);
  thread_.join();
}

}  // namespace wn6::app
