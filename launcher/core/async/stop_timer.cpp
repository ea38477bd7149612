/*
 * Keeps deadlines in a map that StopAt fills and one worker thread scans in Run. Each pass takes
 * out what is due and stops those sources with the mutex open, or else sleeps until the earliest
 * deadline left. A Scheduled removes its entry when it goes.
 */
#include "launcher/core/async/stop_timer.h"

#include <algorithm>
#include <vector>

namespace wn6::launcher::async {

StopTimer::StopTimer() : thread_([this](std::stop_token stop) { Run(stop); }) {}

StopTimer::~StopTimer() {
  thread_.request_stop();
  wake_.notify_all();
}

StopTimer::Scheduled::~Scheduled() {
  if (timer_) timer_->Cancel(id_);
}

StopTimer::Scheduled StopTimer::StopAt(Clock::time_point when, std::stop_source source) {
  std::uint64_t id;
  {
    std::lock_guard lock(mutex_);
    id = next_id_++;
    // The wait's predicate looks at this counter; a notification alone would not end the sleep.
    ++changes_;
    entries_.emplace(id, Entry{when, std::move(source)});
  }
  wake_.notify_all();
  return Scheduled(this, id);
}

void StopTimer::Cancel(std::uint64_t id) {
  // The worker needs no wake-up: at worst it wakes at the old deadline and finds nothing due.
  std::lock_guard lock(mutex_);
  entries_.erase(id);
}

void StopTimer::Run(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  while (!stop.stop_requested()) {
    const auto now = Clock::now();
    std::vector<std::stop_source> due;
    auto next = Clock::time_point::max();
    for (auto it = entries_.begin(); it != entries_.end();) {
      if (it->second.when <= now) {
        due.push_back(it->second.source);
        it = entries_.erase(it);
      } else {
        next = std::min(next, it->second.when);
        ++it;
      }
    }
    if (!due.empty()) {
      // Stop callbacks run inside request_stop and may take their own locks.
      lock.unlock();
      for (auto& source : due) source.request_stop();
      lock.lock();
      // Entries may have come or gone while the lock was open, so scan again before sleeping.
      continue;
    }
    // Woken early by a new deadline, which may come before `next`.
    const std::uint64_t seen = changes_;
    // Asleep until 10 s, a StopAt for 2 s raises changes_ from 1 to 2, and the next pass sleeps
    // until 2 s.
    const auto changed = [&] { return changes_ != seen; };
    if (next == Clock::time_point::max()) {
      wake_.wait(lock, stop, changed);
    } else {
      wake_.wait_until(lock, stop, next, changed);
    }
  }
}

}  // namespace wn6::launcher::async
