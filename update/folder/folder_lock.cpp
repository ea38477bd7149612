#include "update/folder/folder_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "update/folder/install_folder.h"

namespace wn6::update {

void FolderLock::Release() noexcept {
  if (!file_.Valid()) return;
  // Unlink while still holding the lock: a launcher that opened the file meanwhile finds,
  // once it gets the lock, that the name no longer leads to its file and starts over. A
  // lock file someone else put in place of ours is theirs and stays.
  struct stat held {};
  struct stat named {};
  if (::fstat(file_.Get(), &held) == 0 &&
      ::fstatat(folder_.Get(), std::string(InstallFolder::kLockFileName).c_str(), &named,
                AT_SYMLINK_NOFOLLOW) == 0 &&
      held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
    ::unlinkat(folder_.Get(), std::string(InstallFolder::kLockFileName).c_str(), 0);
  }
  file_.Reset();
  folder_.Reset();
}

}  // namespace wn6::update
