// The peer of the launcher's first-frame benchmark: the smallest Qt Quick window on the same
// Qt and the same backend (Software scene graph, basic render loop), one rectangle in the
// launcher's background colour under the title given as the first argument.

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include <memory>

int main(int argc, char** argv) {
  QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  qputenv("QSG_RENDER_LOOP", "basic");
  QGuiApplication app(argc, argv);
  const QString title = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("minimal");
  QQmlEngine engine;
  QQmlComponent component(&engine);
  component.setData(R"(import QtQuick
Window {
    width: 920
    height: 580
    color: "#0e1014"
    Rectangle { anchors.centerIn: parent; width: 210; height: 54; radius: 10; color: "#4fd1c5" }
})",
                    QUrl());
  std::unique_ptr<QObject> root(component.create());
  auto* window = qobject_cast<QQuickWindow*>(root.get());
  if (!window) return 1;
  window->setTitle(title);
  window->show();
  return QGuiApplication::exec();
}
