#pragma once

// The display adapters the kernel's DRM subsystem lists under /sys/class/drm: "card<N>" in
// ascending N, ids from the PCI device files, names from the PCI id list, the driver's
// version from its module. The fallback when Vulkan finds nothing usable.

#include <QString>

#include <vector>

#include "app/os/posix/pci_ids_file.h"
#include "launcher/core/machine_info.h"

namespace wn6::app {

struct DrmRoots {
  QString drm = QStringLiteral("/sys/class/drm");
  QString modules = QStringLiteral("/sys/module");
  QString pci_ids = QStringLiteral("/usr/share/misc/pci.ids");
};

// Source "drm"; Microsoft's basic adapter (0x1414) is left out. A card whose files are
// missing or malformed keeps ids 0 and is named after itself.
std::vector<launcher::GpuInfo> DrmGpus(const DrmRoots& roots);

}  // namespace wn6::app
