#pragma once

// The update library's door to a game folder on disk: the launcher's state folder ".hwn6"
// with the install state (saved atomically) and the lock file, release paths turned into
// full paths that cannot leave the folder, parent folders created without writing through a
// link, the walkers through which the release check reads what the folder holds, files
// deleted only when they are reached through real folders, and twins moved over their
// targets with the retries a running game makes necessary.
//
// Nothing below the root is trusted: creating folders, writing, moving, deleting and
// reading go folder by folder relative to an opened parent with O_NOFOLLOW, each file's
// work through its folder held open (HeldFolder), and anything that is not a regular file
// or a folder (a link, a FIFO, a device) is never read. Full paths are for messages.

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "update/base/unique_fd.h"
#include "update/folder/file_operations.h"
#include "update/folder/folder_lock.h"
#include "update/folder/held_folder.h"
#include "update/format/release_documents.h"

namespace wn6::update {

class InstallFolder {
 public:
  static constexpr std::string_view kStateFolderName = ".hwn6";
  static constexpr std::string_view kStateFileName = "state.json";
  static constexpr std::string_view kLockFileName = "lock";
  // A state file larger than the largest manifest is no state: nothing that large was ever
  // written by a launcher, and reading it would only cost the memory.
  static constexpr std::int64_t kMaxStateBytes = 268'435'456;
  static constexpr int kReplaceAttempts = 4;
  // Attempt n waits n times this before the next one.
  static constexpr std::chrono::milliseconds kReplaceRetryStep{250};

  // Takes the full path of `root`; touches nothing on disk. `operations` must outlive the
  // folder; every write, move, removal and folder creation of it goes through them.
  explicit InstallFolder(const std::filesystem::path& root,
                         IFileOperations& operations = SystemFileOperations(),
                         std::chrono::milliseconds replace_retry_step = kReplaceRetryStep);

  const std::filesystem::path& Root() const { return root_; }
  std::filesystem::path StateFolder() const;
  std::filesystem::path StatePath() const;
  IFileOperations& FileOperations() const { return operations_; }
  std::chrono::milliseconds ReplaceRetryStep() const { return replace_retry_step_; }

  // The full path of a release path. UpdateException kind InvalidData "bad path '<p>': ..."
  // for a path that breaks the release path rules, "path '<p>' leaves the install folder"
  // for one that would resolve outside.
  std::filesystem::path Resolve(std::string_view relative) const;

  // False when a folder on the way to the file (not the file itself, not the root) is a
  // link; true when none is, also when one is missing. IOException when a folder's
  // attributes cannot be read. The path must obey the release path rules. Looks afresh on
  // every call: a folder swapped for a link a moment ago counts.
  bool NoLinkOnPath(std::string_view relative) const;

  // The folder that holds the file at a release path, opened for writing in it: the root
  // created when missing, then every folder on the way opened from the root (and created
  // when missing) one at a time without following a link, all through the file-operations
  // seam. LocalFileException "a file is in the way of folder '<f>'", "'<f>' is a link; the
  // launcher does not write through links" or "cannot create folder '<f>': <message>". Safe
  // to call from parallel jobs: a folder another job has just created is no error.
  HeldFolder OpenParentForWriting(std::string_view relative);

  // OpenParentForWriting, for a caller that only needs the folders to exist.
  void EnsureParentFolders(std::string_view relative);

  // The folder that holds the file at a release path, opened without creating anything and
  // without following a link; nothing when a folder on the way is missing, a link or not a
  // folder. IOException on any other failure.
  std::optional<HeldFolder> FindParent(std::string_view relative) const;

  // After writing, moving or removing in `folder`: LocalFileException unless its release
  // path still leads from the root to that very folder. A folder on the way swapped for a
  // link gives "'<f>' is a link; the launcher does not write through links"; one swapped
  // for another folder (or gone) "'<f>' was moved while the launcher worked in it".
  void ConfirmInPlace(const HeldFolder& folder) const;

  // The recorded install state, or nothing when there is none, it cannot be read, it is
  // not a regular file, it is larger than kMaxStateBytes or it is invalid. Creates nothing.
  std::optional<InstallState> LoadState() const;

  // Writes the state compactly through "state.json.tmp" (written, flushed to the disk,
  // renamed over the state file, folder flushed), so a crash leaves the old or the new
  // state, never a mix. A state file that already holds exactly these bytes is left as it
  // is. UpdateException kind LocalWrite "cannot save launcher state: ..." (a folder at the
  // state file's name: "... '<state file>' is not a regular file").
  // Not locked: the update client calls it under its own lock.
  //
  // Every file a state records must hold its data after a power cut, or the quick check
  // would trust a file of zeros. So before the state is written, everything written to the
  // root's volume reaches the disk: one syncfs, far cheaper than a flush of every file, and
  // reported through a descriptor held since the first save, so a failed write-back of any
  // file written since then fails the save. A state without records flushes nothing first.
  // Once a flush has failed, every later save of this folder object fails too: the error is
  // reported only once, and no record may outlive it.
  // Files on another volume are flushed by whoever records them (FlushIfOnAnotherVolume).
  void SaveState(const InstallState& state);

  // A file about to be recorded in the state, open as `fd`: flushed to the disk now when it
  // lies on another volume than the root (below a mount point in the folder), which the save
  // does not flush. Returns 0 or the errno of the flush.
  int FlushIfOnAnotherVolume(int fd) const;
  // The same for the entry `name` of the opened folder `folder`, already looked at as
  // `info`: it is opened only when it lies on another volume.
  int FlushIfOnAnotherVolume(int folder, std::string_view name, const struct stat& info) const;

  // Takes the folder's lock for one operation. UpdateException kind Busy "another launcher
  // is already working on this game folder" when another launcher (or another folder object
  // of this process) holds it or on any I/O error; kind LocalWrite "no permission to write
  // in '<root>'" on a permission error, and kind LocalWrite "'<lock>' is not a regular file"
  // or "'<state folder>' is not a folder" when something else (a link, a FIFO, a folder, a
  // file) sits where they go: nobody holds such a lock, and only the player can clear it.
  FolderLock AcquireLock();

  // Deletes the file at a release path when it is a file reached through real folders only:
  // a link (on the way or at the end), a folder or nothing there is left alone (false).
  // UpdateException kind LocalWrite "cannot delete '<p>' (is the game running?): ..." when
  // the deletion fails (opening the folders on the way included), and kind LocalWrite with
  // ConfirmInPlace's message when a folder on the way was swapped while the file was
  // deleted; IOException when the entry cannot be examined.
  bool DeleteReleaseFile(std::string_view relative);

  // Moves `temporary` over `target`, replacing it (a link at the target is replaced, never
  // followed). Up to kReplaceAttempts attempts, waiting retry_step × n after attempt n; the
  // waits end early with OperationCanceled. LocalFileException "cannot replace '<target>' (is
  // the game running?): <message>" after the last attempt.
  static void Replace(const std::filesystem::path& temporary, const std::filesystem::path& target,
                      std::stop_token token, IFileOperations& operations = SystemFileOperations(),
                      std::chrono::milliseconds retry_step = kReplaceRetryStep);
  // The same for two names in one held folder.
  static void Replace(const HeldFolder& folder, std::string_view temporary, std::string_view target,
                      std::stop_token token, IFileOperations& operations = SystemFileOperations(),
                      std::chrono::milliseconds retry_step = kReplaceRetryStep);

  // Deletes a file (or a link itself); a missing file, a folder and every error are ignored.
  static void TryDelete(const std::filesystem::path& path,
                        IFileOperations& operations = SystemFileOperations());
  static void TryDelete(const HeldFolder& folder, std::string_view name,
                        IFileOperations& operations = SystemFileOperations());

  // --- Walkers: what the folder holds, read without following a link below the root. ---

  // The root opened as a folder (the root is the player's choice and may itself be reached
  // through a link). Invalid, with errno set, when it cannot be opened.
  UniqueFd OpenRoot() const;

  // The folder at a release folder path ("a/b"; "" is `root` itself) below an opened root,
  // one folder at a time with O_NOFOLLOW, as an O_PATH descriptor for the *at calls.
  // Invalid, with errno set, when a piece is missing, a link or not a folder.
  static UniqueFd OpenFolderBelow(int root, std::string_view folder);

  // The folder at a release folder path ("a/b", not "") below an opened root, opened for
  // reading in one call that refuses a link anywhere on the way. Invalid when that call
  // fails for any reason (a link, a missing folder, a kernel without it): the caller then
  // walks the path itself.
  static UniqueFd OpenFolderWithoutLinks(int root, std::string_view folder);

  // The entry at a release path below an opened root, opened for reading through real
  // folders only. A link at the name is refused; anything else is opened whatever it is
  // (O_NONBLOCK keeps a FIFO from hanging the open), so the caller checks that it holds a
  // regular file before reading. Invalid, with errno set, when it cannot be opened.
  static UniqueFd OpenFileBelow(int root, std::string_view relative);

  // The folder part and the name of a release path: "a/b" and "c.bin" of "a/b/c.bin"; ""
  // and the path itself for a file directly below the root.
  static std::string_view FolderOf(std::string_view relative);
  static std::string_view NameOf(std::string_view relative);

 private:
  std::filesystem::path root_;
  IFileOperations& operations_;
  std::chrono::milliseconds replace_retry_step_;

  // The root's volume, flushed before each save; opened by the first save. Guarded by the
  // caller's lock, as the saves are.
  UniqueFd volume_;
  int volume_error_ = 0;  // the first failed flush of it, repeated by every later save
};

}  // namespace wn6::update
