/*
 * Each system call's failure is turned into a returned errno value, so callers need not read
 * errno, which later calls may change. Opens, writes, flushes and locks start again when a signal
 * interrupts them; close does not.
 */
#include "update/folder/file_operations.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>  // renameat2, RENAME_NOREPLACE, RENAME_EXCHANGE

namespace wn6::update {

int PosixFileOperations::RenameAt(int from_dir, const char* from, int to_dir, const char* to) {
  return ::renameat(from_dir, from, to_dir, to) == 0 ? 0 : errno;
}

int PosixFileOperations::RenameNoReplaceAt(int from_dir, const char* from, int to_dir,
                                           const char* to) {
  // The kernel checks and renames in one step; a separate check would leave a gap in which `to`
  // could appear.
  return ::renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0 ? 0 : errno;
}

int PosixFileOperations::ExchangeAt(int dir_a, const char* a, int dir_b, const char* b) {
  return ::renameat2(dir_a, a, dir_b, b, RENAME_EXCHANGE) == 0 ? 0 : errno;
}

int PosixFileOperations::UnlinkAt(int dir, const char* name) {
  return ::unlinkat(dir, name, 0) == 0 ? 0 : errno;
}

int PosixFileOperations::RemoveFolderAt(int dir, const char* name) {
  return ::unlinkat(dir, name, AT_REMOVEDIR) == 0 ? 0 : errno;
}

int PosixFileOperations::OpenAt(int dir, const char* name, int flags, mode_t mode, int& fd) {
  do {
    // O_CLOEXEC is set in the open itself, so a program started by another thread cannot inherit
    // the descriptor in between.
    fd = ::openat(dir, name, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd >= 0 ? 0 : errno;
}

int PosixFileOperations::MkdirAt(int dir, const char* name, mode_t mode) {
  return ::mkdirat(dir, name, mode) == 0 ? 0 : errno;
}

int PosixFileOperations::Write(int fd, std::span<const char> data) {
  while (!data.empty()) {
    ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0) {
      // EINTR means no byte was taken, so the same data is sent again.
      if (errno == EINTR) continue;
      return errno;
    }
    // Nothing taken and no error: trying again would never end.
    if (written == 0) return EIO;
    // A short write leaves the rest for the next round: 4 of 10 bytes taken leaves 6. Empty data
    // makes no call and returns 0.
    data = data.subspan(static_cast<std::size_t>(written));
  }
  return 0;
}

int PosixFileOperations::Fsync(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

int PosixFileOperations::SyncData(int fd) {
  while (::fdatasync(fd) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

int PosixFileOperations::SyncFileSystem(int fd) {
  while (::syncfs(fd) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

int PosixFileOperations::Flock(int fd, int operation) {
  while (::flock(fd, operation) != 0) {
    // With LOCK_NB, a lock held elsewhere gives EWOULDBLOCK, which is returned at once and not
    // retried.
    if (errno != EINTR) return errno;
  }
  return 0;
}

int PosixFileOperations::Close(int fd) {
  // Linux releases the descriptor even when close is interrupted; retrying could close a
  // descriptor another thread has just been given.
  if (::close(fd) == 0 || errno == EINTR) return 0;
  return errno;
}

IFileOperations& SystemFileOperations() {
  // Built on first use, which C++ makes safe when several threads arrive together.
  static PosixFileOperations operations;
  return operations;
}

}  // namespace wn6::update
