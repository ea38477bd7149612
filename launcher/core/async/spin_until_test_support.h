#pragma once

// Test support: drive the owner thread's event loop until something has happened.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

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

}  // namespace wn6::launcher::async::test
