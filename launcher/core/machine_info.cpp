/*
 * Decides whether a display adapter counts as AMD and builds its one-line description.
 */
#include "launcher/core/machine_info.h"

#include "launcher/core/addons/gpu_parse.h"

namespace wn6::launcher {
namespace {

QString Hex4(std::uint32_t id) {
  return QStringLiteral("%1").arg(id, 4, 16, QLatin1Char('0')).toUpper();
}

}  // namespace

bool GpuInfo::IsAmd() const {
  if (vendor_id == 0x1002 || vendor_id == 0x1022) return true;
  // Another nonzero id settles the matter, even if the name says Radeon; the name counts only when
  // the id is 0.
  if (vendor_id != 0) return false;
  return addons::GpuParse::IsAmdName(name);
}

QString GpuInfo::ToString() const {
  QString text = name + QStringLiteral(" (vendor 0x") + Hex4(vendor_id) +
                 QStringLiteral(", device 0x") + Hex4(device_id);
  if (driver) text += QStringLiteral(", driver ") + *driver;
  if (other_vendor_beside) text += QStringLiteral(", plus another vendor's adapter");
  return text + QStringLiteral(", via ") + source + QLatin1Char(')');
}

}  // namespace wn6::launcher
