#pragma once

// A folder inside a game folder, opened from the game root one folder at a time with
// O_NOFOLLOW | O_DIRECTORY and held open while files in it are created, written, moved or
// removed. The *at calls on it reach this very folder: should its path be swapped for a
// link meanwhile, nothing is written where the link points. InstallFolder hands these out
// and tells whether the path still leads to the folder afterwards.

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "update/base/unique_fd.h"

namespace wn6::update {

class HeldFolder {
 public:
  HeldFolder() = default;
  // `relative` is the folder's release path ("a/b"; "" for the root), `path` its full path.
  HeldFolder(UniqueFd fd, std::filesystem::path path, std::string relative)
      : fd_(std::move(fd)), path_(std::move(path)), relative_(std::move(relative)) {}

  bool Valid() const { return fd_.Valid(); }
  int Fd() const { return fd_.Get(); }
  // For messages only: opening by it could follow a link planted since.
  const std::filesystem::path& Path() const { return path_; }
  const std::string& Relative() const { return relative_; }
  std::filesystem::path PathOf(std::string_view name) const { return path_ / name; }

 private:
  UniqueFd fd_;
  std::filesystem::path path_;
  std::string relative_;
};

}  // namespace wn6::update
