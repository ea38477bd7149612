#pragma once

// The JSON contract of the two documents the launcher core reads or writes itself: the
// settings file and the server status document. Reading goes through the strict JSON layer
// (comments, trailing commas, a number in a string, 1.0 for an integer, null for a flag or a
// number, nesting over 64 are all refused); member names match exactly and unknown members
// are skipped. Writing is indented by two blanks with the members in declaration order and
// nulls written out.

#include <optional>
#include <string>
#include <string_view>

#include "launcher/core/config/launcher_settings.h"
#include "launcher/core/status/server_status.h"

namespace wn6::launcher {

class LauncherJson {
 public:
  LauncherJson() = delete;

  // Members absent from the text keep their defaults; the result is not yet normalised.
  // The document "null" gives none. Throws wn6::update::JsonException.
  static std::optional<LauncherSettings> ReadSettings(std::string_view utf8);
  // Also writes the computed "DevicePrefix" and "SpeedLimitBytes", which reading ignores.
  static std::string WriteSettings(const LauncherSettings& settings);

  // The document "null" gives none. Throws wn6::update::JsonException.
  static std::optional<ServerStatus> ReadServerStatus(std::string_view utf8);
  static std::string WriteServerStatus(const ServerStatus& status);
};

}  // namespace wn6::launcher
