#include "app/ui/launcher_window_run.h"

#include <QEvent>
#include <QMetaObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickWindow>

#include <chrono>
#include <memory>
#include <stop_token>

#include "app/ui/app.h"
#include "app/ui/main_window_view.h"
#include "launcher/core/async/fire_and_forget.h"
#include "launcher/core/launcher_view_model.h"

namespace wn6::app::ui {

namespace {

using namespace std::chrono_literals;

// Shown, out of the minimised state, in front and with the keyboard.
void BringToFront(QQuickWindow& window) {
  if (!window.isVisible()) window.show();
  if (window.windowStates() & Qt::WindowMinimized) window.showNormal();
  window.raise();
  window.requestActivate();
}

// What the window does when it first opens and when it closes: the status loop and the start
// flow run once; a close cancels the running operation and, with the window, the loop.
class WindowWork final : public QObject {
 public:
  WindowWork(QQuickWindow& window, launcher::LauncherViewModel& view_model)
      : view_model_(view_model) {
    QObject::connect(&window, &QWindow::visibleChanged, this, [this](bool visible) {
      if (visible) Start();
    });
    window.installEventFilter(this);
  }
  ~WindowWork() override { window_stop_.request_stop(); }

  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Close) OnClosing();
    return false;
  }

 private:
  void Start() {
    if (started_) return;
    started_ = true;
    launcher::async::FireAndForget(view_model_.RunStatusLoopAsync(60s, window_stop_.get_token()),
                                   QStringLiteral("status loop"));
    launcher::async::FireAndForget(view_model_.StartAsync(true));
  }

  void OnClosing() {
    if (const auto& running = view_model_.OperationCancellation()) {
      std::stop_source(*running).request_stop();
    }
    window_stop_.request_stop();
  }

  launcher::LauncherViewModel& view_model_;
  std::stop_source window_stop_;
  bool started_ = false;
};

}  // namespace

int RunLauncherWindow(const LauncherWindowRun& run) {
  QQmlEngine engine;
  std::unique_ptr<QQuickWindow> window;
  std::unique_ptr<WindowWork> work;
  // The launcher's window factory: the main window over the view model, and the activation
  // of a second start, which arrives on the listener's thread and is posted to this one.
  App::SetWindowFactory([&]() -> QWindow* {
    window = LoadMainWindowView(engine, run.view_model, run.simulated);
    work = std::make_unique<WindowWork>(*window, run.view_model);
    if (run.listen_for_activation) {
      QPointer<QQuickWindow> target(window.get());
      run.listen_for_activation([target] {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [target] {
              if (target) BringToFront(*target);
            },
            Qt::QueuedConnection);
      });
    }
    return window.get();
  });
  const int code = App::Run();
  App::SetWindowFactory({});
  work.reset();
  window.reset();
  // The scene graph's textures go with the items that the window's deletion deferred.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return code;
}

}  // namespace wn6::app::ui
