#pragma once

// The machine as the graphics flows see it: the display adapter and the game's processes.
// The desktop application implements it over the OS layer; NullMachine knows no adapter.

#include <QList>
#include <QMetaType>
#include <QString>

#include <cstdint>
#include <optional>

namespace wn6::launcher {

struct GpuInfo {
  Q_GADGET
  Q_PROPERTY(QString name MEMBER name)
  Q_PROPERTY(QString source MEMBER source)
  Q_PROPERTY(QString driver READ DriverText)
  Q_PROPERTY(uint vendorId MEMBER vendor_id)
  Q_PROPERTY(uint deviceId MEMBER device_id)
  Q_PROPERTY(bool otherVendorBeside MEMBER other_vendor_beside)
  Q_PROPERTY(bool isAmd READ IsAmd)
  Q_PROPERTY(QString text READ ToString)

 public:
  QString name;
  QString source;  // where the record came from ("vulkan", "drm", ...)
  std::optional<QString> driver;
  std::uint32_t vendor_id = 0;
  std::uint32_t device_id = 0;
  bool other_vendor_beside = false;  // another vendor's adapter is present too

  QString DriverText() const { return driver.value_or(QString()); }
  bool operator==(const GpuInfo&) const = default;
  // Vendor 0x1002 or 0x1022; without a vendor id, a name naming AMD, Radeon or ATI.
  bool IsAmd() const;
  // "<name> (vendor 0x1002, device 0x73BF, driver <driver>, plus another vendor's adapter,
  // via <source>)", the driver and the other vendor only when known and set.
  QString ToString() const;
};

class IMachineInfo {
 public:
  virtual ~IMachineInfo() = default;
  // Blocking; called on a pool thread.
  virtual std::optional<GpuInfo> DetectGpu() = 0;
  // The process ids running the game program `exe_name`.
  virtual QList<int> GameProcesses(const QString& exe_name) = 0;
  virtual void KillProcess(int pid) = 0;
};

// A machine made of preset answers, for running without the OS layer and for tests: the
// adapter it reports, the game processes it pretends run, and every process it was asked to
// end (which then no longer runs). Not synchronised: one thread only.
class NullMachine final : public IMachineInfo {
 public:
  std::optional<GpuInfo> gpu;
  QList<int> game_ids;
  QList<int> killed;

  std::optional<GpuInfo> DetectGpu() override { return gpu; }
  QList<int> GameProcesses(const QString&) override { return game_ids; }
  void KillProcess(int pid) override {
    killed.append(pid);
    game_ids.removeOne(pid);
  }
};

}  // namespace wn6::launcher
