#pragma once

// Stops a std::stop_source at a chosen moment: the time-outs of blocking calls that only
// take a stop token. One thread serves every deadline of its timer and is joined when the
// timer ends.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <stop_token>
#include <thread>

namespace wn6::launcher::async {

class StopTimer {
 public:
  using Clock = std::chrono::steady_clock;

  StopTimer();
  ~StopTimer();
  StopTimer(const StopTimer&) = delete;
  StopTimer& operator=(const StopTimer&) = delete;

  // While it lives, `source` is stopped at `when` (at once when that has passed).
  class Scheduled {
   public:
    Scheduled(Scheduled&& other) noexcept : timer_(other.timer_), id_(other.id_) {
      other.timer_ = nullptr;
    }
    Scheduled& operator=(Scheduled&&) = delete;
    ~Scheduled();

   private:
    friend class StopTimer;
    Scheduled(StopTimer* timer, std::uint64_t id) : timer_(timer), id_(id) {}
    StopTimer* timer_;
    std::uint64_t id_;
  };

  [[nodiscard]] Scheduled StopAt(Clock::time_point when, std::stop_source source);

 private:
  void Run(std::stop_token stop);
  void Cancel(std::uint64_t id);

  struct Entry {
    Clock::time_point when;
    std::stop_source source;
  };

  // Guards next_id_, changes_ and entries_; wake_ waits on it.
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::uint64_t next_id_ = 0;
  std::uint64_t changes_ = 0;
  std::map<std::uint64_t, Entry> entries_;
  std::jthread thread_;  // last: stopped and joined before the entries go
};

}  // namespace wn6::launcher::async
