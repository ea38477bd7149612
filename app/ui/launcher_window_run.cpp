#include "app/ui/launcher_window_run.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickWindow>

#include <future>
#include <memory>

#include "app/ui/app.h"
#include "app/ui/main_window_view.h"
#include "app/ui/window/desktop_platform.h"
#include "app/ui/window/main_window.h"
#include "launcher/core/launcher_view_model.h"

namespace wn6::app::ui {

int RunLauncherWindow(const LauncherWindowRun& run) {
  // Made by this module's wn6_create_desktop_platform.
  auto& platform = dynamic_cast<DesktopPlatform&>(run.platform);
  // While the main window's layout loads (its imports on the QML loader's thread), and
  // joined before the run returns.
  const std::future<void> fonts = App::WarmFontDatabase();
  QQmlEngine engine;
  std::unique_ptr<QQuickWindow> window;
  std::unique_ptr<MainWindow> main_window;
  // The launcher's window factory: the main window's layout and its controller over the view
  // model, stored in the platform; the activation of a second start arrives on the listener's
  // thread and is posted to this one.
  App::SetWindowFactory([&]() -> QWindow* {
    window = LoadMainWindowView(engine, run.view_model, run.simulated);
    main_window = std::make_unique<MainWindow>(run.view_model, *window, run.simulated);
    platform.SetMainWindow(main_window.get());
    // A window that hid to wait for the launch proof closes unseen, which Qt's "last window
    // closed" misses: the run ends with the window's own close. A plain exit, so the code of
    // a Shutdown that closed the window stands.
    QObject::connect(main_window.get(), &MainWindow::Closed, main_window.get(),
                     [] { QCoreApplication::exit(0); });
    if (run.listen_for_activation) {
      QPointer<DesktopPlatform> target(&platform);
      run.listen_for_activation([target] {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [target] {
              if (target) target->RestoreWindow();
            },
            Qt::QueuedConnection);
      });
    }
    return window.get();
  });
  const int code = App::Run();
  App::SetWindowFactory({});
  platform.SetMainWindow(nullptr);
  platform.DisposeTray();
  main_window.reset();
  window.reset();
  // The scene graph's textures go with the items that the window's deletion deferred.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return code;
}

}  // namespace wn6::app::ui
