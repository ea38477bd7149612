#pragma once

// How local folders and files are compared. This file system tells letter case apart, so
// "Game" and "game" are two folders: every comparison of local paths is exact, and goes
// through these functions so no caller quietly folds case. (Paths inside release documents
// follow their own case-insensitive rules; see ReleaseRules.)

#include <filesystem>

namespace wn6::update {

// The absolute, lexically normalised form of `path` (relative paths are taken against the
// current folder). Links are not resolved: the path names what the user named.
std::filesystem::path FullLocalPath(const std::filesystem::path& path);

// Exact comparison of two paths as given; callers normalise with FullLocalPath first.
bool LocalPathsEqual(const std::filesystem::path& a, const std::filesystem::path& b);

// True when `path` lies strictly below `folder` (both full paths), compared exactly.
bool IsBelowLocalFolder(const std::filesystem::path& path, const std::filesystem::path& folder);

}  // namespace wn6::update
