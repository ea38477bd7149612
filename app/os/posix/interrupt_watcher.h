#pragma once

// Turns Ctrl+C (SIGINT) into a stop request instead of the end of the process; a second one
// ends the process as SIGINT would. SIGINT is blocked in every thread (the constructor must
// run before any other thread starts) and one thread of our own takes it with sigwait, so
// no work happens in a signal handler.

#include <csignal>
#include <stop_token>
#include <thread>

namespace wn6::app {

class InterruptWatcher final {
 public:
  // Blocks SIGINT and the watcher's wake signal in the calling thread and so in every thread
  // it starts later; main calls it first, before Qt may start a thread that would otherwise
  // take SIGINT.
  static void BlockInterrupts();
  // Unblocks every signal BlockInterrupts blocked, in the calling thread and in every thread
  // and program it starts later: for the modes that run no watcher, which Ctrl+C then ends as
  // it ends any program.
  static void AllowInterrupts();

  explicit InterruptWatcher(std::stop_source stop);
  // Wakes the watching thread and joins it.
  ~InterruptWatcher();
  InterruptWatcher(const InterruptWatcher&) = delete;
  InterruptWatcher& operator=(const InterruptWatcher&) = delete;

 private:
  std::stop_source stop_;
  sigset_t signals_{};
  std::thread thread_;
};

}  // namespace wn6::app
