#include "launcher/core/updater/throttled_source.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "update/base/errors.h"

namespace wn6::launcher::updater {
namespace {

using Clock = std::chrono::steady_clock;

// A reader asks for at most 2 GiB at a time, so the count fits the bucket's charge.
constexpr std::size_t kLargestCharge = std::numeric_limits<std::int32_t>::max();

// Hands a push on to `sink` and charges the bucket for what it takes. It is called on the
// pushing stream's thread and never blocks it: while the bucket is owed a delay it refuses,
// and its timer thread calls the refused take's room once the delay has passed. The timer
// is stopped and joined when the sink goes away, so no room is called after that.
class ThrottledSink final : public update::ByteSink {
 public:
  ThrottledSink(update::ByteSink& sink, TokenBucket& bucket) : sink_(sink), bucket_(bucket) {}

  std::size_t Take(std::span<const char> bytes, const std::function<void()>& room) override {
    {
      std::lock_guard lock(mutex_);
      if (Owed() && TimerRuns()) {
        room_ = &room;
        changed_.notify_one();
        return 0;
      }
      room_ = nullptr;  // paid off before the timer came round: nothing left to call
    }
    const std::size_t taken = sink_.Take(bytes, room);
    Charge(taken);
    return taken;
  }

  // After the push: waits off the debt of its last bytes, as the last read would have. A
  // stop request ends the wait at once with OperationCanceled.
  void PayOff(const std::stop_token& token) {
    std::unique_lock lock(mutex_);
    if (!Owed()) return;
    const Clock::time_point due = owed_until_;
    changed_.wait_until(lock, token, due, [] { return false; });
    update::ThrowIfStopRequested(token);
  }

 private:
  // Under the lock. Reads no clock when nothing was ever owed (no limit).
  bool Owed() const { return owed_until_ != Clock::time_point() && Clock::now() < owed_until_; }

  // Under the lock. Starts the timer on the first refusal. Take runs inside the HTTP client's
  // receive callback, where nothing may be thrown: a timer that cannot start lets the bytes
  // through unthrottled instead.
  bool TimerRuns() {
    if (timer_.joinable()) return true;
    try {
      timer_ = std::jthread([this](std::stop_token stop) { RunTimer(stop); });
    } catch (const std::system_error&) {
      return false;
    }
    return true;
  }

  void Charge(std::size_t bytes) {
    // Each charge returns the whole debt so far, so the last one says how long to wait.
    TokenBucket::Delay delay = TokenBucket::Delay::zero();
    while (bytes > 0) {
      const std::size_t count = std::min(bytes, kLargestCharge);
      delay = bucket_.Take(static_cast<std::int32_t>(count));
      bytes -= count;
    }
    if (delay <= TokenBucket::Delay::zero()) return;
    // A debt too large to express waits a year (a stop request still ends it).
    const auto wait = std::chrono::duration_cast<Clock::duration>(
        std::min<TokenBucket::Delay>(delay, std::chrono::hours(24 * 365)));
    std::lock_guard lock(mutex_);
    owed_until_ = Clock::now() + wait;
  }

  void RunTimer(const std::stop_token& stop) {
    std::unique_lock lock(mutex_);
    const auto disarmed = [this] { return room_ == nullptr; };
    while (changed_.wait(lock, stop, [&] { return !disarmed(); })) {
      // While a take is refused no other take charges, so the time it waits for stays put.
      const Clock::time_point due = owed_until_;
      if (changed_.wait_until(lock, stop, due, disarmed)) continue;
      if (stop.stop_requested()) return;
      const std::function<void()>* room = std::exchange(room_, nullptr);
      lock.unlock();
      // Outside the lock: the room may offer the next bytes on this thread at once.
      (*room)();
      lock.lock();
    }
  }

  update::ByteSink& sink_;
  TokenBucket& bucket_;
  std::mutex mutex_;
  std::condition_variable_any changed_;
  Clock::time_point owed_until_;                 // the epoch: nothing owed yet
  const std::function<void()>* room_ = nullptr;  // a refused take's, until the timer calls it
  std::jthread timer_;                           // last: stopped and joined first
};

}  // namespace

ThrottledSource::ThrottledSource(update::net::IHttpSource& inner,
                                 std::shared_ptr<TokenBucket> bucket)
    : inner_(inner), bucket_(std::move(bucket)) {}

std::unique_ptr<update::ReadStream> ThrottledSource::OpenRead(
    const update::Uri& uri, std::optional<update::net::ByteRange> range, std::stop_token token) {
  return std::make_unique<Throttled>(inner_.OpenRead(uri, range, std::move(token)), bucket_);
}

ThrottledSource::Throttled::Throttled(std::unique_ptr<update::ReadStream> inner,
                                      std::shared_ptr<TokenBucket> bucket)
    : inner_(std::move(inner)), bucket_(std::move(bucket)) {}

std::size_t ThrottledSource::Throttled::Read(std::span<char> buffer, std::stop_token token) {
  const std::size_t n = inner_->Read(buffer.first(std::min(buffer.size(), kLargestCharge)), token);
  if (n > 0) bucket_->Wait(static_cast<std::int32_t>(n), token);
  return n;
}

bool ThrottledSource::Throttled::Pushes() const { return update::PusherOf(*inner_) != nullptr; }

void ThrottledSource::Throttled::PushTo(update::ByteSink& sink, std::stop_token token) {
  ThrottledSink throttled(sink, *bucket_);
  update::PusherOf(*inner_)->PushTo(throttled, token);
  throttled.PayOff(token);
}

}  // namespace wn6::launcher::updater
