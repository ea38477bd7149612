#include "launcher/core/updater/token_bucket.h"

#include <algorithm>
#include <condition_variable>
#include <limits>

#include "update/base/errors.h"

namespace wn6::launcher::updater {
namespace {

// rate × elapsed, saturated: after a pause long enough to overflow the product the bucket
// is full whatever its debt, which is what the saturated value gives.
std::int64_t RefillProduct(std::int64_t rate, std::int64_t elapsed_ms) {
  std::int64_t product = 0;
  if (__builtin_mul_overflow(rate, elapsed_ms, &product)) {
    return elapsed_ms < 0 ? std::numeric_limits<std::int64_t>::min()
                          : std::numeric_limits<std::int64_t>::max();
  }
  return product;
}

}  // namespace

std::int64_t TokenBucket::SteadyMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

TokenBucket::TokenBucket(Clock clock)
    : clock_(clock ? std::move(clock) : Clock(&SteadyMilliseconds)) {}

void TokenBucket::SetRate(std::int64_t bytes_per_second) {
  std::lock_guard lock(mutex_);
  rate_.store(bytes_per_second > 0 ? bytes_per_second : 0, std::memory_order_relaxed);
  tokens_ = 0;
  last_ = -1;
}

TokenBucket::Delay TokenBucket::Take(std::int32_t bytes) {
  if (rate_.load(std::memory_order_relaxed) < 1) return Delay::zero();
  std::lock_guard lock(mutex_);
  const std::int64_t rate = rate_.load(std::memory_order_relaxed);
  if (rate < 1) return Delay::zero();  // lifted while we waited for the lock
  const std::int64_t now = clock_();
  if (last_ >= 0) {
    const double refill = static_cast<double>(RefillProduct(rate, now - last_)) / 1000.0;
    tokens_ = std::min(static_cast<double>(rate), tokens_ + refill);
  }
  last_ = now;
  tokens_ -= bytes;
  if (tokens_ >= 0) return Delay::zero();
  // Debt / rate seconds, in 100 ns units, truncated; a debt too large to express waits the
  // longest expressible time (a stop request still ends it).
  const double ticks = -tokens_ * 10'000'000.0 / static_cast<double>(rate);
  constexpr double kLongest = static_cast<double>(std::numeric_limits<Delay::rep>::max());
  return ticks >= kLongest ? Delay::max() : Delay(static_cast<Delay::rep>(ticks));
}

void TokenBucket::Wait(std::int32_t bytes, std::stop_token token) {
  const Delay delay = Take(bytes);
  if (delay <= Delay::zero()) return;
  // Only a read that must wait pays for a lock and a condition of its own.
  std::mutex mutex;
  std::condition_variable_any stop_or_timeout;
  std::unique_lock lock(mutex);
  const auto until = std::chrono::steady_clock::now() +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                         std::min<Delay>(delay, std::chrono::hours(24 * 365)));
  stop_or_timeout.wait_until(lock, token, until, [] { return false; });
  update::ThrowIfStopRequested(token);
}

}  // namespace wn6::launcher::updater
