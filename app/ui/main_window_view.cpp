#include "app/ui/main_window_view.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QFont>
#include <QFontMetrics>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QQmlComponent>
#include <QScreen>
#include <QUrl>
#include <QVariantMap>

#include <stdexcept>

#include "app/ui/theme.h"

namespace wn6::app::ui {
namespace {

// The font engines of the sizes and weights the main layout's texts use: the first text of
// each would otherwise match and open its face while the window is built.
void WarmFontEngines() {
  QFont font(Theme::Text());
  for (const int pixels : {11, 12, 13, 14, 15, 19}) {
    font.setPixelSize(pixels);
    for (const QFont::Weight weight : {QFont::Normal, QFont::DemiBold}) {
      font.setWeight(weight);
      QFontMetrics(font).height();
    }
  }
}

}  // namespace

std::unique_ptr<QQuickWindow> LoadMainWindowView(QQmlEngine& engine,
                                                 launcher::LauncherViewModel& view_model,
                                                 bool simulated) {
  // The layout's imports load on the QML loader's thread. Meanwhile this thread does what the
  // window needs anyway and would otherwise do while it is built: the platform's
  // accessibility bridge (it asks the session bus whether a screen reader runs), which the
  // first control starts; the image reader's plugin look-up, through the icon; the fonts.
  QQmlComponent component(&engine);
  component.loadUrl(QUrl(QStringLiteral("qrc:/WN6/Launcher/MainWindow.qml")),
                    QQmlComponent::Asynchronous);
  QAccessible::isActive();
  const QImage icon(QStringLiteral(":/WN6/Launcher/assets/app-icon.png"));
  WarmFontEngines();
  // The loader's result arrives as an event of this thread.
  while (component.isLoading()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  const QVariantMap initial{{QStringLiteral("vm"), QVariant::fromValue(&view_model)},
                            {QStringLiteral("simulated"), simulated}};
  std::unique_ptr<QObject> root(component.createWithInitialProperties(initial));
  auto* window = qobject_cast<QQuickWindow*>(root.get());
  if (!window) {
    throw std::runtime_error("main window layout: " + component.errorString().toStdString());
  }
  root.release();
  window->setIcon(QIcon(QPixmap::fromImage(icon)));
  // Starts in the middle of its screen.
  if (const QScreen* screen = window->screen()) {
    const QRect area = screen->availableGeometry();
    window->setPosition(area.center() - QPoint(window->width() / 2, window->height() / 2));
  }
  return std::unique_ptr<QQuickWindow>(window);
}

}  // namespace wn6::app::ui
