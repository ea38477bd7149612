#include "app/ui/main_window_view.h"

#include <QIcon>
#include <QQmlComponent>
#include <QScreen>
#include <QUrl>
#include <QVariantMap>

#include <stdexcept>

namespace wn6::app::ui {

std::unique_ptr<QQuickWindow> LoadMainWindowView(QQmlEngine& engine,
                                                 launcher::LauncherViewModel& view_model,
                                                 bool simulated) {
  QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/WN6/Launcher/MainWindow.qml")));
  const QVariantMap initial{{QStringLiteral("vm"), QVariant::fromValue(&view_model)},
                            {QStringLiteral("simulated"), simulated}};
  std::unique_ptr<QObject> root(component.createWithInitialProperties(initial));
  auto* window = qobject_cast<QQuickWindow*>(root.get());
  if (!window) {
    throw std::runtime_error("main window layout: " + component.errorString().toStdString());
  }
  root.release();
  window->setIcon(QIcon(QStringLiteral(":/WN6/Launcher/assets/app-icon.png")));
  // Starts in the middle of its screen.
  if (const QScreen* screen = window->screen()) {
    const QRect area = screen->availableGeometry();
    window->setPosition(area.center() - QPoint(window->width() / 2, window->height() / 2));
  }
  return std::unique_ptr<QQuickWindow>(window);
}

}  // namespace wn6::app::ui
