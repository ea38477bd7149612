#pragma once

// Progress reports of long operations. The operation reports from whatever thread it runs
// on (the update library's progress timer, a download worker); the one who asked for the
// reports wants them on its own thread, in order, and not after it has gone away.
//
//   auto progress = std::make_shared<PostingProgress<UpdateProgress>>(
//       this, [this](const UpdateProgress& p) { OnUpdateProgress(p); });
//   co_await updater.RunAsync(action, root, options, progress, token);

#include <QObject>
#include <QPointer>

#include <coroutine>
#include <functional>
#include <memory>
#include <utility>

#include "launcher/core/async/thread_context.h"

namespace wn6::launcher::async {

template <typename T>
class IProgress {
 public:
  virtual ~IProgress() = default;
  // Any thread; must return quickly.
  virtual void Report(const T& value) = 0;
};

// Posts every report to the thread it was made on and hands it to `handler` there, in the
// order the reports were made, as long as `owner` lives; reports that arrive after the
// owner was destroyed are dropped. The owner's thread must outlive the object.
template <typename T>
class PostingProgress final : public IProgress<T> {
 public:
  PostingProgress(QObject* owner, std::function<void(const T&)> handler)
      : context_(ThreadContext::Current()),
        target_(std::make_shared<Target>(Target{owner, std::move(handler)})) {}

  void Report(const T& value) override {
    // The owner is looked at on its own thread only: QPointer is not safe to read on
    // another thread while its object is being destroyed.
    context_.Post([target = target_, value] {
      if (target->owner) target->handler(value);
    });
  }

  // Awaited on the owner's thread: resumes once every report made before it has been handed
  // to the handler (or dropped with the owner). An operation may make its last report just
  // before it ends; the owner awaits this before it acts on the end, so that report counts.
  auto Delivered() const {
    struct Awaiter {
      ThreadContext context;
      bool await_ready() const noexcept { return false; }
      void await_suspend(std::coroutine_handle<> handle) const {
        context.Post([handle] { handle.resume(); });
      }
      void await_resume() const noexcept {}
    };
    return Awaiter{context_};
  }

 private:
  struct Target {
    QPointer<QObject> owner;
    std::function<void(const T&)> handler;
  };

  ThreadContext context_;
  std::shared_ptr<const Target> target_;
};

}  // namespace wn6::launcher::async
