#pragma once

// The download speed limit: every byte the update client reads, on any of its parallel
// range jobs, is charged against one bucket that refills at the set rate and holds at most
// one second's worth. A read is never refused, only paid for afterwards, so the bucket may
// go into debt; the next reads wait it off. Sustained throughput converges to the rate, with
// bursts of at most one second's worth after a pause.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stop_token>

#include "update/engine/update_progress.h"

namespace wn6::launcher::updater {

class TokenBucket {
 public:
  // Milliseconds of a monotonic clock.
  using Clock = std::function<std::int64_t()>;
  using Delay = update::TickDuration;  // 100 ns units

  // The system's monotonic clock in milliseconds.
  static std::int64_t SteadyMilliseconds();

  // Without a clock the bucket reads SteadyMilliseconds. A new bucket is unlimited.
  explicit TokenBucket(Clock clock = {});

  // Bytes per second; 0 or less removes the limit. Empties the bucket, so every run starts
  // paying from its first read.
  void SetRate(std::int64_t bytes_per_second);
  std::int64_t Rate() const { return rate_.load(std::memory_order_relaxed); }

  // Charges `bytes` and returns how long the caller must wait before it goes on (zero when
  // it need not). Unlimited: zero, without a lock or a clock reading.
  Delay Take(std::int32_t bytes);

  // Take, then waits the delay out on the calling thread. A stop request ends the wait at
  // once with OperationCanceled.
  void Wait(std::int32_t bytes, std::stop_token token);

 private:
  Clock clock_;
  std::mutex mutex_;
  // Also read without the lock, so the unlimited case costs one atomic load.
  std::atomic<std::int64_t> rate_{0};
  double tokens_ = 0;       // bytes; negative is debt
  std::int64_t last_ = -1;  // clock value of the previous charge; -1: none yet
};

}  // namespace wn6::launcher::updater
