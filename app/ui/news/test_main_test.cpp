// The news module's tests need a GUI application with a real event loop. They draw off
// screen unless QT_QPA_PLATFORM names a platform (xcb under Xvfb for the window tests).

#include <QtQml/qqmlextensionplugin.h>
#include <QGuiApplication>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include <gtest/gtest.h>

Q_IMPORT_QML_PLUGIN(WN6_Launcher_NewsPlugin)

#if defined(__SANITIZE_THREAD__)
// Qt is not built with the thread sanitizer: its own threads (the QML loader's) hand memory
// over through code the sanitizer cannot see, so what happens inside Qt is not judged. Every
// access of the launcher's code still is. TSAN_OPTIONS from the environment come on top.
extern "C" const char* __tsan_default_options() { return "ignore_noninstrumented_modules=1"; }
#endif

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  QQuickStyle::setStyle(QStringLiteral("Basic"));
  QGuiApplication app(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
