/*
 * Works out where the user's home, data folder and desktop are. FromEnvironment collects the home
 * folder and two XDG variables and hands them to From, which applies the defaults and reads
 * user-dirs.dirs from the config folder. ParseDesktopDir picks the desktop out of that text, with
 * Trim and Unquote cleaning each line. Nothing here reports an error: a value that can't be used
 * gives way to a default.
 */
#include "app/os/posix/user_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "app/os/posix/bounded_read.h"

namespace wn6::app {

namespace {

namespace fs = std::filesystem;

// user-dirs.dirs is a handful of lines; anything larger is not one.
constexpr std::size_t kMaxUserDirsBytes = 65'536;

// A carriage return is stripped only at the end, where a file with CRLF line ends leaves one;
// otherwise the closing quote would not be the last character and Unquote would refuse the line.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

// The text between the double quotes of a shell word, its escapes undone; none when it is
// not exactly one quoted word.
std::optional<std::string> Unquote(std::string_view value) {
  if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::nullopt;
  value = value.substr(1, value.size() - 2);
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (c == '"') return std::nullopt;
    // Only the four listed characters lose their backslash: \$ becomes $, while \n stays as two
    // characters. Skipping the escaped character keeps \" from being taken for a bare quote, which
    // refuses the whole value.
    if (c == '\\' && i + 1 < value.size()) {
      const char next = value[i + 1];
      if (next == '"' || next == '\\' || next == '$' || next == '`') {
        c = next;
        ++i;
      }
    }
    out += c;
  }
  return out;
}

std::optional<fs::path> AbsoluteValue(std::string_view value) {
  if (value.empty() || value.front() != '/') return std::nullopt;
  return fs::path(value);
}

// Tries HOME first, but only if it is absolute, then the account database entry of the effective
// user, and last "/", so the result is never empty for want of a variable.
fs::path AccountHome() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') return home;
  if (const passwd* entry = ::getpwuid(::geteuid()); entry != nullptr && entry->pw_dir != nullptr) {
    return entry->pw_dir;
  }
  return "/";
}

// Unset and empty both come out as an empty view, which AbsoluteValue rejects. The view points
// into the environment, so it must be used before that changes.
std::string_view Variable(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string_view() : std::string_view(value);
}

}  // namespace

fs::path UserFolders::UninstallEntry() const { return data_home / "hWN6" / "uninstall.json"; }

std::optional<fs::path> ParseDesktopDir(std::string_view text, const fs::path& home) {
  std::optional<fs::path> found;
  std::size_t begin = 0;
  // The bound is inclusive so that begin can equal the size, where substr is still valid; the last
  // line sets begin to size + 1 and ends the loop, with or without a final newline.
  while (begin <= text.size()) {
    std::size_t end = text.find('\n', begin);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = Trim(text.substr(begin, end - begin));
    begin = end + 1;
    // With the "=" in the name and a match at the line start, a line commented out with # is
    // passed over.
    constexpr std::string_view kName = "XDG_DESKTOP_DIR=";
    if (!line.starts_with(kName)) continue;
    const std::optional<std::string> value = Unquote(line.substr(kName.size()));
    if (!value) continue;
    // The last line that names it counts, as when the shell reads the file.
    if (*value == "$HOME" || *value == "$HOME/") {
      // Clears an earlier path too, while a malformed or relative value leaves it standing.
      found.reset();
    } else if (value->starts_with("$HOME/")) {
      // 6 is the length of "$HOME/": with home /home/u, "$HOME/Bureau" gives /home/u/Bureau.
      found = home / value->substr(6);
    } else if (const std::optional<fs::path> absolute = AbsoluteValue(*value)) {
      found = absolute;
    }
  }
  return found;
}

UserFolders UserFolders::From(const fs::path& home, std::string_view data_home,
                              std::string_view config_home) {
  UserFolders folders;
  folders.home = home;
  folders.data_home = AbsoluteValue(data_home).value_or(home / ".local" / "share");
  const fs::path config = AbsoluteValue(config_home).value_or(home / ".config");
  std::optional<fs::path> desktop;
  // The user's own configuration, which a dotfile manager may well keep as a link.
  const BoundedRead read =
      ReadBoundedFile(config / "user-dirs.dirs", kMaxUserDirsBytes, FollowLinks::Yes);
  // A missing or refused file is no error here; like a nullopt from the parser, it ends in home /
  // "Desktop".
  if (read.outcome == BoundedRead::Outcome::Read) desktop = ParseDesktopDir(read.bytes, home);
  folders.desktop = desktop.value_or(home / "Desktop");
  return folders;
}

UserFolders UserFolders::FromEnvironment() {
  return From(AccountHome(), Variable("XDG_DATA_HOME"), Variable("XDG_CONFIG_HOME"));
}

}  // namespace wn6::app
