#include "update/engine/verified_download.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "update/base/bounded_stream.h"
#include "update/base/errno_text.h"
#include "update/base/unique_fd.h"
#include "update/base/wait_or_cancel.h"
#include "update/crypto/sha256.h"
#include "update/format/release_rules.h"

namespace wn6::update {

namespace {

constexpr std::size_t kBuffer = 65536;
constexpr auto kLockPoll = std::chrono::milliseconds(20);
constexpr int kLeftoverClearings = 3;

[[noreturn]] void ThrowLocal(const std::filesystem::path& path, std::string_view what, int error) {
  throw LocalFileException(
      "cannot " + std::string(what) + " '" + path.string() + "': " + ErrnoText(error), error);
}

// Removes a link (the link itself, never what it points to) or an empty folder that sits at
// the twin's name, left by a crash or by another program: either would fail every later
// download of this destination on every mirror. False when there is anything else, which is
// not ours to remove.
bool ClearLeftover(const std::filesystem::path& temp, IFileOperations& operations) {
  struct stat st {};
  if (::lstat(temp.c_str(), &st) != 0) return errno == ENOENT;  // gone already: try again
  int error = 0;
  if (S_ISLNK(st.st_mode)) {
    error = operations.UnlinkAt(AT_FDCWD, temp.c_str());
  } else if (S_ISDIR(st.st_mode)) {
    error = ::rmdir(temp.c_str()) == 0 ? 0 : errno;
  } else {
    return false;
  }
  return error == 0 || error == ENOENT;
}

// Opens the temporary twin and locks it, so a second download of the same destination
// waits instead of writing into the same file. The name is re-checked after locking: a
// holder that finished may have moved or deleted the file we locked.
UniqueFd OpenLockedTemporary(const std::filesystem::path& temp, IFileOperations& operations,
                             std::stop_token token) {
  for (int cleared = 0;;) {
    UniqueFd fd(::open(temp.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd) {
      const int error = errno;
      // Something that keeps coming back at the name is not a leftover.
      const bool leftover = error == ELOOP || error == EISDIR;
      if (leftover && cleared < kLeftoverClearings && ClearLeftover(temp, operations)) {
        ++cleared;
        continue;
      }
      ThrowLocal(temp, "create", error);
    }
    while (const int error = operations.Flock(fd.Get(), LOCK_EX | LOCK_NB)) {
      if (error != EWOULDBLOCK && error != EINTR) ThrowLocal(temp, "lock", error);
      WaitOrCancel(kLockPoll, token);
    }
    struct stat opened {
    }, named{};
    if (::fstat(fd.Get(), &opened) != 0) ThrowLocal(temp, "examine", errno);
    if (::lstat(temp.c_str(), &named) == 0 && named.st_dev == opened.st_dev &&
        named.st_ino == opened.st_ino) {
      if (!S_ISREG(opened.st_mode))
        throw LocalFileException("'" + temp.string() + "' is not a file");
      return fd;
    }
  }
}

void CopyVerified(ReadStream& answer, const VerifiedDownloadRequest& request, int fd,
                  IFileOperations& operations, std::stop_token token,
                  const std::filesystem::path& temp) {
  if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) ThrowLocal(temp, "write", errno);
  BoundedStream body(answer, request.size);
  Sha256 hash;
  std::vector<char> buffer(kBuffer);
  std::int64_t written = 0;
  for (;;) {
    ThrowIfStopRequested(token);
    const std::size_t n = body.Read(buffer, token);
    if (n == 0) break;
    const std::string_view chunk(buffer.data(), n);
    hash.Update(chunk);
    if (const int error = operations.Write(fd, chunk)) ThrowLocal(temp, "write", error);
    written += static_cast<std::int64_t>(n);
  }
  if (written != request.size || hash.FinishHex() != request.sha256) {
    throw InvalidDataException(request.label + " download does not match its signed hash");
  }
  if (request.executable && ::fchmod(fd, 0755) != 0) ThrowLocal(temp, "write", errno);
  if (const int error = operations.Fsync(fd)) ThrowLocal(temp, "write", error);
}

}  // namespace

std::filesystem::path VerifiedDownloadTemporary(const std::filesystem::path& destination) {
  return destination.string() + ".wn6tmp";
}

void DownloadVerified(net::IHttpSource& source, const std::vector<Uri>& base_urls,
                      const VerifiedDownloadRequest& request, std::stop_token token,
                      IFileOperations& operations, std::chrono::milliseconds replace_retry_step) {
  ReleaseRules::CheckPath(request.relative_path);
  const std::filesystem::path temp = VerifiedDownloadTemporary(request.destination);
  const std::string reference = ReleasePathReference(request.relative_path);
  std::exception_ptr last_failure;
  for (const Uri& base : base_urls) {
    ThrowIfStopRequested(token);
    UniqueFd fd;
    try {
      {
        // The mirror is asked first; its answer is closed before the replace.
        const std::unique_ptr<ReadStream> answer =
            source.OpenRead(base.Resolve(reference), std::nullopt, token);
        fd = OpenLockedTemporary(temp, operations, token);
        CopyVerified(*answer, request, fd.Get(), operations, token, temp);
      }
      InstallFolder::Replace(temp, request.destination, token, operations, replace_retry_step);
      return;
    } catch (const OperationCanceled&) {
      // The part written so far is of no use: only a later download of this very file
      // would ever come back to it.
      if (fd) InstallFolder::TryDelete(temp, operations);
      throw;
    } catch (const std::exception&) {
      last_failure = std::current_exception();
      // Deleted while still locked, so a waiting download never sees our leftovers.
      if (fd) InstallFolder::TryDelete(temp, operations);
    }
  }
  throw UpdateException(UpdateErrorKind::Unavailable,
                        request.label + " download failed: " + MessageOf(last_failure),
                        last_failure);
}

}  // namespace wn6::update
