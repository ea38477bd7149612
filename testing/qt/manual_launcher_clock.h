#pragma once

// The launcher's IClock (UTC time and awaitable delays) for tests: it moves only when a test
// moves it. Pending delays complete, in due order, as Advance passes their due time, so a flow
// that waits 60 seconds runs in microseconds. The woken coroutines resume through their
// thread's event loop, as with the system clock.

#include <QDateTime>

#include <chrono>
#include <memory>

#include "launcher/core/async/clock.h"

namespace wn6::launcher::async {

class ManualLauncherClock final : public IClock {
 public:
  // Starts at 2026-01-01 00:00:00 UTC unless told otherwise.
  ManualLauncherClock();
  explicit ManualLauncherClock(QDateTime start_utc);
  // Pending delays end with a cancellation.
  ~ManualLauncherClock() override;
  ManualLauncherClock(const ManualLauncherClock&) = delete;
  ManualLauncherClock& operator=(const ManualLauncherClock&) = delete;

  QDateTime UtcNow() const override;
  QCoro::Task<void> Delay(std::chrono::milliseconds duration, std::stop_token token) override;

  // Moves time forward and wakes every delay that has come due.
  void Advance(std::chrono::milliseconds step);

  // Delays started and not yet due or cancelled: lets a test wait until a flow is waiting.
  int PendingDelays() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace wn6::launcher::async
