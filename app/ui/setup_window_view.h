#pragma once

// The setup window's view: the compiled layout (SetupWindow.qml) over one setup view model,
// in the middle of its screen, closing itself once the view model reports a finished install.
// Its elements carry object names, so tests find them in the tree.

#include <QQmlEngine>
#include <QQuickWindow>

#include <memory>

#include "launcher/core/install/setup_view_model.h"

namespace wn6::app::ui {

// The window, hidden until shown and owned by the caller; the engine and the view model must
// outlive it. Throws std::runtime_error with QML's messages when the layout does not load.
std::unique_ptr<QQuickWindow> LoadSetupWindowView(QQmlEngine& engine,
                                                  launcher::install::SetupViewModel& view_model);

}  // namespace wn6::app::ui
