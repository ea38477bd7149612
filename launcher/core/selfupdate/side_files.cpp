/*
 * Carries out self-update's file steps on paths, with no state kept between calls. Moves,
 * exchanges, deletes and the write path go through IFileOperations, whose calls return an error
 * number that is either thrown as a LocalFileException or handed back. Existence checks and small
 * reads go straight to the system. ReplaceFile uses DeleteFile both to clear its twin beforehand
 * and to remove it after a failure.
 */
#include "launcher/core/selfupdate/side_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "update/base/errno_text.h"
#include "update/base/errors.h"
#include "update/base/unique_fd.h"
#include "update/folder/atomic_file.h"

namespace wn6::launcher::selfupdate {
namespace {

namespace fs = std::filesystem;

std::string Reason(int error) { return update::ErrnoText(error); }

[[noreturn]] void FailWrite(const fs::path& path, int error) {
  throw update::LocalFileException("cannot write '" + path.string() + "': " + Reason(error));
}

}  // namespace

bool Exists(const fs::path& path) {
  struct stat info {};
  // lstat looks at the link itself, not its target, which is why a dangling link counts. Any
  // failure of the call reads as false.
  return ::lstat(path.c_str(), &info) == 0;
}

void MoveWithoutReplacing(update::IFileOperations& files, const fs::path& from,
                          const fs::path& to) {
  if (int error = files.RenameNoReplaceAt(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str())) {
    throw update::LocalFileException("cannot move '" + from.string() + "' to '" + to.string() +
                                     "': " + Reason(error));
  }
}

bool Exchange(update::IFileOperations& files, const fs::path& a, const fs::path& b) {
  const int error = files.ExchangeAt(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str());
  // These codes mean that the exchange is not supported here, so the caller gets false and can
  // take another route; other codes throw.
  if (error == EINVAL || error == ENOSYS || error == ENOTSUP) return false;
  if (error != 0) {
    throw update::LocalFileException("cannot exchange '" + a.string() + "' and '" + b.string() +
                                     "': " + Reason(error));
  }
  return true;
}

int DeleteFile(update::IFileOperations& files, const fs::path& path) {
  const int error = files.UnlinkAt(AT_FDCWD, path.c_str());
  // A missing file counts as success, so callers can delete without checking first.
  return error == ENOENT ? 0 : error;
}

std::optional<std::string> ReadSmallFile(const fs::path& path, std::size_t limit) {
  // O_NONBLOCK: a FIFO planted at the name would hold the open, and with it the check for a
  // new build, until someone wrote to it. Only a regular file is read.
  update::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat info {};
  if (!fd || ::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  // One byte beyond the limit tells a full file from a longer one. With a limit of 10, a 10-byte
  // file ends at size 10 and is returned, while an 11-byte file fills the buffer and gives none.
  std::string bytes(limit + 1, '\0');
  std::size_t size = 0;
  while (size < bytes.size()) {
    const ssize_t n = ::read(fd.Get(), bytes.data() + size, bytes.size() - size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    size += static_cast<std::size_t>(n);
  }
  if (size > limit) return std::nullopt;
  bytes.resize(size);
  return bytes;
}

void ReplaceFile(update::IFileOperations& files, const fs::path& path, std::string_view bytes) {
  const fs::path twin = fs::path(path).concat(".tmp");
  DeleteFile(files, twin);  // a stale twin, or a link planted in its place
  // O_EXCL insists on a new file: if the delete above did not clear the name, the open fails
  // instead of writing into what is there.
  const int fd = ::open(twin.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) FailWrite(twin, errno);
  int error = files.Write(fd, bytes);
  if (error == 0) error = files.Fsync(fd);
  // Close runs even after a failed write so the descriptor is released, but its error counts only
  // when nothing failed earlier.
  if (int closed = files.Close(fd); error == 0) error = closed;
  // The rename comes after the flush, so the final name never points at bytes that are still
  // unwritten.
  if (error == 0) error = files.RenameAt(AT_FDCWD, twin.c_str(), AT_FDCWD, path.c_str());
  if (error != 0) {
    DeleteFile(files, twin);
    FailWrite(path, error);
  }
  update::FlushFolder(path.parent_path(), files);
}

}  // namespace wn6::launcher::selfupdate
