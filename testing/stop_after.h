#pragma once

// A stop token that stops itself after a while: cancels an operation from another thread at
// a chosen moment, or keeps a wait that should end on its own from hanging a test.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

namespace wn6::testing {

class StopAfter {
 public:
  explicit StopAfter(std::chrono::milliseconds delay)
      : timer_([this, delay](std::stop_token cancelled) {
          std::mutex mutex;
          std::condition_variable_any wake;
          std::unique_lock lock(mutex);
          if (!wake.wait_for(lock, cancelled, delay, [] { return false; }) &&
              !cancelled.stop_requested()) {
            source_.request_stop();
          }
        }) {}

  std::stop_token Token() const { return source_.get_token(); }
  bool Fired() const { return source_.stop_requested(); }

 private:
  std::stop_source source_;
  std::jthread timer_;  // last: stopped and joined before source_ goes away
};

}  // namespace wn6::testing
