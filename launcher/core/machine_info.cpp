#include "launcher/core/machine_info.h"

namespace wn6::launcher {

bool GpuInfo::IsAmd() const {
  if (vendor_id == 0x1002 || vendor_id == 0x1022) return true;
  if (vendor_id != 0) return false;
  return name.contains(QStringLiteral("AMD"), Qt::CaseInsensitive) ||
         name.contains(QStringLiteral("Radeon"), Qt::CaseInsensitive);
}

QString GpuInfo::ToString() const {
  QString text = QStringLiteral("%1 [%2:%3]")
                     .arg(name)
                     .arg(vendor_id, 4, 16, QLatin1Char('0'))
                     .arg(device_id, 4, 16, QLatin1Char('0'));
  if (driver) text += QStringLiteral(", driver ") + *driver;
  return text;
}

}  // namespace wn6::launcher
