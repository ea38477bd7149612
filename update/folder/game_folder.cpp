#include "update/folder/game_folder.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "update/base/ignore_case.h"
#include "update/base/white_space.h"

namespace wn6::update {

namespace {

namespace fs = std::filesystem;

bool IsFile(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool HoldsGameExecutable(const fs::path& folder) {
  if (IsFile(folder / kGameExecutableName)) return true;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (EqualsIgnoreCaseOrdinal(name, kGameExecutableName) && IsFile(it->path())) return true;
  }
  return false;
}

// The text as the player meant it: blanks around it and quotes around that removed.
std::string_view Unquote(std::string_view text) {
  text = TrimWhiteSpace(text);
  if (!text.empty() && (text.front() == '"' || text.back() == '"')) {
    while (!text.empty() && text.front() == '"') text.remove_prefix(1);
    while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  }
  return text;
}

}  // namespace

std::optional<std::string> FindGameFolder(std::string_view folder) {
  const std::string_view text = Unquote(folder);
  // Nothing left (or a text no path can hold) names no folder: an empty path would mean
  // the current folder, which the player never pointed at.
  if (text.empty() || text.find('\0') != std::string_view::npos) return std::nullopt;
  std::error_code error;
  fs::path root = fs::absolute(fs::path(text), error).lexically_normal();
  if (error) return std::nullopt;
  if (!root.has_filename() && root.has_relative_path()) root = root.parent_path();
  for (const fs::path& candidate : {root, root / "Client", root / "WN6 Asia Launcher" / "Client"}) {
    if (HoldsGameExecutable(candidate)) return candidate.string();
  }
  return std::nullopt;
}

}  // namespace wn6::update
