#pragma once

// Waiting on a std::condition_variable that a stop request also ends, for the hand-over
// points that threads pass many thousand times a second. std::condition_variable_any does
// this too, but it notifies under a mutex of its own, so every woken waiter first waits for
// the notifying thread to let go of that: a second sleep and wake-up for each hand-over.
//
//   const StopWake wake(token, mutex_, changed_);  // before the lock, so it ends after it
//   std::unique_lock lock(mutex_);
//   changed_.wait(lock, [&] { return token.stop_requested() || ready; });

#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace wn6::update {

class StopWake {
 public:
  // Must be made while `mutex` is not held by this thread (a token stopped already runs the
  // wake-up at once, which takes it) and must end after it is let go.
  StopWake(const std::stop_token& token, std::mutex& mutex, std::condition_variable& changed)
      : callback_(token, Wake{mutex, changed}) {}
  StopWake(const StopWake&) = delete;
  StopWake& operator=(const StopWake&) = delete;

 private:
  struct Wake {
    std::mutex& mutex;
    std::condition_variable& changed;
    void operator()() const {
      // Taking the lock once orders the stop before the waiter's next check: a waiter that
      // saw no stop is already waiting when the notification comes.
      { const std::lock_guard lock(mutex); }
      changed.notify_all();
    }
  };
  std::stop_callback<Wake> callback_;
};

}  // namespace wn6::update
