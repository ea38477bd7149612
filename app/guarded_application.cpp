#include "app/guarded_application.h"

#include <exception>

#include "app/crash_guard.h"

namespace wn6::app {

GuardedApplication::GuardedApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool GuardedApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    CrashGuard::OnUiException(std::current_exception());
    return true;
  }
}

}  // namespace wn6::app
