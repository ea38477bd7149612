#include "update/folder/temporary_game_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <utility>

#include "update/base/errno_text.h"
#include "update/base/errors.h"
#include "update/base/unique_fd.h"

namespace wn6::update {

namespace {

constexpr mode_t kFileMode = 0644;
constexpr std::size_t kCopyBuffer = 1024 * 1024;
constexpr std::size_t kMinCopyBuffer = 4096;

LocalFileException CannotWrite(const std::filesystem::path& path, const std::string& reason,
                               int error = 0) {
  return LocalFileException("cannot write '" + path.string() + "': " + reason, error,
                            std::make_exception_ptr(IOException(reason, error)));
}

}  // namespace

TemporaryGameFile::TemporaryGameFile(const HeldFolder& folder, std::string name,
                                     std::int64_t reserve, IFileOperations& operations)
    : folder_(folder), name_(std::move(name)), operations_(operations) {
  // O_EXCL: whatever was planted at the name (a link to a file elsewhere, a FIFO) is never
  // written through. Something there is removed unopened and the create made once more; a
  // create that still finds something there fails. Most names are free, and for them the
  // removal is not even tried.
  constexpr int kCreate = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW;
  int fd = -1;
  int error = operations_.OpenAt(folder_.Fd(), name_.c_str(), kCreate, kFileMode, fd);
  if (error == EEXIST) {
    error = operations_.UnlinkAt(folder_.Fd(), name_.c_str());
    if (error != 0 && error != ENOENT) Fail(error);
    error = operations_.OpenAt(folder_.Fd(), name_.c_str(), kCreate, kFileMode, fd);
  }
  if (error != 0) Fail(error);
  fd_.Reset(fd);
  if (reserve > 0) {
    do {
      error = ::fallocate(fd_.Get(), FALLOC_FL_KEEP_SIZE, 0, reserve) == 0 ? 0 : errno;
    } while (error == EINTR);
    // A file system that cannot reserve still takes the writes.
    if (error != 0 && error != EOPNOTSUPP && error != ENOSYS) Fail(error);
  }
}

void TemporaryGameFile::Fail(int error) const {
  throw CannotWrite(Path(), ErrnoText(error), error);
}

void TemporaryGameFile::Write(std::span<const char> data, std::stop_token /*token*/) {
  if (!fd_) Fail(EBADF);
  if (int error = operations_.Write(fd_.Get(), data); error != 0) Fail(error);
}

void TemporaryGameFile::Close() {
  // The descriptor is gone whatever close answers; only the answer is left to report.
  if (int error = operations_.Close(fd_.Release()); error != 0) Fail(error);
}

void TemporaryGameFile::CopyFrom(const HeldFolder& from_folder, std::string_view from,
                                 const HeldFolder& to_folder, std::string to, std::int64_t size,
                                 IFileOperations& operations, std::stop_token token,
                                 const std::function<void(std::string_view)>& copied) {
  const std::filesystem::path from_path = from_folder.PathOf(from);
  const std::filesystem::path to_path = to_folder.PathOf(to);
  // O_NONBLOCK: a FIFO planted at the source's name would hold the open until a writer came;
  // it is refused below as any other file that is not a regular one. On a regular file the
  // flag changes nothing.
  UniqueFd source(::openat(from_folder.Fd(), std::string(from).c_str(),
                           O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat info {};
  if (!source) throw CannotWrite(to_path, ErrnoText(errno) + ": '" + from_path.string() + "'");
  if (::fstat(source.Get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    throw CannotWrite(to_path, "'" + from_path.string() + "' is not a regular file");
  }
  TemporaryGameFile copy(to_folder, std::move(to), size, operations);
  // Most copies are of small files: a buffer of their size (and a byte more, so the read
  // that meets the end needs no second round) instead of the whole one for each.
  const std::size_t buffer_size =
      static_cast<std::size_t>(std::clamp<std::int64_t>(size + 1, kMinCopyBuffer, kCopyBuffer));
  const auto buffer = std::make_unique_for_overwrite<char[]>(buffer_size);
  for (;;) {
    ThrowIfStopRequested(token);
    const ssize_t got = ::read(source.Get(), buffer.get(), buffer_size);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw CannotWrite(to_path, ErrnoText(errno) + ": '" + from_path.string() + "'");
    }
    if (got == 0) break;
    copy.Write(std::span<const char>(buffer.get(), static_cast<std::size_t>(got)), token);
    copied(std::string_view(buffer.get(), static_cast<std::size_t>(got)));
  }
  copy.Close();
}

}  // namespace wn6::update
