#include "launcher/core/config/launcher_settings.h"

#include <QUuid>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>

#include "update/base/hex.h"

namespace wn6::launcher {

void LauncherSettings::Normalize() {
  parallel_downloads = std::clamp(parallel_downloads, 1, 16);
  // An infinite limit would be written as JSON null, which the next load refuses and then
  // every setting would fall back to its default; no limit is what it means anyway.
  if (!std::isfinite(speed_limit_mbps) || speed_limit_mbps < 0) speed_limit_mbps = 0;
  // The lists and the state cannot be missing here: reading fills absent or null ones with
  // empty values.
  static const QString kModes[] = {QStringLiteral("auto"), QStringLiteral("off"),
                                   QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
  if (dxvk_mode &&
      std::find(std::begin(kModes), std::end(kModes), *dxvk_mode) == std::end(kModes)) {
    dxvk_mode.reset();
  }
}

bool LauncherSettings::EnsureDeviceId() {
  const auto is_hex = [](QChar c) { return update::IsHexDigit(c.unicode()); };
  if (device_id && device_id->size() == 32 &&
      std::all_of(device_id->begin(), device_id->end(), is_hex)) {
    return false;
  }
  device_id = QString::fromLatin1(QUuid::createUuid().toByteArray(QUuid::Id128));
  return true;
}

bool LauncherSettings::MigrateLegacyDxvk(bool adopt) {
  if (!dxvk_compatibility) return false;
  if (adopt && !dxvk_mode) dxvk_mode = QStringLiteral("b");
  dxvk_compatibility = false;
  return true;
}

QString LauncherSettings::GameFolder(const QString& base_folder) const {
  if (install_root && !install_root->isEmpty()) return *install_root;
  return QString::fromStdString(
      (std::filesystem::path(base_folder.toStdString()) / "Game").string());
}

QString LauncherSettings::DevicePrefix() const {
  if (device_id && device_id->size() >= 8) return device_id->left(8);
  return QStringLiteral("00000000");
}

std::int64_t LauncherSettings::SpeedLimitBytes() const {
  if (!(speed_limit_mbps > 0)) return 0;  // also NaN
  const double bytes = speed_limit_mbps * 1'048'576.0;
  if (bytes >= 9'223'372'036'854'775'808.0) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(bytes);
}

}  // namespace wn6::launcher
