#pragma once

// The counters of one running operation and the timer that turns them into progress
// reports. Workers only bump atomics; reports are built on the tracker's own timer thread at
// a fixed interval and at every phase change, with a download speed measured over the last
// few seconds.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "update/base/steady_clock.h"
#include "update/engine/update_progress.h"

namespace wn6::update {

class ProgressTracker {
 public:
  // Receives every report, on the timer thread or on the thread that changed the phase; two
  // calls may overlap. It must be quick and thread-safe.
  using Sink = std::function<void(const UpdateProgress&)>;

  static constexpr std::chrono::milliseconds kDefaultInterval{200};
  // The speed is measured over this much recent time.
  static constexpr std::chrono::seconds kSpeedWindow{5};

  // Starts the timer: the first report comes one interval after construction. The clock
  // (the system's steady clock when null) times the speed samples.
  explicit ProgressTracker(Sink sink, std::chrono::milliseconds interval = kDefaultInterval,
                           std::shared_ptr<const ISteadyClock> clock = nullptr);

  // Stops the timer and waits for a report in progress, so no report reaches the sink once
  // the tracker is gone. Must not run inside the sink.
  ~ProgressTracker();

  ProgressTracker(const ProgressTracker&) = delete;
  ProgressTracker& operator=(const ProgressTracker&) = delete;

  // Starts a new phase: sets the totals, zeroes the done counters, forgets the speed samples
  // and the current file, then reports at once on the calling thread.
  void SetPhase(UpdatePhase phase, std::int64_t bytes_total, std::int32_t files_total);

  // Counter updates from any thread. BytesDone may go down (a failed job takes its bytes
  // back); Transferred, the count the speed is measured on, only grows.
  void AddBytesDone(std::int64_t bytes) { bytes_done_.fetch_add(bytes, std::memory_order_relaxed); }
  void AddTransferred(std::int64_t bytes) {
    transferred_.fetch_add(bytes, std::memory_order_relaxed);
  }
  void AddFilesDone(std::int32_t files) { files_done_.fetch_add(files, std::memory_order_relaxed); }
  void SetCurrentFile(std::optional<std::string> path);

  std::int64_t BytesDone() const { return bytes_done_.load(std::memory_order_relaxed); }
  std::int64_t Transferred() const { return transferred_.load(std::memory_order_relaxed); }
  std::int32_t FilesDone() const { return files_done_.load(std::memory_order_relaxed); }
  std::optional<std::string> CurrentFile() const;

  // Builds a report now and hands it to the sink (never while holding the tracker's lock).
  void Report();

  // Stops the timer and joins it. Called from the sink itself it only stops the timer (the
  // destructor joins). Reports may still be made with Report or SetPhase.
  void Dispose();

 private:
  struct Sample {
    double seconds;
    std::int64_t transferred;
  };

  void TimerLoop();
  double ElapsedSeconds() const;

  const Sink sink_;
  const std::chrono::milliseconds interval_;
  const std::shared_ptr<const ISteadyClock> clock_;
  const std::chrono::steady_clock::time_point started_;

  std::atomic<std::int64_t> bytes_done_{0};
  std::atomic<std::int64_t> transferred_{0};
  std::atomic<std::int32_t> files_done_{0};

  mutable std::mutex mutex_;  // guards the fields below
  UpdatePhase phase_ = UpdatePhase::Idle;
  std::int64_t bytes_total_ = 0;
  std::int32_t files_total_ = 0;
  std::optional<std::string> current_file_;
  std::deque<Sample> samples_;

  std::mutex timer_mutex_;  // guards stopping_
  std::condition_variable timer_wake_;
  bool stopping_ = false;
  std::thread timer_;  // last: starts after everything it reads is built
};

}  // namespace wn6::update
