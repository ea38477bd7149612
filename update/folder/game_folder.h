#pragma once

// Where a game client lies in a folder a player points at: the folder itself, its "Client"
// sub-folder, or the "Client" folder of the publisher's own launcher inside it. The marker
// is the entry executable, found whatever its letter case (folders copied from Windows keep
// whatever case they had there).

#include <optional>
#include <string>
#include <string_view>

namespace wn6::update {

inline constexpr std::string_view kGameExecutableName = "wn6.exe";

// The full path of the first candidate holding a file named "wn6.exe" (ignoring case; a
// folder of that name does not count), or none. The text is trimmed of white space and of
// double quotes around it (a path pasted with quotes); an empty or blank text answers none
// without touching the disk. Reads the file system only; safe from any thread.
std::optional<std::string> FindGameFolder(std::string_view folder);

}  // namespace wn6::update
