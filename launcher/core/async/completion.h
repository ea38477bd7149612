#pragma once

// Internal helper of the awaitables in this folder: the one decision whether a suspended
// coroutine finished or was cancelled. Whichever side decides first (a timer, a worker, a
// stop request on any thread) wins; the coroutine then resumes on its own thread through its
// ThreadContext, never inline, so no caller is re-entered from inside a timer signal or a
// stop callback.

#include <atomic>
#include <coroutine>
#include <memory>

#include "launcher/core/async/thread_context.h"

namespace wn6::launcher::async::detail {

class Completion {
 public:
  explicit Completion(std::coroutine_handle<> handle)
      : context_(ThreadContext::Current()), handle_(handle) {}

  // Returns false when the other outcome had already won.
  bool Finish(bool canceled) {
    if (decided_.exchange(true)) return false;
    canceled_ = canceled;
    context_.Post([handle = handle_] { handle.resume(); });
    return true;
  }

  // Read after the coroutine resumed: the post through the context orders it after Finish.
  bool Canceled() const { return canceled_; }

 private:
  ThreadContext context_;
  std::coroutine_handle<> handle_;
  std::atomic<bool> decided_{false};
  bool canceled_ = false;
};

}  // namespace wn6::launcher::async::detail
