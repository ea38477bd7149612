#pragma once

// The tray seam over Qt's system tray icon with a two-item menu.

#include <QMenu>
#include <QSystemTrayIcon>

#include "app/ui/window/tray.h"

namespace wn6::app::ui {

class SystemTrayIcon final : public ITrayIcon {
 public:
  explicit SystemTrayIcon(TrayIconOptions options);

  void SetVisible(bool visible) override { icon_.setVisible(visible); }
  bool IsVisible() const override { return icon_.isVisible(); }

  // For tests: the real icon and its menu.
  QSystemTrayIcon& Icon() { return icon_; }
  QMenu& Menu() { return menu_; }

 private:
  TrayIconOptions options_;
  // Declared before the icon, which refers to it, so it goes after it.
  QMenu menu_;
  QSystemTrayIcon icon_;
};

class SystemTrayHost final : public ITrayHost {
 public:
  bool IsAvailable() const override { return QSystemTrayIcon::isSystemTrayAvailable(); }
  std::unique_ptr<ITrayIcon> CreateIcon(TrayIconOptions options) override {
    return std::make_unique<SystemTrayIcon>(std::move(options));
  }
};

}  // namespace wn6::app::ui
