/*
 * Wires Qt's tray icon and its menu to the two callbacks kept in the options.
 */
#include "app/ui/window/system_tray.h"

namespace wn6::app::ui {

SystemTrayIcon::SystemTrayIcon(TrayIconOptions options) : options_(std::move(options)) {
  // Both callbacks must be set: calling an empty std::function throws.
  menu_.addAction(options_.open_text, [this] { options_.on_open(); });
  menu_.addAction(options_.exit_text, [this] { options_.on_exit(); });
  icon_.setIcon(options_.icon);
  icon_.setToolTip(options_.tool_tip);
  icon_.setContextMenu(&menu_);
  QObject::connect(&icon_, &QSystemTrayIcon::activated, &icon_,
                   [this](QSystemTrayIcon::ActivationReason reason) {
                     // A right click arrives as Context and only brings up the menu.
                     if (reason == QSystemTrayIcon::Trigger) options_.on_open();
                   });
}

}  // namespace wn6::app::ui
