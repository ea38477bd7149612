#pragma once

// What the first-frame benchmark's peer windows share: the launcher's backend (Software
// scene graph, basic render loop), one QML document whose root is the window, the title
// given as the first argument, and the application's loop. Header-only, so that each peer
// links only the Qt libraries its application class needs.

#include <QByteArray>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QString>
#include <QUrl>

#include <memory>

namespace wn6::bench {

template <typename Application>
int RunPeerWindow(int argc, char** argv, const char* document) {
  QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  qputenv("QSG_RENDER_LOOP", "basic");
  Application app(argc, argv);
  const QString title = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("peer");
  QQmlEngine engine;
  QQmlComponent component(&engine);
  component.setData(document, QUrl());
  std::unique_ptr<QObject> root(component.create());
  auto* window = qobject_cast<QQuickWindow*>(root.get());
  if (!window) return 1;
  window->setTitle(title);
  window->show();
  return Application::exec();
}

}  // namespace wn6::bench
