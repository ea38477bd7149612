#pragma once

// The folders one apply writes in, kept open from one file to the next. A release of a
// hundred thousand small files has a few hundred folders: opening the root and every folder
// on the way again for each file cost more system calls than writing the file did.
//
// Keeping a folder open changes nothing about what a swap can do. A kept folder is one
// InstallFolder opened without following a link; writes through it land in that very
// folder, wherever it has been moved; and every file written is still confirmed in place
// afterwards (the release path must still lead from the root to the folder held), so a
// folder swapped for a link fails the file as before. Any such failure, and any failure of a
// file's work at all, lets go of every kept folder: the retry opens them afresh, and finds
// the link, the missing folder or the folder in the way as it did before.

#include <sys/stat.h>

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "update/folder/held_folder.h"
#include "update/folder/install_folder.h"

namespace wn6::update {

class OpenedFolders {
 public:
  // Folders kept at most; the least recently used goes first. Each holds one descriptor.
  static constexpr std::size_t kDefaultCapacity = 256;

  // `folder` must outlive this. Opens nothing yet.
  explicit OpenedFolders(InstallFolder& folder, std::size_t capacity = kDefaultCapacity);
  OpenedFolders(const OpenedFolders&) = delete;
  OpenedFolders& operator=(const OpenedFolders&) = delete;

  // InstallFolder::OpenParentForWriting, with its errors, for a folder not kept yet; a kept
  // one is handed out again. The folder stays open while the caller holds it, also after it
  // is no longer kept. Safe from parallel jobs.
  std::shared_ptr<const HeldFolder> ParentForWriting(std::string_view relative);

  // InstallFolder::ConfirmInPlace, with its errors. The common case (the root where it was
  // and the folder's path free of links and leading to it) takes one look at the root and
  // one open of the folder; any doubt goes InstallFolder's long way, and a failure lets go
  // of every kept folder. `folder` must come from ParentForWriting.
  void ConfirmInPlace(const HeldFolder& folder);

  // InstallFolder::FlushIfOnAnotherVolume for the entry `name` of `folder`, looked at as
  // `info`, with the root's volume taken from the root opened by ParentForWriting instead of
  // a look at the root for every file.
  int FlushIfOnAnotherVolume(const HeldFolder& folder, std::string_view name,
                             const struct stat& info);

  // Lets go of every kept folder (those still held by callers stay open until they let go).
  void Forget();

  // How many folders were opened since this was made: what the kept folders save shows here.
  std::size_t Opened() const;

 private:
  struct Kept {
    HeldFolder folder;
    dev_t device = 0;
    ino_t inode = 0;
  };
  using Order = std::list<std::string>;  // the kept folders' release paths, most recent first

  // Under the lock: the kept folder at `relative`, moved to the front; null when not kept.
  std::shared_ptr<const Kept> FindLocked(const std::string& relative);
  // Under the lock: keeps `kept` at `relative`, letting go of the least recently used.
  void KeepLocked(const std::string& relative, std::shared_ptr<const Kept> kept);
  // An opened folder with its identity; IOException-free: a folder that cannot be looked at
  // is handed out but not kept.
  static std::shared_ptr<const Kept> Identify(HeldFolder folder);

  InstallFolder& folder_;
  const std::size_t capacity_;
  mutable std::mutex mutex_;  // guards everything below
  Order order_;
  std::unordered_map<std::string, std::pair<std::shared_ptr<const Kept>, Order::iterator>> kept_;
  // The root, opened with the first folder and kept apart: every confirmation starts there.
  std::shared_ptr<const Kept> root_;
  std::size_t opened_ = 0;
};

}  // namespace wn6::update
