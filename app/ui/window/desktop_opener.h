#pragma once

// Hands a folder or a web address to the desktop (file manager, default browser), behind a
// seam so tests see what would have been opened.

#include <QUrl>

namespace wn6::app::ui {

class IDesktopOpener {
 public:
  virtual ~IDesktopOpener() = default;
  // Throws when the desktop does not take the address; returns without waiting for the
  // program it starts.
  virtual void Open(const QUrl& address) = 0;
};

// Through QDesktopServices: the desktop's default program for the address.
class DesktopServicesOpener final : public IDesktopOpener {
 public:
  void Open(const QUrl& address) override;
};

}  // namespace wn6::app::ui
