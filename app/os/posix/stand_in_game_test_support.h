#pragma once

// A game folder holding a copy of the stand-in game as "wn6.exe" with its script, and what
// the stand-in recorded about itself.

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "testing/temp_dir.h"

namespace wn6::app::testing_support {

class StandInFolder {
 public:
  explicit StandInFolder(const std::string& script) {
    std::filesystem::copy_file(WN6_STAND_IN_GAME, Exe());
    wn6::testing::WriteFile(dir_.path() / "wn6.script", script);
  }

  const std::filesystem::path& Root() const { return dir_.path(); }
  std::filesystem::path Exe() const { return dir_.path() / "wn6.exe"; }

  std::vector<std::string> RecordLines() const {
    const std::filesystem::path file = dir_.path() / "wn6.record";
    std::vector<std::string> lines;
    if (!std::filesystem::exists(file)) return lines;
    const std::string text = wn6::testing::ReadFile(file);
    std::size_t start = 0;
    while (start < text.size()) {
      const std::size_t end = text.find('\n', start);
      lines.push_back(text.substr(start, end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return lines;
  }

  bool Recorded(const std::string& line) const {
    for (const std::string& seen : RecordLines()) {
      if (seen == line) return true;
    }
    return false;
  }

  // Lines that begin with `prefix`, without it.
  std::vector<std::string> Recorded(const std::string& prefix, int) const {
    std::vector<std::string> found;
    for (const std::string& seen : RecordLines()) {
      if (seen.rfind(prefix, 0) == 0) found.push_back(seen.substr(prefix.size()));
    }
    return found;
  }

  // Waits in real time for the stand-in to record `line`.
  bool WaitFor(const std::string& line,
               std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!Recorded(line)) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

 private:
  wn6::testing::TempDir dir_{"wn6-game"};
};

}  // namespace wn6::app::testing_support
