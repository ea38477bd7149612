#include "update/folder/temporary_game_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

LocalFileException CannotWrite(const std::filesystem::path& path, const std::string& reason) {
  return LocalFileException("cannot write '" + path.string() + "': " + reason,
                            std::make_exception_ptr(IOException(reason)));
}

}  // namespace

TemporaryGameFile::TemporaryGameFile(std::filesystem::path path, std::int64_t reserve,
                                     IFileOperations& operations)
    : path_(std::move(path)), operations_(operations) {
  // O_EXCL after removing the entry: whatever was planted at the name (a link to a file
  // elsewhere, a FIFO) is gone before the create, and a create that still finds something
  // there fails instead of writing through it.
  if (int error = operations_.UnlinkAt(AT_FDCWD, path_.c_str()); error != 0 && error != ENOENT) {
    Fail(error);
  }
  fd_.Reset(::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode));
  if (!fd_) Fail(errno);
  if (reserve > 0) {
    int error = 0;
    do {
      error = ::fallocate(fd_.Get(), FALLOC_FL_KEEP_SIZE, 0, reserve) == 0 ? 0 : errno;
    } while (error == EINTR);
    // A file system that cannot reserve still takes the writes.
    if (error != 0 && error != EOPNOTSUPP && error != ENOSYS) Fail(error);
  }
}

void TemporaryGameFile::Fail(int error) const { throw CannotWrite(path_, ErrnoText(error)); }

void TemporaryGameFile::Write(std::span<const char> data, std::stop_token /*token*/) {
  if (!fd_) Fail(EBADF);
  if (int error = operations_.Write(fd_.Get(), data); error != 0) Fail(error);
}

void TemporaryGameFile::Close() {
  // The descriptor is gone whatever close answers; only the answer is left to report.
  if (int error = operations_.Close(fd_.Release()); error != 0) Fail(error);
}

void TemporaryGameFile::CopyFrom(const std::filesystem::path& from, const std::filesystem::path& to,
                                 std::int64_t size, IFileOperations& operations,
                                 std::stop_token token) {
  UniqueFd source(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  if (!source) throw CannotWrite(to, ErrnoText(errno) + ": '" + from.string() + "'");
  if (::fstat(source.Get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    throw CannotWrite(to, "'" + from.string() + "' is not a regular file");
  }
  TemporaryGameFile copy(to, size, operations);
  const auto buffer = std::make_unique_for_overwrite<char[]>(kCopyBuffer);
  for (;;) {
    ThrowIfStopRequested(token);
    const ssize_t got = ::read(source.Get(), buffer.get(), kCopyBuffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw CannotWrite(to, ErrnoText(errno) + ": '" + from.string() + "'");
    }
    if (got == 0) break;
    copy.Write(std::span<const char>(buffer.get(), static_cast<std::size_t>(got)), token);
  }
  copy.Close();
}

}  // namespace wn6::update
