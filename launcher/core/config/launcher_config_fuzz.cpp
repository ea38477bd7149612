// "launcher.ini" is edited by hand: any text must parse without crashing.
#include <cstdint>
#include <string>
#include <vector>

#include "launcher/core/config/launcher_config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\n') {
      lines.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  const auto config = wn6::launcher::LauncherConfig::Parse(lines);
  (void)config.BaseUrls();
  (void)config.ConfiguredBaseUrls();
  return 0;
}
