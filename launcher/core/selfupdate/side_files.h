#pragma once

// The file moves and deletes of self-update, through the file-operations seam so tests can
// make them fail. Every move refuses to overwrite: a file that appears at a target (planted
// or left by another launcher) stops the move instead of being destroyed.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "update/folder/file_operations.h"

namespace wn6::launcher::selfupdate {

// True when anything is at `path`, a dangling link included.
bool Exists(const std::filesystem::path& path);

// Moves `from` to `to` when nothing is at `to`. LocalFileException "cannot move '<from>' to
// '<to>': <reason>" otherwise.
void MoveWithoutReplacing(update::IFileOperations& files, const std::filesystem::path& from,
                          const std::filesystem::path& to);

// Lets `a` and `b`, both present, trade names in one step: true once they have; false,
// changing nothing, where the file system cannot. LocalFileException "cannot exchange '<a>'
// and '<b>': <reason>" for any other failure.
bool Exchange(update::IFileOperations& files, const std::filesystem::path& a,
              const std::filesystem::path& b);

// Deletes the file at `path`; 0 when it is gone (or was never there), else the errno.
int DeleteFile(update::IFileOperations& files, const std::filesystem::path& path);

// The file's bytes when it holds at most `limit` of them; none when it is missing, longer,
// unreadable or not a regular file (a FIFO is never waited on).
std::optional<std::string> ReadSmallFile(const std::filesystem::path& path, std::size_t limit);

// Replaces the file with `bytes` through a flushed twin, so it holds the old bytes or the
// new ones, never a part. LocalFileException on failure.
void ReplaceFile(update::IFileOperations& files, const std::filesystem::path& path,
                 std::string_view bytes);

}  // namespace wn6::launcher::selfupdate
