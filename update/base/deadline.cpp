/*
 * Joins two causes of stopping, the parent token and a timer thread, into one stop source that the
 * destructor winds down.
 */
#include "update/base/deadline.h"

#include <functional>

namespace wn6::update {

Deadline::Deadline(std::stop_token parent, std::chrono::steady_clock::duration limit) {
  forward_.emplace(parent, std::function<void()>([this] { source_.request_stop(); }));
  const auto until = std::chrono::steady_clock::now() + limit;
  timer_ = std::jthread([this, until] {
    std::unique_lock lock(mutex_);
    if (wake_.wait_until(lock, until, [this] { return done_; })) return;
    expired_ = true;
    // Stop callbacks run inside request_stop(), so one that asks Expired() would deadlock if the
    // lock were still held.
    lock.unlock();
    source_.request_stop();
  });
}

Deadline::~Deadline() {
  {
    std::lock_guard lock(mutex_);
    done_ = true;
  }
  wake_.notify_all();
  timer_.join();
  forward_.reset();
}

bool Deadline::Expired() const {
  std::lock_guard lock(mutex_);
  return expired_;
}

}  // namespace wn6::update
