#pragma once

// The player's settings: install folder, download tuning, the graphics compatibility mode,
// the installation's device id and the news posts already seen. Loaded once at start,
// repaired, and saved after every change (see ISettingsStore).

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

#include "launcher/core/config/dxvk_auto_state.h"

namespace wn6::launcher {

struct LauncherSettings {
  static constexpr std::int32_t kDefaultParallelDownloads = 6;

  std::optional<QString> install_root;  // null or empty: the default game folder
  std::int32_t parallel_downloads = kDefaultParallelDownloads;  // 1..16 after Normalize
  double speed_limit_mbps = 0;       // MB (1,048,576 bytes) per second; 0: no limit
  bool dxvk_compatibility = false;   // legacy on/off flag, only read to migrate
  std::optional<QString> dxvk_mode;  // "auto", "off", "a", "b", "c" or null
  DxvkAutoState dxvk_auto;
  bool amd_hint_dismissed = false;
  std::optional<QString> device_id;            // 32 hexadecimal digits after EnsureDeviceId
  std::vector<std::int32_t> news_seen;         // oldest first
  std::vector<std::int32_t> news_popups_seen;  // oldest first

  bool operator==(const LauncherSettings&) const = default;

  // Repairs loaded values in place: the download count clamped to 1..16, a limit that is not
  // a finite non-negative number becomes 0, an unknown graphics mode becomes null.
  void Normalize();

  // Gives the installation a new random id unless it has one of 32 hexadecimal digits;
  // true when it did (the caller saves).
  bool EnsureDeviceId();

  // Turns the legacy on/off flag into the mode: with `adopt` (the layer's files are next to
  // the game) and no mode yet, mode "b". True when it changed anything (the caller saves).
  bool MigrateLegacyDxvk(bool adopt);

  // The chosen install root, or "<base_folder>/Game".
  QString GameFolder(const QString& base_folder) const;

  // The first 8 characters of the device id, or "00000000"; appended to error codes.
  QString DevicePrefix() const;

  // The limit in bytes per second for the updater, saturating; 0 for no limit.
  std::int64_t SpeedLimitBytes() const;
};

}  // namespace wn6::launcher
