#pragma once

// A stop token that fires when the caller's token does or when a time limit passes, so a
// whole piece of work (a probe, a request) is bounded without every read taking a time-out.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

namespace wn6::update {

class Deadline {
 public:
  Deadline(std::stop_token parent, std::chrono::steady_clock::duration limit);
  ~Deadline();
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  std::stop_token Token() const { return source_.get_token(); }
  // True when the limit, not the caller, stopped the work.
  bool Expired() const;

 private:
  std::stop_source source_;
  // Guards expired_ and done_; wake_ waits on it.
  mutable std::mutex mutex_;
  std::condition_variable_any wake_;
  bool expired_ = false;
  bool done_ = false;
  std::optional<std::stop_callback<std::function<void()>>> forward_;
  std::jthread timer_;
};

}  // namespace wn6::update
