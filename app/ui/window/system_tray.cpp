#include "app/ui/window/system_tray.h"

namespace wn6::app::ui {

SystemTrayIcon::SystemTrayIcon(TrayIconSpec spec) : spec_(std::move(spec)) {
  menu_.addAction(spec_.open_text, [this] { spec_.on_open(); });
  menu_.addAction(spec_.exit_text, [this] { spec_.on_exit(); });
  icon_.setIcon(spec_.icon);
  icon_.setToolTip(spec_.tool_tip);
  icon_.setContextMenu(&menu_);
  QObject::connect(&icon_, &QSystemTrayIcon::activated, &icon_,
                   [this](QSystemTrayIcon::ActivationReason reason) {
                     if (reason == QSystemTrayIcon::Trigger) spec_.on_open();
                   });
}

}  // namespace wn6::app::ui
