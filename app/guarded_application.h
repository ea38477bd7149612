#pragma once

// The window modes' application object. Qt does not let an exception pass through its event
// delivery; this class catches whatever escapes an event handler and hands it to the crash
// guard, so a fault in one handler is logged and the launcher keeps running.
//
// It lives in the UI module (ui_module.h), which the executable loads only for a window; the
// crash guard stays in the executable, so the module is handed the function to call.

#include <QApplication>

#include "app/ui_module.h"

namespace wn6::app {

class GuardedApplication : public QApplication {
 public:
  // `argc` and `argv` must outlive the application, as Qt requires.
  GuardedApplication(int& argc, char** argv, UiExceptionHandler on_exception);

  bool notify(QObject* receiver, QEvent* event) override;

 private:
  const UiExceptionHandler on_exception_;
};

}  // namespace wn6::app
