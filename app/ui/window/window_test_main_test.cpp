// The window tests' application: the one QApplication of the executable (tray icon, message
// boxes and the folder dialog need widgets), drawing with the software scene graph on the X
// server that run_under_xvfb.sh started. A window closing in one test must not end the
// event loops of the next, so closing the last window quits nothing. One QML engine serves
// every test: an engine starts and ends a loader thread of its own.

#include <QApplication>
#include <QQmlEngine>
#include <QQuickWindow>

#include <gtest/gtest.h>

#include "app/ui/window/window_test_support.h"

int main(int argc, char** argv) {
  QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  QQmlEngine engine;
  wn6::app::ui::test::WindowFixture::engine = &engine;
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
