#pragma once

// Lets one coroutine at a time through a section that awaits (the automatic graphics-mode
// decision: probing, installing or removing the add-on). Coroutines of one thread only:
// there is no lock, and a waiter resumes through the thread's event loop when the slot is
// handed to it, never inside the releasing call. Waiters are served in arrival order.
//
//   auto slot = co_await graphics_slot_.WaitAsync();
//   ... // the slot is released when `slot` goes, also on an exception

#include <coroutine>
#include <deque>
#include <utility>

#include <qcoro/qcorotask.h>

#include "launcher/core/async/thread_context.h"
#include "update/base/thread_checker.h"

namespace wn6::launcher::async {

class OneSlotSemaphore {
 public:
  // Holds the slot until it is destroyed, moved from or Release() is called.
  class Releaser {
   public:
    Releaser() = default;
    Releaser(Releaser&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Releaser& operator=(Releaser&& other) noexcept;
    Releaser(const Releaser&) = delete;
    Releaser& operator=(const Releaser&) = delete;
    ~Releaser() { Release(); }

    bool Holds() const { return owner_ != nullptr; }
    void Release();

   private:
    friend class OneSlotSemaphore;
    explicit Releaser(OneSlotSemaphore* owner) : owner_(owner) {}
    OneSlotSemaphore* owner_ = nullptr;
  };

  OneSlotSemaphore() : context_(ThreadContext::Current()) {}
  // Waiters still queued are never resumed; the owner ends their flows first.
  ~OneSlotSemaphore() = default;
  OneSlotSemaphore(const OneSlotSemaphore&) = delete;
  OneSlotSemaphore& operator=(const OneSlotSemaphore&) = delete;

  // Completes once the slot is the caller's: at once when it is free.
  QCoro::Task<Releaser> WaitAsync();

  // The slot when it is free right now; an empty releaser otherwise.
  Releaser TryWait();

  bool IsTaken() const {
    owner_thread_.Check();
    return taken_;
  }
  int WaiterCount() const {
    owner_thread_.Check();
    return static_cast<int>(waiters_.size());
  }

 private:
  class Awaiter;
  void Release();

  ThreadContext context_;
  // Its thread's only: taken_ and waiters_ have no lock.
  update::ThreadChecker owner_thread_{"OneSlotSemaphore"};
  bool taken_ = false;
  std::deque<std::coroutine_handle<>> waiters_;
};

}  // namespace wn6::launcher::async
