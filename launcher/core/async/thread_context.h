#pragma once

// The event loop of one thread as a place to send work to from any thread. Coroutines of the
// launcher resume through it, so a flow that waits for a worker thread, a timer or a
// cancellation always continues on the thread it started on.
//
// Work travels through a queue guarded by a standard mutex rather than through captured Qt
// functors, so the hand-over is visible to ThreadSanitizer as well as to Qt.

#include <functional>

class QObject;

namespace wn6::launcher::async {

class ThreadContext {
 public:
  // The calling thread's context. The thread must run a Qt event loop (QCoreApplication,
  // QThread::exec or a QEventLoop) for posted work to run.
  static ThreadContext Current();

  // Runs `work` on the context's thread, after the work posted before it. Any thread may
  // call this while the target thread lives.
  void Post(std::function<void()> work) const;

  bool IsCurrent() const;

  bool operator==(const ThreadContext&) const = default;

  class Receiver;

 private:
  explicit ThreadContext(Receiver* receiver) : receiver_(receiver) {}
  Receiver* receiver_;
};

}  // namespace wn6::launcher::async
