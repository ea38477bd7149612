/*
 * Opens first and checks afterwards: type and size come from the open descriptor, so the file
 * checked is the file read even if the name is pointed elsewhere meanwhile. A refusal carries no
 * bytes, even when part of the file was already read.
 */
#include "app/os/posix/bounded_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "update/base/errno_text.h"
#include "update/base/unique_fd.h"

namespace wn6::app {

namespace {

BoundedRead Refused(std::string reason) {
  return BoundedRead{.outcome = BoundedRead::Outcome::Refused, .bytes = {}, .reason = reason};
}

}  // namespace

BoundedRead ReadBoundedFile(const std::filesystem::path& path, std::size_t limit,
                            FollowLinks follow) {
  // O_NONBLOCK lets the open of a FIFO with no writer return at once, so that the type check below
  // can refuse it.
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
  // O_NOFOLLOW concerns the last component only; links among the folders above it are still
  // followed.
  if (follow == FollowLinks::No) flags |= O_NOFOLLOW;
  const update::UniqueFd fd(::open(path.c_str(), flags));
  if (!fd) {
    if (errno == ENOENT || errno == ENOTDIR) return BoundedRead{};
    if (errno == ELOOP) return Refused("'" + path.string() + "' is a link");
    return Refused("cannot open '" + path.string() + "': " + update::ErrnoText(errno));
  }
  struct stat info {};
  if (::fstat(fd.Get(), &info) != 0) {
    return Refused("cannot read '" + path.string() + "': " + update::ErrnoText(errno));
  }
  if (!S_ISREG(info.st_mode)) return Refused("'" + path.string() + "' is not a regular file");
  // The limit is inclusive: with 100, a file of 100 bytes is read and one of 101 is refused.
  if (static_cast<std::size_t>(info.st_size) > limit) {
    return Refused("'" + path.string() + "' is larger than " + std::to_string(limit) + " bytes");
  }
  BoundedRead read{.outcome = BoundedRead::Outcome::Read, .bytes = {}, .reason = {}};
  char buffer[16'384];
  for (;;) {
    const ssize_t got = ::read(fd.Get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Refused("cannot read '" + path.string() + "': " + update::ErrnoText(errno));
    if (got == 0) return read;
    read.bytes.append(buffer, static_cast<std::size_t>(got));
    // A file that grows while it is read is cut at the limit, never read on without end.
    if (read.bytes.size() > limit) {
      return Refused("'" + path.string() + "' is larger than " + std::to_string(limit) + " bytes");
    }
  }
}

}  // namespace wn6::app
