#pragma once

// The time source of every timed launcher flow (status polling, heartbeats, retry waits,
// proof refreshes). Flows take an IClock so tests drive time with ManualLauncherClock instead
// of waiting for it.

#include <QDateTime>

#include <chrono>
#include <stop_token>

#include <qcoro/qcorotask.h>

namespace wn6::launcher::async {

class IClock {
 public:
  virtual ~IClock() = default;

  // The current time as a UTC date-time.
  virtual QDateTime UtcNow() const = 0;

  // Completes after `duration` on the awaiting thread; a stop request ends it early with
  // wn6::update::OperationCanceled. A duration of zero or less completes at once.
  virtual QCoro::Task<void> Delay(std::chrono::milliseconds duration, std::stop_token token) = 0;
};

// Real time and Qt timers.
class SystemClock final : public IClock {
 public:
  // The one shared instance.
  static SystemClock& Instance();

  QDateTime UtcNow() const override;
  QCoro::Task<void> Delay(std::chrono::milliseconds duration, std::stop_token token) override;
};

// Delay on the system clock.
QCoro::Task<void> Delay(std::chrono::milliseconds duration, std::stop_token token = {});

}  // namespace wn6::launcher::async
