#pragma once

// The machine as the graphics flows see it on Linux: the display adapter through Vulkan,
// else through the kernel's DRM listing; the game's processes through procfs, ended through
// a pidfd so a recycled process id never ends another program.

#include <QString>

#include <chrono>
#include <optional>
#include <string>

#include "app/os/posix/drm_gpus.h"
#include "app/os/posix/vulkan_gpus.h"
#include "launcher/core/machine_info.h"

namespace wn6::app {

struct MachineRoots {
  std::string vulkan_loader = "libvulkan.so.1";
  DrmRoots drm;
  QString proc = QStringLiteral("/proc");
  QString machine_id = QStringLiteral("/etc/machine-id");
  // How long KillGame waits for the process to be gone.
  std::chrono::milliseconds kill_wait = std::chrono::seconds(5);
};

class PosixMachine final : public launcher::IMachineInfo {
 public:
  explicit PosixMachine(MachineRoots roots = {});

  // The Vulkan choice; when Vulkan fails or lists nothing usable, the first DRM card.
  std::optional<launcher::GpuInfo> DetectGpu() override;
  // `exe_name` is a program name ("wn6.exe") or the game executable's full path, which
  // then must match the process's own.
  QList<int> GameProcesses(const QString& exe_name) override;
  void KillProcess(int pid) override;

  // A "wn6" process of the install folder runs; one whose path cannot be read counts.
  bool IsGameRunning(const QString& root) const;
  // The "wn6" processes started from "<root>/wn6.exe"; unreadable ones are left out.
  QList<int> GameProcessIds(const QString& root) const;
  // Ends the process only when it is a "wn6" process; true when it is gone afterwards.
  bool KillGame(int pid) const;

  std::optional<QString> MachineGuid() const;

 private:
  std::optional<launcher::GpuInfo> GpuFromVulkan();
  std::optional<launcher::GpuInfo> GpuFromDrm() const;

  MachineRoots roots_;
  VulkanGpus vulkan_;
};

}  // namespace wn6::app
