#pragma once

// The window modes' application object. Qt does not let an exception pass through its event
// delivery; this class catches whatever escapes an event handler and hands it to the crash
// guard, so a fault in one handler is logged and the launcher keeps running.

#include <QApplication>

namespace wn6::app {

class GuardedApplication : public QApplication {
 public:
  // `argc` and `argv` must outlive the application, as Qt requires.
  GuardedApplication(int& argc, char** argv);

  bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace wn6::app
