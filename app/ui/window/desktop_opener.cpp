#include "app/ui/window/desktop_opener.h"

#include <QDesktopServices>

#include "update/base/errors.h"

namespace wn6::app::ui {

void DesktopServicesOpener::Open(const QUrl& address) {
  if (!QDesktopServices::openUrl(address)) {
    throw update::IOException("no program of the desktop took the " +
                              address.scheme().toStdString() + " address");
  }
}

}  // namespace wn6::app::ui
