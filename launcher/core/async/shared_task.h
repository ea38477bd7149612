#pragma once

// A running flow whose outcome several coroutines can await, any number of times, and which
// can be asked whether it has ended. A QCoro::Task can be awaited only once, so flows that
// remember a task (the check running in the background, the launch session being opened)
// keep a SharedTask instead. Copies share the one outcome; every awaiter gets a copy of the
// result or the same error.
//
//   SharedTask<GameCheck> check = SharedTask<GameCheck>::Start(CheckAsync(root, token));
//   ...
//   if (check.IsDone()) ...
//   GameCheck result = co_await check.Get();

#include <QFuture>
#include <QPromise>

#include <exception>
#include <utility>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

namespace wn6::launcher::async {

template <typename T>
class SharedTask {
 public:
  // An empty handle: IsValid() is false and Get() must not be called.
  SharedTask() = default;

  // Starts awaiting `task` on the calling thread; the flow runs even when every handle is
  // dropped.
  static SharedTask Start(QCoro::Task<T> task) {
    QPromise<T> promise;
    SharedTask shared(promise.future());
    Drive(std::move(task), std::move(promise));
    return shared;
  }

  // A handle that is already done with `value`.
  template <typename U = T>
  requires(!std::is_void_v<U>) static SharedTask FromResult(U value) {
    QPromise<T> promise;
    promise.start();
    promise.addResult(std::move(value));
    promise.finish();
    return SharedTask(promise.future());
  }

  // A handle on an outcome another party delivers through the future's promise (a process
  // exit seen by an event loop); nothing runs on its behalf, so nothing is left behind when
  // the promise goes unfulfilled. The promise must outlive every awaiter.
  static SharedTask FromFuture(QFuture<T> future) { return SharedTask(std::move(future)); }

  bool IsValid() const { return future_.isValid(); }
  bool IsDone() const { return future_.isFinished(); }

  // Awaits the outcome: a copy of the result, or the flow's error rethrown.
  QCoro::Task<T> Get() const {
    auto future = future_;
    co_return co_await future;
  }

 private:
  explicit SharedTask(QFuture<T> future) : future_(std::move(future)) {}

  static QCoro::Task<void> Drive(QCoro::Task<T> task, QPromise<T> promise) {
    promise.start();
    try {
      if constexpr (std::is_void_v<T>) {
        co_await std::move(task);
      } else {
        promise.addResult(co_await std::move(task));
      }
    } catch (...) {
      promise.setException(std::current_exception());
    }
    promise.finish();
  }

  QFuture<T> future_;
};

}  // namespace wn6::launcher::async
