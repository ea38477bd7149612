// The window tests' application: the one QApplication of the executable (tray icon, message
// boxes and the folder dialog need widgets), drawing with the software scene graph on the X
// server that run_under_xvfb.sh started. A window closing in one test must not end the
// event loops of the next, so closing the last window quits nothing.

#include <QApplication>
#include <QQuickWindow>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
