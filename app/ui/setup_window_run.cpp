#include "app/ui/setup_window_run.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickWindow>

#include <memory>

#include "app/ui/app.h"
#include "app/ui/setup_window_view.h"
#include "app/ui/window/folder_picker.h"
#include "launcher/core/install/setup_view_model.h"
#include "launcher/core/strings.h"

namespace wn6::app::ui {

void RunSetupWindow(const SetupWindowRun& run) {
  QQmlEngine engine;
  std::unique_ptr<QQuickWindow> window;
  App::SetWindowFactory([&]() -> QWindow* {
    window = LoadSetupWindowView(engine, run.view_model);
    // The run ends with the window, whatever else (a folder dialog) is still open.
    QObject::connect(window.get(), &QWindow::visibleChanged, window.get(), [](bool visible) {
      if (!visible) QCoreApplication::exit(0);
    });
    if (run.set_folder_picker) {
      QPointer<QQuickWindow> over(window.get());
      run.set_folder_picker([over](QString current_folder) {
        return FolderPicker::PickAsync(over.data(),
                                       launcher::Strings::Get(QStringLiteral("PickInstallFolder")),
                                       std::move(current_folder));
      });
    }
    return window.get();
  });
  App::Run();
  App::SetWindowFactory({});
  if (run.set_folder_picker) run.set_folder_picker({});
  window.reset();
  // The scene graph's textures go with the items that the window's deletion deferred.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace wn6::app::ui
