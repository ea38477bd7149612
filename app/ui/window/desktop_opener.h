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

// Marks every descriptor of the process above the standard three close-on-exec. Qt starts
// the desktop's program (xdg-open, and through it the browser) with whatever the process
// holds that lacks the flag, and libraries make some without it (curl's wake-up socket
// pairs): those would stay open in the browser for as long as it runs.
void HandNoDescriptorsOn();

// Through QDesktopServices: the desktop's default program for the address, started with no
// descriptor of the launcher's but the standard three.
class DesktopServicesOpener final : public IDesktopOpener {
 public:
  void Open(const QUrl& address) override;
};

}  // namespace wn6::app::ui
