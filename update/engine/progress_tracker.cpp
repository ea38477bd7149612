/*
 * Worker threads bump counters, and a timer thread started by the constructor turns them into
 * reports for the sink. Report takes one lock to add a speed sample and copy the state, then calls
 * the sink with the lock released. SetPhase resets that state under the same lock and reports on
 * its caller's thread. A second lock guards only the stop flag, through which Dispose ends the
 * timer loop.
 */
#include "update/engine/progress_tracker.h"

#include <algorithm>
#include <utility>

#include "update/base/errors.h"

namespace wn6::update {

namespace {

std::chrono::milliseconds CheckedInterval(std::chrono::milliseconds interval) {
  if (interval <= std::chrono::milliseconds::zero()) {
    throw ArgumentOutOfRangeException("progress interval must be positive");
  }
  return interval;
}

}  // namespace

// The interval is checked before timer_ is built, so a refused interval throws with no thread left
// to join.
ProgressTracker::ProgressTracker(Sink sink, std::chrono::milliseconds interval,
                                 std::shared_ptr<const ISteadyClock> clock)
    : sink_(std::move(sink)),
      interval_(CheckedInterval(interval)),
      clock_(clock ? std::move(clock) : std::make_shared<SteadyClock>()),
      started_(clock_->Now()),
      timer_([this] { TimerLoop(); }) {}

ProgressTracker::~ProgressTracker() {
  Dispose();
  if (timer_.joinable()) timer_.join();
}

void ProgressTracker::Dispose() {
  {
    std::lock_guard lock(timer_mutex_);
    stopping_ = true;
  }
  timer_wake_.notify_all();
  // The timer thread cannot join itself, so a call from the sink leaves the join to the
  // destructor. After a join, joinable() is false and a repeated call skips it.
  if (timer_.joinable() && timer_.get_id() != std::this_thread::get_id()) timer_.join();
}

void ProgressTracker::TimerLoop() {
  // Real time paces the timer; the injected clock only times the speed samples.
  auto next = std::chrono::steady_clock::now() + interval_;
  std::unique_lock lock(timer_mutex_);
  while (!timer_wake_.wait_until(lock, next, [this] { return stopping_; })) {
    // Released so that a sink calling Dispose can lock timer_mutex_.
    lock.unlock();
    Report();
    lock.lock();
    // A sink slower than the interval delays the next report instead of causing a burst.
    next = std::max(next + interval_, std::chrono::steady_clock::now());
  }
}

void ProgressTracker::SetPhase(UpdatePhase phase, std::int64_t bytes_total,
                               std::int32_t files_total) {
  {
    std::lock_guard lock(mutex_);
    phase_ = phase;
    bytes_total_ = bytes_total;
    files_total_ = files_total;
    bytes_done_.exchange(0);
    files_done_.exchange(0);
    // transferred_ keeps its value across phases; dropping the samples is what restarts the speed
    // measurement.
    samples_.clear();
    current_file_.reset();
  }
  // Outside the block because Report locks mutex_ again, and the mutex is not recursive.
  Report();
}

void ProgressTracker::SetCurrentFile(std::optional<std::string> path) {
  std::lock_guard lock(mutex_);
  current_file_ = std::move(path);
}

std::optional<std::string> ProgressTracker::CurrentFile() const {
  std::lock_guard lock(mutex_);
  return current_file_;
}

double ProgressTracker::ElapsedSeconds() const {
  return std::chrono::duration<double>(clock_->Now() - started_).count();
}

void ProgressTracker::Report() {
  UpdateProgress report;
  {
    std::lock_guard lock(mutex_);
    double now = ElapsedSeconds();
    std::int64_t transferred = transferred_.load();
    samples_.push_back({now, transferred});
    // Keep the window, but never fewer than two samples: a stall then lowers the speed
    // gradually instead of dropping it to zero at once.
    const double window = std::chrono::duration<double>(kSpeedWindow).count();
    while (samples_.size() > 2 && now - samples_.front().seconds > window) samples_.pop_front();
    const Sample& oldest = samples_.front();
    // With a single sample, oldest is the one just added: the span is 0 and the speed stays 0
    // without a division.
    double span = now - oldest.seconds;
    double speed = span > 0.05 ? static_cast<double>(transferred - oldest.transferred) / span : 0;

    report.phase = phase_;
    report.bytes_done = bytes_done_.load();
    report.bytes_total = bytes_total_;
    report.files_done = files_done_.load();
    report.files_total = files_total_;
    report.bytes_per_second = phase_ == UpdatePhase::Downloading ? speed : 0;
    report.current_file = current_file_;
  }
  if (sink_) sink_(report);
}

}  // namespace wn6::update
