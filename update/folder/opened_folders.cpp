#include "update/folder/opened_folders.h"

#include <sys/stat.h>

#include <utility>

#include "update/base/unique_fd.h"
#include "update/format/release_rules.h"

namespace wn6::update {

namespace {

bool Same(const struct stat& info, dev_t device, ino_t inode) {
  return info.st_dev == device && info.st_ino == inode;
}

}  // namespace

OpenedFolders::OpenedFolders(InstallFolder& folder, std::size_t capacity)
    : folder_(folder), capacity_(capacity) {}

std::shared_ptr<const HeldFolder> OpenedFolders::ParentForWriting(std::string_view relative) {
  ReleaseRules::CheckPath(relative);  // as the open would, also for a kept folder
  const std::string in(InstallFolder::FolderOf(relative));
  bool root_kept = false;
  {
    std::lock_guard lock(mutex_);
    if (std::shared_ptr<const Kept> kept = FindLocked(in)) return {kept, &kept->folder};
    root_kept = root_ != nullptr;
  }
  // Opened outside the lock, the way every folder was opened before any was kept: from the
  // root by its path, one folder at a time. Two jobs that miss the same folder at once both
  // open it; the later one is kept. The root is opened for the path's first segment, which
  // obeys the path rules whenever the whole path does; the file's own name need not (a file
  // "data/.hwn6" is the release's, a file ".hwn6" is not).
  std::shared_ptr<const Kept> root;
  if (in.empty() || !root_kept) {
    const std::string_view top = relative.substr(0, relative.find('/'));
    root = Identify(folder_.OpenParentForWriting(top));
  }
  std::shared_ptr<const Kept> opened =
      in.empty() ? root : Identify(folder_.OpenParentForWriting(relative));
  std::lock_guard lock(mutex_);
  opened_ += (root ? 1 : 0) + (in.empty() ? 0 : 1);
  if (root && root->inode != 0 && !root_) root_ = root;
  if (!in.empty()) KeepLocked(in, opened);
  return {opened, &opened->folder};
}

void OpenedFolders::ConfirmInPlace(const HeldFolder& folder) {
  std::shared_ptr<const Kept> root;
  std::shared_ptr<const Kept> kept;
  {
    std::lock_guard lock(mutex_);
    root = root_;
    if (folder.Relative().empty()) {
      kept = root_;
    } else if (auto it = kept_.find(folder.Relative()); it != kept_.end()) {
      kept = it->second.first;
    }
  }
  if (root && kept && &kept->folder == &folder) {
    struct stat now {};
    if (::stat(folder_.Root().c_str(), &now) == 0 && Same(now, root->device, root->inode)) {
      if (kept == root) return;
      const UniqueFd direct =
          InstallFolder::OpenFolderWithoutLinks(root->folder.Fd(), folder.Relative());
      if (direct && ::fstat(direct.Get(), &now) == 0 && Same(now, kept->device, kept->inode))
        return;
    }
  }
  try {
    folder_.ConfirmInPlace(folder);
  } catch (...) {
    Forget();
    throw;
  }
}

int OpenedFolders::FlushIfOnAnotherVolume(const HeldFolder& folder, std::string_view name,
                                          const struct stat& info) {
  std::shared_ptr<const Kept> root;
  {
    std::lock_guard lock(mutex_);
    root = root_;
  }
  if (root && info.st_dev == root->device) return 0;
  return folder_.FlushIfOnAnotherVolume(folder.Fd(), name, info);
}

void OpenedFolders::Forget() {
  std::lock_guard lock(mutex_);
  kept_.clear();
  order_.clear();
  root_.reset();
}

std::size_t OpenedFolders::Opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

std::shared_ptr<const OpenedFolders::Kept> OpenedFolders::FindLocked(const std::string& relative) {
  if (relative.empty()) return root_;
  auto it = kept_.find(relative);
  if (it == kept_.end()) return nullptr;
  order_.splice(order_.begin(), order_, it->second.second);
  return it->second.first;
}

void OpenedFolders::KeepLocked(const std::string& relative, std::shared_ptr<const Kept> kept) {
  if (kept->inode == 0 || capacity_ == 0) return;  // not identified: not kept
  if (auto it = kept_.find(relative); it != kept_.end()) {
    order_.splice(order_.begin(), order_, it->second.second);
    it->second.first = std::move(kept);
    return;
  }
  if (kept_.size() >= capacity_) {
    kept_.erase(order_.back());
    order_.pop_back();
  }
  order_.push_front(relative);
  kept_.emplace(relative, std::make_pair(std::move(kept), order_.begin()));
}

std::shared_ptr<const OpenedFolders::Kept> OpenedFolders::Identify(HeldFolder folder) {
  auto kept = std::make_shared<Kept>();
  struct stat info {};
  if (::fstat(folder.Fd(), &info) == 0) {
    kept->device = info.st_dev;
    kept->inode = info.st_ino;
  }
  kept->folder = std::move(folder);
  return kept;
}

}  // namespace wn6::update
