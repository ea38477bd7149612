#include "launcher/core/async/thread_context.h"

#include <QAbstractEventDispatcher>
#include <QEventLoop>
#include <QObject>
#include <QThread>

#include <deque>
#include <memory>
#include <mutex>

namespace wn6::launcher::async {

// Posted work waits in our own queue and the thread's event dispatcher is only woken up.
// The queue is drained each time the dispatcher wakes, on its own thread. Nothing that Qt
// allocates crosses threads this way, and the hand-over goes through a standard mutex that
// ThreadSanitizer can see (Qt's own locks it cannot).
class ThreadContext::Receiver {
 public:
  Receiver() : thread_(QThread::currentThread()) {
    dispatcher_ = QThread::currentThread()->eventDispatcher();
    if (!dispatcher_) {
      QEventLoop create_dispatcher;  // an adopted thread gets its dispatcher this way
      dispatcher_ = QThread::currentThread()->eventDispatcher();
    }
    QObject::connect(dispatcher_, &QAbstractEventDispatcher::awake, &context_, [this] { Drain(); });
  }

  void Enqueue(std::function<void()> work) {
    // Waking under the lock orders the call before the drain that follows it, and so before
    // the dispatcher's end.
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
    dispatcher_->wakeUp();
  }

  QThread* Thread() const { return thread_; }

 private:
  void Drain() {
    // One item at a time: work may post more work or spin a nested event loop that drains
    // the same queue, and neither may run under the lock.
    for (;;) {
      std::function<void()> work;
      {
        std::lock_guard lock(mutex_);
        if (queue_.empty()) return;
        work = std::move(queue_.front());
        queue_.pop_front();
      }
      work();
    }
  }

  QThread* const thread_;
  QAbstractEventDispatcher* dispatcher_;
  QObject context_;   // ends the connection when the receiver goes
  std::mutex mutex_;  // guards queue_
  std::deque<std::function<void()>> queue_;
};

ThreadContext ThreadContext::Current() {
  // One receiver per thread, created on first use and destroyed with the thread, so it
  // always lives on the thread it serves.
  thread_local std::unique_ptr<Receiver> receiver = std::make_unique<Receiver>();
  return ThreadContext(receiver.get());
}

void ThreadContext::Post(std::function<void()> work) const { receiver_->Enqueue(std::move(work)); }

bool ThreadContext::IsCurrent() const { return receiver_->Thread() == QThread::currentThread(); }

}  // namespace wn6::launcher::async
