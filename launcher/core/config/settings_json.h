#pragma once

// The JSON form of the settings file. Reading goes through the strict JSON layer (comments,
// trailing commas, a number in a string, 1.0 for an integer, null for a flag or a number,
// nesting over 64 are all refused); member names match exactly, unknown members are skipped
// and absent ones keep their defaults. Writing is indented by two blanks with the members in
// declaration order and nulls written out.

#include <optional>
#include <string>
#include <string_view>

#include "launcher/core/config/launcher_settings.h"

namespace wn6::launcher {

class SettingsJson {
 public:
  SettingsJson() = delete;

  // The result is not yet normalised. The document "null" gives none. Throws
  // wn6::update::JsonException.
  static std::optional<LauncherSettings> Read(std::string_view utf8);
  // Also writes the computed "DevicePrefix" and "SpeedLimitBytes", which reading ignores.
  static std::string Write(const LauncherSettings& settings);
};

}  // namespace wn6::launcher
