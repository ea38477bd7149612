#include "app/ui/setup_window_view.h"

#include <QIcon>
#include <QQmlComponent>
#include <QScreen>
#include <QUrl>
#include <QVariantMap>

#include <stdexcept>

namespace wn6::app::ui {

std::unique_ptr<QQuickWindow> LoadSetupWindowView(QQmlEngine& engine,
                                                  launcher::install::SetupViewModel& view_model) {
  QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/WN6/Launcher/SetupWindow.qml")));
  const QVariantMap initial{{QStringLiteral("vm"), QVariant::fromValue(&view_model)}};
  std::unique_ptr<QObject> root(component.createWithInitialProperties(initial));
  auto* window = qobject_cast<QQuickWindow*>(root.get());
  if (!window) {
    throw std::runtime_error("setup window layout: " + component.errorString().toStdString());
  }
  root.release();
  std::unique_ptr<QQuickWindow> owned(window);
  window->setIcon(QIcon(QStringLiteral(":/WN6/Launcher/assets/app-icon.png")));
  // The Windows build asks for a dark title bar once the window opens; the desktops of this
  // build draw their own.
  if (const QScreen* screen = window->screen()) {
    const QRect area = screen->availableGeometry();
    window->setPosition(area.center() - QPoint(window->width() / 2, window->height() / 2));
  }
  // Queued: the view model reports the install while it is still busy, and the window keeps
  // itself open while busy; by the time this runs the install has ended.
  QObject::connect(&view_model, &launcher::install::SetupViewModel::Completed, window,
                   &QWindow::close, Qt::QueuedConnection);
  return owned;
}

}  // namespace wn6::app::ui
