#pragma once

// Whether a build of the graphics add-on creates a Direct3D device on this machine: the
// probe's answer as a record, its one-line text (kept in the settings and the log), the
// parser of the probe child's answer line, and the interface the view model probes through.

#include <QString>

#include <cstdint>
#include <optional>
#include <stop_token>

#include <qcoro/qcorotask.h>

namespace wn6::launcher::addons {

enum class DxvkProbeStatus : std::int32_t {
  Ok = 0,
  NoAdapter = 1,
  Rejected = 2,
  Timeout = 3,
  Failed = 4,
  Error = 5,
};

// "Ok", "NoAdapter", ...
QString ToString(DxvkProbeStatus status);

struct DxvkProbeResult {
  // What the probe child writes before its answer, so a line of other output never counts.
  static constexpr QLatin1StringView kMarker{"HWN6GFX1|"};
  // How a "noadapter" answer begins when the build's libraries are not libraries of this
  // system at all (the Windows builds on any other system): nothing was tried, so the
  // answer says nothing about the machine or its driver.
  static constexpr QLatin1StringView kNotApplicable{"not applicable here"};

  QString mode;  // the version text or mode that was probed
  DxvkProbeStatus status = DxvkProbeStatus::Failed;
  std::optional<QString> adapter;  // as the child reported it
  std::uint32_t vendor_id = 0;
  std::uint32_t device_id = 0;
  std::uint32_t feature_level = 0;  // as the API encodes it: 0xB100 is 11_1
  std::optional<QString> detail;

  bool operator==(const DxvkProbeResult&) const = default;

  // `B: Ok "Radeon RX 6800" 0x1002:0x73BF FL 11_1 (12 ms)`, the adapter, level and detail
  // only when known.
  QString ToString() const;

  // The probe could not be run on this system (see kNotApplicable).
  bool IsNotApplicable() const;

  // The text after the marker when `line` is a marked answer line, else nullopt.
  static std::optional<QString> StripPrefix(const QString& line);

  // The child's answer (the text after the marker; nullopt when it gave none) as a result
  // for `mode`. Never fails: a malformed answer is a Failed result that quotes it.
  static DxvkProbeResult Parse(const QString& mode, const std::optional<QString>& answer);

  // A hexadecimal number with or without "0x"; 0 for anything else.
  static std::uint32_t ParseHex(const QString& text);
};

class IDxvkProbe {
 public:
  virtual ~IDxvkProbe() = default;
  // Tries the build in `build_folder`; `keep_dozen` leaves the dzn Vulkan driver enabled.
  virtual QCoro::Task<DxvkProbeResult> ProbeAsync(QString version, QString build_folder,
                                                  bool keep_dozen, std::stop_token token) = 0;
};

// The probe of a launcher that cannot run one: every build is taken to work, on an adapter
// of the vendor whose cards need the add-on most (AMD). A GPU of another vendor therefore
// sees every build rejected, which keeps the automatic default off there.
class AssumeWorksProbe final : public IDxvkProbe {
 public:
  QCoro::Task<DxvkProbeResult> ProbeAsync(QString version, QString build_folder, bool keep_dozen,
                                          std::stop_token token) override;
};

}  // namespace wn6::launcher::addons
