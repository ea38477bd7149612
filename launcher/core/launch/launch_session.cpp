/*
 * Renders the graphics set-up as one line of text, in which an absent field looks the same as an
 * empty one.
 */
#include "launcher/core/launch/launch_session.h"

namespace wn6::launcher::launch {

QString LaunchGraphics::ToString() const {
  // A single arg call fills all places in one pass, so a %2 inside an adapter name stays as it is.
  return QStringLiteral(
             "LaunchGraphics { Gpu = %1, VendorId = %2, DeviceId = %3, Driver = %4, Mode = %5, "
             "Choice = %6, FellBack = %7 }")
      .arg(gpu.value_or(QString()), QString::number(vendor_id), QString::number(device_id),
           driver.value_or(QString()), mode.value_or(QString()), choice.value_or(QString()),
           fell_back ? QStringLiteral("True") : QStringLiteral("False"));
}

}  // namespace wn6::launcher::launch
