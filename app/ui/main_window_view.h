#pragma once

// The main window's view: the compiled layout (MainWindow.qml) over one view model, built
// once and hidden until shown. Its elements carry object names, so a test or the window's
// controller finds them in the tree.

#include <QQmlEngine>
#include <QQuickWindow>

#include <memory>

#include "launcher/core/launcher_view_model.h"

namespace wn6::app::ui {

// The window, owned by the caller; the engine and the view model must outlive it. Throws
// std::runtime_error with QML's messages when the layout does not load.
std::unique_ptr<QQuickWindow> LoadMainWindowView(QQmlEngine& engine,
                                                 launcher::LauncherViewModel& view_model,
                                                 bool simulated);

}  // namespace wn6::app::ui
