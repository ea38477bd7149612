/*
 * Keeps a virtual time and a list of coroutines waiting for it. Delay registers its caller with a
 * due time and suspends it; Advance moves the time, takes out the waiters that have come due and
 * finishes them. A stop request or the clock's destruction finishes them as cancelled, which the
 * waiting coroutine sees as OperationCanceled. Completions are finished after the mutex is
 * released, so what they set off can use the clock again.
 */
#include "testing/qt/manual_launcher_clock.h"

#include <algorithm>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "launcher/core/async/completion.h"
#include "update/base/errors.h"

namespace wn6::launcher::async {

// Held by shared pointer in the clock, its awaiters and their stop callbacks, so a delay still
// being unwound does not depend on the clock object.
struct ManualLauncherClock::State {
  struct Waiter {
    QDateTime due;
    // Breaks ties between equal due times: the delay started first is finished first.
    std::uint64_t order;
    std::shared_ptr<detail::Completion> completion;
  };

  // Guards now, next_order and waiters.
  mutable std::mutex mutex;
  QDateTime now;
  std::uint64_t next_order = 0;
  std::vector<Waiter> waiters;

  // Finds nothing if Advance or the destructor has already taken the waiter out; a stop request
  // arriving then can call Finish a second time on the same completion.
  void Remove(const std::shared_ptr<detail::Completion>& completion) {
    std::lock_guard lock(mutex);
    std::erase_if(waiters, [&](const Waiter& w) { return w.completion == completion; });
  }
};

namespace {

class ManualDelayAwaiter {
 public:
  ManualDelayAwaiter(std::shared_ptr<ManualLauncherClock::State> state,
                     std::chrono::milliseconds duration, std::stop_token token)
      : state_(std::move(state)), duration_(duration), token_(std::move(token)) {}

  bool await_ready() const noexcept {
    // In both cases no waiter is registered and completion_ stays null, which await_resume relies
    // on.
    return token_.stop_requested() || duration_ <= std::chrono::milliseconds::zero();
  }

  void await_suspend(std::coroutine_handle<> handle) {
    completion_ = std::make_shared<detail::Completion>(handle);
    {
      std::lock_guard lock(state_->mutex);
      state_->waiters.push_back(
          {state_->now.addMSecs(duration_.count()), state_->next_order++, completion_});
    }
    // Made after the waiter is listed and the lock released: if the token is already stopped, the
    // callback runs inside this constructor, where Remove takes the mutex and has to find the
    // waiter.
    stop_ = std::make_unique<std::stop_callback<std::function<void()>>>(
        token_, [state = state_, completion = completion_] {
          state->Remove(completion);
          completion->Finish(true);
        });
  }

  void await_resume() {
    // Without a completion the coroutine never suspended: a stopped token still throws, while a
    // zero or negative duration just returns.
    if (!completion_ ? token_.stop_requested() : completion_->Canceled()) {
      throw update::OperationCanceled();
    }
  }

 private:
  std::shared_ptr<ManualLauncherClock::State> state_;
  std::chrono::milliseconds duration_;
  std::stop_token token_;
  std::shared_ptr<detail::Completion> completion_;
  std::unique_ptr<std::stop_callback<std::function<void()>>> stop_;
};

}  // namespace

ManualLauncherClock::ManualLauncherClock()
    : ManualLauncherClock(QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC)) {}

ManualLauncherClock::ManualLauncherClock(QDateTime start_utc) : state_(std::make_shared<State>()) {
  state_->now = start_utc.toUTC();
}

ManualLauncherClock::~ManualLauncherClock() {
  std::vector<State::Waiter> waiters;
  {
    std::lock_guard lock(state_->mutex);
    waiters.swap(state_->waiters);
  }
  for (auto& waiter : waiters) waiter.completion->Finish(true);
}

QDateTime ManualLauncherClock::UtcNow() const {
  std::lock_guard lock(state_->mutex);
  return state_->now;
}

QCoro::Task<void> ManualLauncherClock::Delay(std::chrono::milliseconds duration,
                                             std::stop_token token) {
  co_await ManualDelayAwaiter(state_, duration, std::move(token));
}

void ManualLauncherClock::Advance(std::chrono::milliseconds step) {
  std::vector<State::Waiter> due;
  {
    std::lock_guard lock(state_->mutex);
    state_->now = state_->now.addMSecs(step.count());
    // A waiter due exactly now counts as due: a 60 s delay is woken by the second of two 30 s
    // steps.
    auto not_due =
        std::stable_partition(state_->waiters.begin(), state_->waiters.end(),
                              [&](const State::Waiter& w) { return w.due <= state_->now; });
    due.assign(state_->waiters.begin(), not_due);
    state_->waiters.erase(state_->waiters.begin(), not_due);
  }
  // One step of 100 ms over delays of 50 ms and 20 ms, started in that order, finishes the 20 ms
  // one first.
  std::sort(due.begin(), due.end(), [](const State::Waiter& a, const State::Waiter& b) {
    return a.due != b.due ? a.due < b.due : a.order < b.order;
  });
  // The time already stands at the end of the step, so a delay started by a woken coroutine counts
  // from there and not from the due time that woke it.
  for (auto& waiter : due) waiter.completion->Finish(false);
}

int ManualLauncherClock::PendingDelays() const {
  std::lock_guard lock(state_->mutex);
  return static_cast<int>(state_->waiters.size());
}

}  // namespace wn6::launcher::async
