#pragma once

// Reading what the system says about its display adapters, independent of the system that
// says it: the adapter description block the graphics API fills in, the choice of the main
// adapter among all listed, driver version numbers and the PCI ids inside a device id.
// Stateless; used from any thread (detection runs on a worker, the probe child in its own
// process).

#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <optional>
#include <span>

#include "launcher/core/machine_info.h"

namespace wn6::launcher::addons {

// The fields of an adapter description block this launcher looks at.
struct AdapterDesc {
  QString description;
  std::uint32_t vendor_id = 0;
  std::uint32_t device_id = 0;
  std::uint32_t flags = 0;

  bool operator==(const AdapterDesc&) const = default;
};

// One adapter as the system enumerates it.
struct ListedAdapter {
  GpuInfo gpu;
  std::uint64_t dedicated_memory = 0;  // bytes of dedicated video memory
  std::uint32_t flags = 0;             // bit 0 remote, bit 1 software
};

struct PciIdPair {
  std::uint32_t vendor_id = 0;
  std::uint32_t device_id = 0;

  bool operator==(const PciIdPair&) const = default;
};

class GpuParse final {
 public:
  GpuParse() = delete;

  static constexpr std::size_t kDescSize = 312;
  static constexpr std::uint32_t kRemoteFlag = 1;
  static constexpr std::uint32_t kSoftwareFlag = 2;
  static constexpr std::uint32_t kMicrosoftVendor = 0x1414;
  static constexpr std::uint64_t kOtherVendorMemory = 512ull * 1024 * 1024;

  // Description (UTF-16 little-endian, up to the first NUL, trimmed), vendor, device and
  // flags of a DXGI_ADAPTER_DESC1 block. Throws ArgumentException for a shorter block.
  static AdapterDesc FromDesc(QByteArrayView desc);

  // The usable adapter (neither software nor remote nor Microsoft's) with the most dedicated
  // memory, the first of equals; its other_vendor_beside tells whether another usable adapter
  // of a different vendor has at least 512 MiB. nullopt when none is usable.
  static std::optional<GpuInfo> Pick(std::span<const ListedAdapter> adapters);

  // Equal ids, or both AMD's (0x1002, 0x1022).
  static bool SameVendor(std::uint32_t a, std::uint32_t b);

  // "a.b.c.d" from the four 16-bit parts, most significant first; nullopt for 0.
  static std::optional<QString> DriverVersion(std::uint64_t version);

  // The ids of the first "VEN_xxxx" (and the "&DEV_xxxx" right after it) in a Plug and Play
  // device id, any case; 0 for what is not there.
  static PciIdPair PciIds(const QString& pnp);

  // "AMD" or "Radeon" in any case, or "ATI" as an upper-case word of its own.
  static bool IsAmdName(const QString& name);
};

}  // namespace wn6::launcher::addons
