/*
 * Supplies the launcher's real clock: the current UTC time and a wait that a stop request can end
 * early. Delay cuts the wait into steps a QTimer can hold and awaits one TimerAwaiter for each.
 * Within a step, the timer and the stop callback report to one shared Completion, and await_resume
 * turns a cancelled result into OperationCanceled.
 */
#include <QTimer>

#include <climits>
#include <memory>
#include <optional>

#include "launcher/core/async/clock.h"
#include "launcher/core/async/completion.h"
#include "update/base/errors.h"

namespace wn6::launcher::async {
namespace {

// Waits one QTimer interval; Delay splits longer waits into these.
class TimerAwaiter {
 public:
  TimerAwaiter(std::chrono::milliseconds duration, std::stop_token token)
      : duration_(duration), token_(std::move(token)) {}

  bool await_ready() const noexcept { return token_.stop_requested(); }

  void await_suspend(std::coroutine_handle<> handle) {
    // Both callbacks below hold their own reference, so the completion outlives whichever of them
    // fires later.
    completion_ = std::make_shared<detail::Completion>(handle);
    timer_ = std::make_unique<QTimer>();
    timer_->setSingleShot(true);
    timer_->setTimerType(Qt::PreciseTimer);
    timer_->callOnTimeout([completion = completion_] { completion->Finish(false); });
    timer_->start(static_cast<int>(duration_.count()));
    stop_ = std::make_unique<std::stop_callback<std::function<void()>>>(
        token_, [completion = completion_] { completion->Finish(true); });
  }

  void await_resume() {
    // Without a completion the coroutine never suspended, because await_ready already saw the
    // stop; the token itself then gives the answer.
    if (!completion_ ? token_.stop_requested() : completion_->Canceled()) {
      throw update::OperationCanceled();
    }
  }

 private:
  std::chrono::milliseconds duration_;
  std::stop_token token_;
  std::shared_ptr<detail::Completion> completion_;
  std::unique_ptr<QTimer> timer_;
  std::unique_ptr<std::stop_callback<std::function<void()>>> stop_;
};

}  // namespace

SystemClock& SystemClock::Instance() {
  static SystemClock instance;
  return instance;
}

QDateTime SystemClock::UtcNow() const { return QDateTime::currentDateTimeUtc(); }

QCoro::Task<void> SystemClock::Delay(std::chrono::milliseconds duration, std::stop_token token) {
  // A zero or negative duration skips the loop, so this check alone reports a stop in that case.
  update::ThrowIfStopRequested(token);
  // QTimer is started with an int of milliseconds. A wait of 30 days, 2592000000 ms, runs as
  // 2147483647 ms and then 444516353 ms.
  constexpr std::chrono::milliseconds kLongestTimer{INT_MAX};
  while (duration > std::chrono::milliseconds::zero()) {
    const auto step = std::min(duration, kLongestTimer);
    co_await TimerAwaiter(step, token);
    duration -= step;
  }
}

QCoro::Task<void> Delay(std::chrono::milliseconds duration, std::stop_token token) {
  return SystemClock::Instance().Delay(duration, std::move(token));
}

}  // namespace wn6::launcher::async
