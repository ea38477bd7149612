#pragma once

// Driving launch flows on a ManualLauncherClock in tests: time moves only when the test moves it,
// and woken coroutines resume through the event loop, so each step spins it until the flow has
// reached its next wait or its end.

#include <QCoreApplication>
#include <QElapsedTimer>

#include <chrono>

#include <qcoro/qcorotask.h>

#include "launcher/core/async/single_thread_pump.h"
#include "launcher/core/async/spin_until_test_support.h"
#include "testing/qt/manual_launcher_clock.h"

namespace wn6::launcher::launch::test {

using async::test::SpinUntil;

// Time passed on `clock` since `start`.
inline std::chrono::milliseconds Elapsed(const async::ManualLauncherClock& clock,
                                         const QDateTime& start) {
  return std::chrono::milliseconds(start.msecsTo(clock.UtcNow()));
}

// Waits until `waiters` delays are pending (or `task` ended), then moves time by `step`.
// Returns false when the task has ended instead.
template <typename Task>
bool Step(async::ManualLauncherClock& clock, const Task& task, std::chrono::milliseconds step,
          int waiters = 1) {
  if (!SpinUntil([&] { return task.isReady() || clock.PendingDelays() >= waiters; })) return false;
  if (task.isReady()) return false;
  clock.Advance(step);
  QCoreApplication::processEvents();
  return true;
}

// The task's result, or its error rethrown (QCoro::waitFor would hang on an error).
template <typename T>
T Await(QCoro::Task<T>& task) {
  return async::SingleThreadPump::Run([&task] { return std::move(task); });
}

}  // namespace wn6::launcher::launch::test
