#pragma once

// The monotonic time source of timers and speed measurements. Code that measures elapsed
// time takes one so tests can move time by hand instead of sleeping.

#include <chrono>

namespace wn6::update {

class ISteadyClock {
 public:
  virtual ~ISteadyClock() = default;
  virtual std::chrono::steady_clock::time_point Now() const = 0;
};

// The system's monotonic clock.
class SteadyClock final : public ISteadyClock {
 public:
  std::chrono::steady_clock::time_point Now() const override {
    return std::chrono::steady_clock::now();
  }
};

}  // namespace wn6::update
