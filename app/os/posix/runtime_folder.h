#pragma once

// The per-user folder that holds the launcher's lock file and its sockets: $XDG_RUNTIME_DIR,
// else "~/.cache/hWN6" created 0700. Whoever can write there can take the lock or answer as
// a launcher, so a folder owned by another user, open to others or reached through a link is
// refused rather than used.

#include <filesystem>

namespace wn6::app {

// The checked folder. LocalFileException naming the folder when it is unsafe or cannot be
// made.
std::filesystem::path RuntimeFolder();

// Throws LocalFileException "runtime folder '<path>' <reason>" unless `folder` is a folder
// (not a link) owned by the effective user with no permission bits for group or others.
void CheckPrivateFolder(const std::filesystem::path& folder);

}  // namespace wn6::app
