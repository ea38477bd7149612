#include "app/ui/app.h"

#include <QCoreApplication>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include <optional>

namespace wn6::app::ui {

namespace {

// The designed statics of the one application per process.
App::WindowFactory& Factory() {
  static App::WindowFactory factory;
  return factory;
}

std::optional<int>& ForcedCode() {
  static std::optional<int> code;
  return code;
}

}  // namespace

void App::PrepareToolkit() {
  QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  // The Software backend has its own loop; this also keeps a later backend switch from
  // starting a render thread.
  if (qEnvironmentVariableIsEmpty("QSG_RENDER_LOOP")) qputenv("QSG_RENDER_LOOP", "basic");
  // The controls that the windows restyle and those they show as they are (tool tips, the
  // question dialog) are Basic ones. Named here, since the first file to import the controls
  // without a style would otherwise pick the platform's default (Fusion on Linux).
  QQuickStyle::setStyle(QStringLiteral("Basic"));
}

std::future<void> App::WarmFontDatabase() {
  // Reading the font configuration and the font list takes a good part of the time to the
  // first frame; the database is thread-safe and filled once per process.
  return std::async(std::launch::async, [] { QFontDatabase::families(); });
}

void App::SetWindowFactory(WindowFactory factory) { Factory() = std::move(factory); }

int App::Run() {
  ForcedCode().reset();
  if (Factory()) {
    if (QWindow* window = Factory()()) window->show();
  }
  const int code = QCoreApplication::exec();
  return ForcedCode().value_or(code);
}

void App::Shutdown(int code) {
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return;
  ForcedCode() = code;
  for (QWindow* window : QGuiApplication::topLevelWindows()) {
    if (window->isVisible()) window->close();
  }
  QCoreApplication::exit(code);
}

}  // namespace wn6::app::ui
