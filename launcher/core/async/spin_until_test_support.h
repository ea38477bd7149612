#pragma once

// Test support: drive the owner thread's event loop until something has happened.

#include <chrono>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include "launcher/core/async/blocking_call_pool.h"

namespace wn6::launcher::async::test {

// Spins the event loop until `done` holds; false after a generous real-time cap, so a
// broken resumption fails the test instead of hanging it.
template <typename Pred>
bool SpinUntil(Pred done) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > 10'000) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

// Runs everything that can go on without time passing: posted events, zero timers and the
// shared pool's blocking calls (file reads of a game's progress or log), until none is left
// or `pool_limit` has passed on one call. A test that moves a fake clock calls this first:
// on a loaded machine a worker's read can take longer than many turns of the loop, and a
// clock moved on each turn would overtake it and see a hang that never happened. A call
// still running after `pool_limit` is taken to wait for the clock (or for the test) and no
// longer waited for, so a test that holds a pool job on purpose settles in `pool_limit`.
inline void SettleBeforeTimeMoves(
    std::chrono::milliseconds pool_limit = std::chrono::milliseconds(2'000)) {
  QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
  for (int turn = 0; turn < 1'000; ++turn) {
    const bool pool_idle = BlockingCallPool::Shared().WaitIdle(pool_limit);
    const bool moved = dispatcher->processEvents(QEventLoop::AllEvents);
    if (!pool_idle || !moved) return;
  }
}

}  // namespace wn6::launcher::async::test
