/*
 * Collects the card folders, sorts them by number, then fills one GpuInfo per card from small text
 * files beneath it. The helpers turn a missing or malformed file into none or 0 instead of an
 * error, so one bad card does not stop the listing. A single id list object serves all the cards.
 */
#include "app/os/posix/drm_gpus.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <optional>
#include <utility>

namespace wn6::app {

namespace {

constexpr qint64 kMaxSysfsBytes = 4096;
constexpr std::uint32_t kMicrosoftVendor = 0x1414;

// The N of "card<N>", digits only: "card0-DP-1" is a connector, not a card.
std::optional<unsigned> CardNumber(const QString& name) {
  // The length cap allows nine digits, which fit an unsigned without overflow; a bare "card" has
  // no number.
  if (!name.startsWith(QStringLiteral("card")) || name.size() == 4 || name.size() > 13) {
    return std::nullopt;
  }
  for (qsizetype i = 4; i < name.size(); ++i) {
    if (name[i] < QLatin1Char('0') || name[i] > QLatin1Char('9')) return std::nullopt;
  }
  return name.mid(4).toUInt();
}

std::optional<QString> FirstLine(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray text = file.read(kMaxSysfsBytes);
  const QString line = QString::fromUtf8(text).section(QLatin1Char('\n'), 0, 0).trimmed();
  if (line.isEmpty()) return std::nullopt;
  return line;
}

// "0x10de" as the kernel writes a PCI id; anything else is unknown (0).
std::uint32_t PciId(const QString& path) {
  const std::optional<QString> line = FirstLine(path);
  // Six characters are "0x" and four hex digits, the width of a PCI id: "0x10de" gives 4318, while
  // "0x12345678" gives 0.
  if (!line || !line->startsWith(QStringLiteral("0x")) || line->size() > 6) return 0;
  bool ok = false;
  const std::uint32_t id = line->mid(2).toUInt(&ok, 16);
  return ok ? id : 0;
}

std::optional<QString> DriverVersion(const QString& device, const QString& modules) {
  // The driver link's last component names the module.
  const QString target = QFile::symLinkTarget(device + QStringLiteral("/driver"));
  if (target.isEmpty()) return std::nullopt;
  // A link to ".../drivers/nvidia" gives "nvidia", so the version is read from "nvidia/version"
  // under the modules folder.
  const QString module = QFileInfo(target).fileName();
  if (module.isEmpty() || module.contains(QLatin1Char('/'))) return std::nullopt;
  return FirstLine(modules + QLatin1Char('/') + module + QStringLiteral("/version"));
}

}  // namespace

std::vector<launcher::GpuInfo> DrmGpus(const DrmRoots& roots) {
  std::vector<std::pair<unsigned, QString>> cards;
  for (const QString& name : QDir(roots.drm).entryList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
    if (const std::optional<unsigned> n = CardNumber(name)) cards.emplace_back(*n, name);
  }
  // The folder listing comes in name order, where "card10" precedes "card2"; here the number
  // decides.
  std::sort(cards.begin(), cards.end());
  const PciIdsFile names(roots.pci_ids);
  std::vector<launcher::GpuInfo> gpus;
  for (const auto& [number, card] : cards) {
    const QString device = roots.drm + QLatin1Char('/') + card + QStringLiteral("/device");
    launcher::GpuInfo gpu;
    gpu.vendor_id = PciId(device + QStringLiteral("/vendor"));
    gpu.device_id = PciId(device + QStringLiteral("/device"));
    if (gpu.vendor_id == kMicrosoftVendor) continue;
    // When the list has no name for the ids, the folder name, such as "card3", stands in.
    gpu.name = names.Name(gpu.vendor_id, gpu.device_id).value_or(card);
    gpu.source = QStringLiteral("drm");
    gpu.driver = DriverVersion(device, roots.modules);
    gpus.push_back(std::move(gpu));
  }
  return gpus;
}

}  // namespace wn6::app
