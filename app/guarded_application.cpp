/*
 * Delivers events through Qt inside a catch-all; an escaped exception goes to the supplied handler
 * and the event counts as handled.
 */
#include "app/guarded_application.h"

namespace wn6::app {

GuardedApplication::GuardedApplication(int& argc, char** argv, UiExceptionHandler on_exception)
    : QApplication(argc, argv), on_exception_(on_exception) {}

bool GuardedApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    on_exception_(std::current_exception());
    return true;
  }
}

}  // namespace wn6::app
