/*
 * Takes the one slot, queues for it and hands it on. taken_ goes back to false only when Release
 * finds nobody queued; otherwise the first waiter inherits the slot. WaitAsync then wraps it in a
 * Releaser, whose end leads back to Release.
 */
#include "launcher/core/async/one_slot_semaphore.h"

namespace wn6::launcher::async {

class OneSlotSemaphore::Awaiter {
 public:
  explicit Awaiter(OneSlotSemaphore& owner) : owner_(owner) {}

  bool await_ready() {
    if (owner_.taken_) return false;
    owner_.taken_ = true;
    return true;
  }

  // The slot stays taken while it passes to the next waiter, so nobody can slip in
  // between the release and the waiter's resumption.
  void await_suspend(std::coroutine_handle<> handle) { owner_.waiters_.push_back(handle); }

  void await_resume() const noexcept {}

 private:
  OneSlotSemaphore& owner_;
};

OneSlotSemaphore::Releaser& OneSlotSemaphore::Releaser::operator=(Releaser&& other) noexcept {
  if (this != &other) {
    // Gives back the slot held so far, which overwriting owner_ would leave taken for good.
    Release();
    owner_ = std::exchange(other.owner_, nullptr);
  }
  return *this;
}

void OneSlotSemaphore::Releaser::Release() {
  // owner_ is cleared first, so a second call or the destructor releases nothing.
  if (OneSlotSemaphore* owner = std::exchange(owner_, nullptr)) owner->Release();
}

QCoro::Task<OneSlotSemaphore::Releaser> OneSlotSemaphore::WaitAsync() {
  owner_thread_.Check();
  co_await Awaiter(*this);
  co_return Releaser(this);
}

OneSlotSemaphore::Releaser OneSlotSemaphore::TryWait() {
  owner_thread_.Check();
  if (taken_) return Releaser();
  taken_ = true;
  return Releaser(this);
}

void OneSlotSemaphore::Release() {
  owner_thread_.Check();
  if (waiters_.empty()) {
    taken_ = false;
    return;
  }
  const std::coroutine_handle<> next = waiters_.front();
  waiters_.pop_front();
  context_.Post([next] { next.resume(); });
}

}  // namespace wn6::launcher::async
