/*
 * Turns raw adapter data into typed values through functions that keep no state between calls. A
 * description block is decoded at fixed byte offsets after a single size check. Pick goes over the
 * adapter list twice with the same Usable test, first to find the main adapter and then to look
 * for a rival vendor. Device ids and names are scanned by hand with small matchers that stay
 * inside the string.
 */
#include "launcher/core/addons/gpu_parse.h"

#include <QChar>

#include "update/base/errors.h"

namespace wn6::launcher::addons {
namespace {

constexpr qsizetype kDescriptionBytes = 256;
constexpr qsizetype kVendorOffset = 256;
constexpr qsizetype kDeviceOffset = 260;
constexpr qsizetype kFlagsOffset = 304;

// Little-endian whatever the host's byte order: BF 73 00 00 gives 0x73BF. The unsigned cast keeps
// a byte of 0x80 or more from spreading its sign over the higher bits. The caller guarantees that
// four bytes exist at the offset.
std::uint32_t ReadU32(QByteArrayView bytes, qsizetype offset) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<std::uint8_t>(bytes[offset + i]);
  return value;
}

bool IsAmdVendor(std::uint32_t id) { return id == 0x1002 || id == 0x1022; }

bool Usable(const ListedAdapter& adapter) {
  return (adapter.flags & (GpuParse::kRemoteFlag | GpuParse::kSoftwareFlag)) == 0 &&
         adapter.gpu.vendor_id != GpuParse::kMicrosoftVendor;
}

// The characters a regular expression's \b counts as part of a word.
bool IsWordChar(QChar c) {
  return c.isLetterOrNumber() || c.category() == QChar::Mark_NonSpacing ||
         c.category() == QChar::Punctuation_Connector;
}

bool HexDigitsAt(const QString& text, qsizetype at, qsizetype count) {
  if (at + count > text.size()) return false;
  for (qsizetype i = at; i < at + count; ++i) {
    const char16_t c = text[i].unicode();
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

// mid() clips at the end of the text, so a tail shorter than the word compares unequal.
bool WordAt(const QString& text, qsizetype at, QLatin1StringView word) {
  return text.mid(at, word.size()).compare(word, Qt::CaseInsensitive) == 0;
}

std::uint32_t HexAt(const QString& text, qsizetype at) {
  return text.mid(at, 4).toUInt(nullptr, 16);
}

}  // namespace

AdapterDesc GpuParse::FromDesc(QByteArrayView desc) {
  if (desc.size() < static_cast<qsizetype>(kDescSize)) {
    throw update::ArgumentException("DXGI_ADAPTER_DESC1 is 312 bytes");
  }
  QString description;
  // At most 128 units are read, so a field filled without a NUL ends here and not inside the
  // vendor id.
  for (qsizetype i = 0; i < kDescriptionBytes; i += 2) {
    const char16_t unit = static_cast<char16_t>(static_cast<std::uint8_t>(desc[i]) |
                                                static_cast<std::uint8_t>(desc[i + 1]) << 8);
    if (unit == 0) break;
    description.append(QChar(unit));
  }
  return {description.trimmed(), ReadU32(desc, kVendorOffset), ReadU32(desc, kDeviceOffset),
          ReadU32(desc, kFlagsOffset)};
}

std::optional<GpuInfo> GpuParse::Pick(std::span<const ListedAdapter> adapters) {
  const ListedAdapter* chosen = nullptr;
  for (const ListedAdapter& adapter : adapters) {
    if (!Usable(adapter)) continue;
    // The strict comparison keeps the first of equals, and the null test lets an adapter with 0
    // bytes be chosen.
    if (!chosen || adapter.dedicated_memory > chosen->dedicated_memory) chosen = &adapter;
  }
  if (!chosen) return std::nullopt;
  bool other_vendor = false;
  for (const ListedAdapter& adapter : adapters) {
    // Compares addresses, not contents, so only the chosen list entry itself is left out.
    if (&adapter == chosen || !Usable(adapter)) continue;
    if (adapter.dedicated_memory >= kOtherVendorMemory &&
        !SameVendor(adapter.gpu.vendor_id, chosen->gpu.vendor_id)) {
      other_vendor = true;
    }
  }
  GpuInfo gpu = chosen->gpu;
  gpu.other_vendor_beside = other_vendor;
  return gpu;
}

bool GpuParse::SameVendor(std::uint32_t a, std::uint32_t b) {
  return a == b || (IsAmdVendor(a) && IsAmdVendor(b));
}

std::optional<QString> GpuParse::DriverVersion(std::uint64_t version) {
  if (version == 0) return std::nullopt;
  // For example 0x001F0000000F0E27 becomes 31.0.15.3623.
  return QStringLiteral("%1.%2.%3.%4")
      .arg(version >> 48 & 0xFFFF)
      .arg(version >> 32 & 0xFFFF)
      .arg(version >> 16 & 0xFFFF)
      .arg(version & 0xFFFF);
}

PciIdPair GpuParse::PciIds(const QString& pnp) {
  static constexpr QLatin1StringView kVendor("ven_");
  static constexpr QLatin1StringView kDevice("&dev_");
  for (qsizetype at = 0; at + kVendor.size() + 4 <= pnp.size(); ++at) {
    // A match without four hex digits does not end the search: in VEN_80&VEN_1002 the first
    // candidate fails on the ampersand and the scan goes on to 0x1002.
    if (!WordAt(pnp, at, kVendor) || !HexDigitsAt(pnp, at + kVendor.size(), 4)) continue;
    const qsizetype after = at + kVendor.size() + 4;
    const bool has_device =
        WordAt(pnp, after, kDevice) && HexDigitsAt(pnp, after + kDevice.size(), 4);
    return {HexAt(pnp, at + kVendor.size()), has_device ? HexAt(pnp, after + kDevice.size()) : 0};
  }
  return {};
}

bool GpuParse::IsAmdName(const QString& name) {
  if (name.isEmpty()) return false;
  if (name.contains(QLatin1StringView("AMD"), Qt::CaseInsensitive) ||
      name.contains(QLatin1StringView("Radeon"), Qt::CaseInsensitive)) {
    return true;
  }
  // Case matters here, otherwise the letters inside "Corporation" would be found. Each hit needs a
  // non-word character or the string's edge on both sides, so "(ATI)" passes and "ATIX" does not.
  for (qsizetype at = name.indexOf(QLatin1StringView("ATI")); at >= 0;
       at = name.indexOf(QLatin1StringView("ATI"), at + 1)) {
    const bool starts = at == 0 || !IsWordChar(name[at - 1]);
    const bool ends = at + 3 == name.size() || !IsWordChar(name[at + 3]);
    if (starts && ends) return true;
  }
  return false;
}

}  // namespace wn6::launcher::addons
