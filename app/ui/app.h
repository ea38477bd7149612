#pragma once

// The window modes' application: how Qt Quick is set up for the launcher, the window
// factory the start-up fills, and the loop that runs until the main window closes or
// Shutdown ends it with a code.

#include <QWindow>

#include <functional>
#include <future>

namespace wn6::app::ui {

class App {
 public:
  App() = delete;

  // Makes the main window, or none; called once by Run, on the UI thread.
  using WindowFactory = std::function<QWindow*()>;

  // Before the application object exists: the Software scene graph on the basic render
  // loop, so a window draws the same on every machine, with no GPU driver involved; the
  // Basic style for Quick Controls.
  static void PrepareToolkit();

  // Reads the system's fonts into Qt's font database on a thread of its own while the UI
  // thread goes on (building the window); the first text laid out waits for it only if it
  // is not done by then. The application must outlive the returned future, which joins the
  // thread when it goes.
  [[nodiscard]] static std::future<void> WarmFontDatabase();

  // Set before Run; an empty factory makes no window.
  static void SetWindowFactory(WindowFactory factory);

  // Shows the factory's window (when it made one) and runs the event loop until the last
  // window closes (exit code 0) or Shutdown is called (its code). A factory that throws
  // lets the exception out.
  static int Run();

  // Asks every open window to close, so its closing rules run, then ends the loop with
  // `code` whatever the windows answered. Without a running application it does nothing.
  static void Shutdown(int code);
};

}  // namespace wn6::app::ui
