#pragma once

// Runs a blocking call (the update library's operations) on a worker thread and lets the
// calling coroutine await it without blocking its own thread. The result, or the error the
// call threw (wn6::update::OperationCanceled included), is delivered back on the awaiting
// thread. The stop token is handed to the call itself: cancelling means asking the library
// to stop, and the coroutine still waits until the call has returned, so nothing the call
// uses is released under it.
//
//   UpdateCheck check = co_await RunBlocking(token, [&](std::stop_token t) {
//     return client.Check(t);
//   });
//
// A job whose captures have destructors (strings, shared pointers) must be built in a local
// variable and moved in: GCC 12 destroys such temporaries twice when they are created
// inside the co_await expression itself.

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <utility>

#include <qcoro/qcorotask.h>

#include "launcher/core/async/blocking_call_pool.h"
#include "launcher/core/async/thread_context.h"
#include "update/base/errors.h"

namespace wn6::launcher::async {
namespace detail {

template <typename F>
auto InvokeWithToken(F& job, const std::stop_token& token) {
  if constexpr (std::is_invocable_v<F&, std::stop_token>) {
    return job(token);
  } else {
    return job();
  }
}

template <typename F>
using BlockingResult = decltype(InvokeWithToken(std::declval<F&>(), std::stop_token{}));

template <typename R>
struct BlockingState {
  std::conditional_t<std::is_void_v<R>, bool, std::optional<R>> value{};
  std::exception_ptr error;
};

// The worker writes the state before it posts the resumption, and the owner reads it after
// the resumption arrived; the pool's and the context's queues order the two.
template <typename F>
class BlockingAwaiter {
  using R = BlockingResult<F>;

 public:
  BlockingAwaiter(F job, std::stop_token token, BlockingCallPool& pool)
      : job_(std::move(job)), token_(std::move(token)), pool_(pool) {}

  bool await_ready() const noexcept { return token_.stop_requested(); }

  void await_suspend(std::coroutine_handle<> handle) {
    started_ = true;
    // Held by pointer: the pool's queue copies its jobs and `F` may be move-only.
    auto job = std::make_shared<F>(std::move(job_));
    pool_.Start([state = state_, context = ThreadContext::Current(), handle, job,
                 token = token_]() mutable {
      try {
        if constexpr (std::is_void_v<R>) {
          InvokeWithToken(*job, token);
          state->value = true;
        } else {
          state->value.emplace(InvokeWithToken(*job, token));
        }
      } catch (...) {
        state->error = std::current_exception();
      }
      // Whatever the job and the state hold is released here or by the owner after it
      // resumed, never by this thread after the hand-over (the awaiter keeps the state).
      job.reset();
      state.reset();
      context.Post([handle] { handle.resume(); });
    });
  }

  R await_resume() {
    if (!started_) throw update::OperationCanceled();
    if (state_->error) std::rethrow_exception(state_->error);
    if constexpr (!std::is_void_v<R>) return std::move(*state_->value);
  }

 private:
  F job_;
  std::stop_token token_;
  BlockingCallPool& pool_;
  bool started_ = false;
  std::shared_ptr<BlockingState<R>> state_ = std::make_shared<BlockingState<R>>();
};

}  // namespace detail

// `job` is called as job(token) when it takes a std::stop_token, else as job(). A token that
// is already stopped fails at once with OperationCanceled without starting the job.
template <typename F>
QCoro::Task<detail::BlockingResult<F>> RunBlocking(
    std::stop_token token, F job, BlockingCallPool& pool = BlockingCallPool::Shared()) {
  co_return co_await detail::BlockingAwaiter<F>(std::move(job), std::move(token), pool);
}

template <typename F>
QCoro::Task<detail::BlockingResult<F>> RunBlocking(F job) {
  co_return co_await detail::BlockingAwaiter<F>(std::move(job), std::stop_token{},
                                                BlockingCallPool::Shared());
}

}  // namespace wn6::launcher::async
