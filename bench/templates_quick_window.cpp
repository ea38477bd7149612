// A second peer of the launcher's first-frame benchmark, for information beside the goal's:
// the smallest window on the stack the launcher's window is built on. Against the minimal
// window it adds a `QApplication` (Qt Widgets, for the tray and the dialogs) and one button
// of the Quick Controls templates in an `ApplicationWindow` of theirs, with a text, on the
// same Qt and backend (Software scene graph, basic render loop). The title is the first
// argument.

#include <QApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include <memory>

int main(int argc, char** argv) {
  QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  qputenv("QSG_RENDER_LOOP", "basic");
  QApplication app(argc, argv);
  const QString title = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("templates");
  QQmlEngine engine;
  QQmlComponent component(&engine);
  component.setData(R"(import QtQuick
import QtQuick.Templates as T
T.ApplicationWindow {
    width: 920
    height: 580
    color: "#0e1014"
    T.Button {
        anchors.centerIn: parent
        width: 210
        height: 54
        background: Rectangle { radius: 10; color: "#4fd1c5" }
        contentItem: Text {
            text: "Play"
            font.pixelSize: 19
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
    }
})",
                    QUrl());
  std::unique_ptr<QObject> root(component.create());
  auto* window = qobject_cast<QQuickWindow*>(root.get());
  if (!window) return 1;
  window->setTitle(title);
  window->show();
  return QApplication::exec();
}
