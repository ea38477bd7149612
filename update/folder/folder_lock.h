#pragma once

// Proof that this process, through one InstallFolder, is the only launcher working on a
// game folder: an exclusive flock on the state folder's lock file, held until this object
// goes away. Releasing deletes the lock file (when it is still ours), then unlocks.

#include <string>

#include "update/base/unique_fd.h"

namespace wn6::update {

class FolderLock {
 public:
  FolderLock() = default;
  FolderLock(UniqueFd folder, UniqueFd file, std::string path)
      : folder_(std::move(folder)), file_(std::move(file)), path_(std::move(path)) {}
  FolderLock(FolderLock&&) noexcept = default;
  FolderLock& operator=(FolderLock&& other) noexcept {
    if (this != &other) {
      Release();
      folder_ = std::move(other.folder_);
      file_ = std::move(other.file_);
      path_ = std::move(other.path_);
    }
    return *this;
  }
  ~FolderLock() { Release(); }

  bool Held() const { return file_.Valid(); }
  const std::string& Path() const { return path_; }
  // The locked descriptor (close-on-exec, so a started game never inherits it).
  int NativeHandle() const { return file_.Get(); }

  // Deletes the lock file if the name still refers to the file this lock holds, then
  // closes it, which ends the lock. Idempotent.
  void Release() noexcept;

 private:
  UniqueFd folder_;  // the state folder, so the name is deleted where it was locked
  UniqueFd file_;
  std::string path_;
};

}  // namespace wn6::update
