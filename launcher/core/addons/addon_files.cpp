/*
 * Looks into a folder through a descriptor: which spellings of a name it holds, whether an entry
 * exists, its hash and machine type, and whether it is open elsewhere. Callers get the descriptor
 * from OpenFolder and pass it with a bare name. Failed system calls turn into empty, zero or
 * boolean answers. The content readers use positional reads, so ReadEntry can run both on one
 * descriptor.
 */
#include "launcher/core/addons/addon_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "update/base/ascii.h"
#include "update/crypto/sha256.h"

namespace wn6::launcher::addons {
namespace {

// O_NONBLOCK keeps the open from hanging on a FIFO, or on a file another process holds a lease on.
constexpr int kReadFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

// Reads at `offset` until `size` bytes or the end; the count read, -1 on an error.
ssize_t ReadAt(int fd, char* buffer, std::size_t size, off_t offset) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, buffer + done, size - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

// The regular file `name` of `folder`, opened for reading; invalid for anything else.
update::UniqueFd OpenRegular(int folder, const std::string& name) {
  update::UniqueFd fd(::openat(folder, name.c_str(), kReadFlags));
  struct stat st {};
  if (!fd || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  return fd;
}

}  // namespace

update::UniqueFd OpenFolder(const std::string& path) {
  return update::UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

std::vector<std::string> SpellingsOf(int folder, std::string_view name) {
  std::vector<std::string> found;
  if (folder < 0) return found;
  // Opening "." gives the stream its own read position; a dup would share the caller's, and a
  // second listing could start at the end.
  const int copy = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (copy < 0) return found;
  DIR* dir = ::fdopendir(copy);
  if (!dir) {
    ::close(copy);
    // Once fdopendir succeeds the stream owns the descriptor, so only this path closes it
    // directly.
    return found;
  }
  while (const dirent* entry = ::readdir(dir)) {
    if (update::EqualsIgnoreCaseAscii(entry->d_name, name)) found.emplace_back(entry->d_name);
  }
  ::closedir(dir);
  // The exact spelling comes first, the rest in byte order: for "Foo", the result is "Foo", "FOO",
  // "foo".
  std::sort(found.begin(), found.end(), [&](const std::string& a, const std::string& b) {
    if ((a == name) != (b == name)) return a == name;
    return a < b;
  });
  return found;
}

// A symbolic link counts as an entry even when its target is gone.
bool EntryExists(int folder, const std::string& name) {
  struct stat st {};
  return folder >= 0 && ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

std::uint16_t PeMachineOf(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return 0;
  unsigned char dos[64];
  if (ReadAt(fd, reinterpret_cast<char*>(dos), sizeof dos, 0) != sizeof dos) return 0;
  if (dos[0] != 'M' || dos[1] != 'Z') return 0;
  // Little-endian header position: bytes 80 00 00 00 give 128, so the file needs at least 134
  // bytes, and the machine is read from bytes 132 and 133.
  const std::int32_t offset = static_cast<std::int32_t>(
      static_cast<std::uint32_t>(dos[60]) | static_cast<std::uint32_t>(dos[61]) << 8 |
      static_cast<std::uint32_t>(dos[62]) << 16 | static_cast<std::uint32_t>(dos[63]) << 24);
  if (offset <= 0 || offset > st.st_size - 6) return 0;
  unsigned char pe[6];
  if (ReadAt(fd, reinterpret_cast<char*>(pe), sizeof pe, offset) != sizeof pe) return 0;
  if (pe[0] != 'P' || pe[1] != 'E' || pe[2] != 0 || pe[3] != 0) return 0;
  return static_cast<std::uint16_t>(pe[4] | pe[5] << 8);
}

std::optional<std::string> Sha256Of(int fd) {
  update::Sha256 hash;
  char buffer[64 * 1024];
  for (off_t offset = 0;;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    hash.Update(std::string_view(buffer, static_cast<std::size_t>(n)));
    offset += n;
  }
  return hash.FinishHex();
}

EntryFacts ReadEntry(int folder, const std::string& name) {
  const update::UniqueFd fd = OpenRegular(folder, name);
  if (!fd) return {};
  return EntryFacts{Sha256Of(fd.Get()), PeMachineOf(fd.Get())};
}

bool InUse(int folder, const std::string& name) {
  update::UniqueFd fd(::openat(folder, name.c_str(), kReadFlags));
  if (!fd) return errno != ENOENT && errno != ELOOP;
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) return true;
  if (!S_ISREG(st.st_mode)) return false;
  // The kernel grants a write lease only while nobody else has the file open, and otherwise fails
  // with EAGAIN.
  if (::fcntl(fd.Get(), F_SETLEASE, F_WRLCK) != 0) return errno == EAGAIN;
  ::fcntl(fd.Get(), F_SETLEASE, F_UNLCK);
  return false;
}

}  // namespace wn6::launcher::addons
