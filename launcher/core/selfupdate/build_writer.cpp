#include "launcher/core/selfupdate/build_writer.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "launcher/core/selfupdate/side_files.h"
#include "update/base/errno_text.h"
#include "update/base/errors.h"
#include "update/base/ignore_case.h"
#include "update/crypto/sha256.h"
#include "update/folder/atomic_file.h"

namespace wn6::launcher::selfupdate {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void FailWrite(const fs::path& path, int error) {
  throw update::LocalFileException(
      "cannot write '" + path.string() + "': " + update::ErrnoText(error), error);
}

// The running build's permission bits, execute bits included: a build written 0644 could
// never start after the swap.
mode_t PermissionsOf(const fs::path& exe) {
  struct stat info {};
  if (::stat(exe.c_str(), &info) != 0) return 0755;
  return info.st_mode & 0777;
}

// Closes through the seam exactly once, also when the copy throws.
class PartFile {
 public:
  PartFile(update::IFileOperations& files, const fs::path& path, mode_t mode)
      : files_(files), path_(path) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd_ < 0) FailWrite(path, errno);
    // The mode given to open passes through the umask; the build needs exactly these bits.
    if (::fchmod(fd_, mode) != 0) {
      // A constructor that throws runs no destructor: the descriptor is closed here.
      const int error = errno;
      files_.Close(std::exchange(fd_, -1));
      FailWrite(path, error);
    }
  }
  ~PartFile() {
    if (fd_ >= 0) files_.Close(fd_);
  }
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;

  void Write(std::span<const char> bytes) {
    if (int error = files_.Write(fd_, bytes)) FailWrite(path_, error);
  }

  // Flushed to the disk before the move, so a crash can never leave a torn build under the
  // verified name.
  void FlushAndClose() {
    int error = files_.Fsync(fd_);
    const int closed = files_.Close(std::exchange(fd_, -1));
    if (error == 0) error = closed;
    if (error != 0) FailWrite(path_, error);
  }

 private:
  update::IFileOperations& files_;
  const fs::path& path_;
  int fd_ = -1;
};

}  // namespace

void WriteVerifiedBuild(update::ReadStream& stream, const update::LauncherInfo& info,
                        const BuildPaths& paths, update::IFileOperations& files,
                        async::IProgress<DownloadProgress>* progress, std::stop_token token) {
  PartFile part(files, paths.part, PermissionsOf(paths.exe));
  update::Sha256 hash;
  std::vector<char> buffer(SelfUpdater::kChunkBytes);
  std::int64_t total = 0;
  for (;;) {
    update::ThrowIfStopRequested(token);
    const std::size_t n = stream.Read(buffer, token);
    if (n == 0) break;
    total += static_cast<std::int64_t>(n);
    if (total > info.size) {
      throw update::InvalidDataException("launcher download is larger than announced");
    }
    const std::span<const char> bytes(buffer.data(), n);
    hash.Update(std::string_view(bytes.data(), bytes.size()));
    part.Write(bytes);
    if (progress) progress->Report({total, info.size});
  }
  if (total != info.size) {
    throw update::InvalidDataException("launcher download size " + std::to_string(total) +
                                       " != " + std::to_string(info.size));
  }
  if (!update::EqualsIgnoreCaseOrdinal(hash.FinishHex(), info.sha256)) {
    throw update::InvalidDataException("launcher download sha256 mismatch");
  }
  part.FlushAndClose();

  DeleteFile(files, paths.verified);
  MoveWithoutReplacing(files, paths.part, paths.verified);
  update::FlushFolder(paths.verified.parent_path(), files);
}

}  // namespace wn6::launcher::selfupdate
