// The settings file is the player's to edit: any bytes must either read as settings or be
// refused with a JSON error, and what was read must survive being written and read again.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "launcher/core/config/settings_json.h"
#include "update/base/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using wn6::launcher::SettingsJson;
  std::optional<wn6::launcher::LauncherSettings> settings;
  try {
    settings = SettingsJson::Read(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const wn6::update::JsonException&) {
    return 0;
  }
  if (!settings) return 0;
  settings->Normalize();
  const auto again = SettingsJson::Read(SettingsJson::Write(*settings));
  if (!again || !(*again == *settings)) std::abort();
  return 0;
}
