#include "app/ui/window/desktop_opener.h"

#include <unistd.h>

#include <QDesktopServices>

#include "update/base/errors.h"

namespace wn6::app::ui {

void HandNoDescriptorsOn() {
  // One call marks them all (Linux 5.11 and later); on an older kernel the few descriptors
  // libraries make without the flag still reach the program, as before.
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
}

void DesktopServicesOpener::Open(const QUrl& address) {
  HandNoDescriptorsOn();
  if (!QDesktopServices::openUrl(address)) {
    throw update::IOException("no program of the desktop took the " +
                              address.scheme().toStdString() + " address");
  }
}

}  // namespace wn6::app::ui
