#pragma once

// The file-system calls whose failure the update library must survive (a replace refused
// by a running game, a full disk while saving the state, a lock taken by another program),
// and every call that creates, opens for writing, moves or removes something in a game
// folder, so tests can make each of them fail or change the folder just before it. Reads
// go to the system directly. Each call returns 0 or the errno value of its failure.

#include <sys/types.h>

#include <cstddef>
#include <span>

namespace wn6::update {

class IFileOperations {
 public:
  virtual ~IFileOperations() = default;

  // rename(2) relative to two folders (AT_FDCWD for plain paths); replaces `to`.
  virtual int RenameAt(int from_dir, const char* from, int to_dir, const char* to) = 0;
  // renameat2(2) with RENAME_NOREPLACE: fails with EEXIST, changing nothing, when `to`
  // exists, so a file planted at the target is never overwritten.
  virtual int RenameNoReplaceAt(int from_dir, const char* from, int to_dir, const char* to) = 0;
  // renameat2(2) with RENAME_EXCHANGE: the two entries trade names in one step, so neither
  // name is ever missing. EINVAL where the file system cannot.
  virtual int ExchangeAt(int dir_a, const char* a, int dir_b, const char* b) = 0;
  // unlinkat(2) of a non-folder entry.
  virtual int UnlinkAt(int dir, const char* name) = 0;
  // unlinkat(2) with AT_REMOVEDIR: an empty folder (a link is never a folder here).
  virtual int RemoveFolderAt(int dir, const char* name) = 0;
  // openat(2) with O_CLOEXEC added; the new descriptor goes to `fd` (-1 on failure).
  virtual int OpenAt(int dir, const char* name, int flags, mode_t mode, int& fd) = 0;
  // mkdirat(2).
  virtual int MkdirAt(int dir, const char* name, mode_t mode) = 0;
  // Writes all of `data`, retrying short writes and interruptions.
  virtual int Write(int fd, std::span<const char> data) = 0;
  // fsync(2): to the disk itself, not only to the system's cache.
  virtual int Fsync(int fd) = 0;
  // fdatasync(2): the file's data, and what reading it back needs (its size), to the disk.
  virtual int SyncData(int fd) = 0;
  // syncfs(2): everything written to the file system that holds `fd`, to the disk.
  virtual int SyncFileSystem(int fd) = 0;
  // flock(2).
  virtual int Flock(int fd, int operation) = 0;
  // close(2): the descriptor is released whatever the answer, but a write the kernel could
  // only fail at close (a full network volume) is reported here.
  virtual int Close(int fd) = 0;
};

// The real calls.
class PosixFileOperations final : public IFileOperations {
 public:
  int RenameAt(int from_dir, const char* from, int to_dir, const char* to) override;
  int RenameNoReplaceAt(int from_dir, const char* from, int to_dir, const char* to) override;
  int ExchangeAt(int dir_a, const char* a, int dir_b, const char* b) override;
  int UnlinkAt(int dir, const char* name) override;
  int RemoveFolderAt(int dir, const char* name) override;
  int OpenAt(int dir, const char* name, int flags, mode_t mode, int& fd) override;
  int MkdirAt(int dir, const char* name, mode_t mode) override;
  int Write(int fd, std::span<const char> data) override;
  int Fsync(int fd) override;
  int SyncData(int fd) override;
  int SyncFileSystem(int fd) override;
  int Flock(int fd, int operation) override;
  int Close(int fd) override;
};

// A stateless PosixFileOperations for callers that pass none.
IFileOperations& SystemFileOperations();

}  // namespace wn6::update
