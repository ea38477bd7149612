#pragma once

#include <atomic>
#include <chrono>

#include "update/base/steady_clock.h"

namespace wn6::testing {

// The library's steady clock for tests: it moves only when a test advances it. Safe to read
// from any thread.
class ManualSteadyClock final : public update::ISteadyClock {
 public:
  std::chrono::steady_clock::time_point Now() const override {
    return std::chrono::steady_clock::time_point(
        std::chrono::steady_clock::duration(ticks_.load(std::memory_order_acquire)));
  }

  void Advance(std::chrono::steady_clock::duration by) {
    ticks_.fetch_add(by.count(), std::memory_order_acq_rel);
  }

 private:
  std::atomic<std::chrono::steady_clock::rep> ticks_{0};
};

}  // namespace wn6::testing
