#include "app/os/posix/pci_ids_file.h"

#include <QFile>

#include <cctype>

namespace wn6::app {

namespace {

// The list is about 1.5 MB; a file many times that size is not one.
constexpr qint64 kMaxFileBytes = 32 << 20;
constexpr qint64 kMaxLineBytes = 4096;

struct IdLine {
  std::uint32_t id = 0;
  QString name;
};

// "<4 hexadecimal digits><two spaces><name>" after `indent` tabs, exactly.
std::optional<IdLine> ParseIdLine(const QByteArray& raw, int indent) {
  QByteArray line = raw;
  while (line.endsWith('\n') || line.endsWith('\r')) line.chop(1);
  for (int i = 0; i < indent; ++i) {
    if (!line.startsWith('\t')) return std::nullopt;
    line.remove(0, 1);
  }
  if (line.size() < 7 || line.mid(4, 2) != "  ") return std::nullopt;
  bool ok = false;
  const QByteArray hex = line.left(4);
  for (const char c : hex) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
  }
  const std::uint32_t id = hex.toUInt(&ok, 16);
  if (!ok) return std::nullopt;
  const QString name = QString::fromUtf8(line.mid(6)).trimmed();
  if (name.isEmpty()) return std::nullopt;
  return IdLine{id, name};
}

}  // namespace

PciIdsFile::PciIdsFile(QString path) : path_(std::move(path)) {}

std::optional<QString> PciIdsFile::Name(std::uint32_t vendor, std::uint32_t device) const {
  QFile file(path_);
  if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxFileBytes) return std::nullopt;
  std::optional<QString> vendor_name;
  while (!file.atEnd()) {
    const QByteArray line = file.readLine(kMaxLineBytes);
    if (line.isEmpty()) break;
    if (!line.endsWith('\n') && !file.atEnd()) {
      // Overlong: neither half of it may pass for an id line.
      while (!file.atEnd() && !file.readLine(kMaxLineBytes).endsWith('\n')) {
      }
      continue;
    }
    if (line.startsWith('#')) continue;
    if (!vendor_name) {
      const std::optional<IdLine> found = ParseIdLine(line, 0);
      if (found && found->id == vendor) vendor_name = found->name;
      continue;
    }
    // The vendor's block ends at the next line without an indent.
    if (!line.startsWith('\t') && !line.trimmed().isEmpty()) break;
    const std::optional<IdLine> found = ParseIdLine(line, 1);
    if (found && found->id == device) return *vendor_name + QLatin1Char(' ') + found->name;
  }
  return vendor_name;
}

}  // namespace wn6::app
