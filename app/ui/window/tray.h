#pragma once

// The notification-area icon that stands for the main window while the game plays, behind a
// seam: SystemTrayHost is the desktop's (system_tray.h), tests use a fake that counts.

#include <QIcon>
#include <QString>

#include <functional>
#include <memory>

namespace wn6::app::ui {

// How an icon looks and what it does; fixed when it is made.
struct TrayIconOptions {
  QIcon icon;
  QString tool_tip;
  QString open_text;  // the menu's first item
  QString exit_text;  // the menu's second item
  // A click on the icon and the Open item.
  std::function<void()> on_open;
  std::function<void()> on_exit;
};

class ITrayIcon {
 public:
  virtual ~ITrayIcon() = default;
  virtual void SetVisible(bool visible) = 0;
  virtual bool IsVisible() const = 0;
};

class ITrayHost {
 public:
  virtual ~ITrayHost() = default;
  // False where the desktop has no notification area (common on Linux): an icon there would
  // never show, and a window hidden behind it could not be found again.
  virtual bool IsAvailable() const = 0;
  // A new icon, not yet visible.
  virtual std::unique_ptr<ITrayIcon> CreateIcon(TrayIconOptions options) = 0;
};

}  // namespace wn6::app::ui
