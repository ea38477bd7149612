#include "update/folder/install_folder.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>
#include <vector>

#include "update/base/errno_text.h"
#include "update/base/errors.h"
#include "update/base/unique_fd.h"
#include "update/base/wait_or_cancel.h"
#include "update/folder/atomic_file.h"
#include "update/folder/local_path.h"
#include "update/format/release_rules.h"
#include "update/format/update_json.h"

namespace wn6::update {

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr mode_t kFolderMode = 0755;
constexpr mode_t kFileMode = 0644;
// A lock file recreated by a releasing launcher between our open and our flock sends us
// round again; more than a few rounds in a row means something keeps replacing it.
constexpr int kLockRounds = 5;

// An I/O failure that still knows its errno, so callers can tell a permission refusal from
// other failures. Logs see it as an IOException.
class SystemIOException : public IOException {
 public:
  SystemIOException(int code, std::string message) : IOException(std::move(message), code) {}
  int Code() const { return SystemError(); }
};

[[noreturn]] void ThrowPathError(int code, const std::filesystem::path& path) {
  throw SystemIOException(code, ErrnoText(code) + ": '" + path.string() + "'");
}

LocalFileException LinkRefusal(const std::filesystem::path& folder) {
  return LocalFileException("'" + folder.string() +
                            "' is a link; the launcher does not write through links");
}

bool IsPermissionError(int code) { return code == EACCES || code == EPERM || code == EROFS; }

std::vector<std::string_view> Segments(std::string_view relative) {
  std::vector<std::string_view> segments;
  std::size_t start = 0;
  while (true) {
    std::size_t slash = relative.find('/', start);
    if (slash == std::string_view::npos) {
      segments.push_back(relative.substr(start));
      return segments;
    }
    segments.push_back(relative.substr(start, slash - start));
    start = slash + 1;
  }
}

// The root is the user's choice and may itself be reached through a link.
UniqueFd OpenRootFolder(const std::filesystem::path& root, int& error) {
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  error = fd < 0 ? errno : 0;
  return UniqueFd(fd);
}

UniqueFd OpenChildFolder(int parent, const std::string& name, int& error) {
  int fd = ::openat(parent, name.c_str(), kFolderFlags);
  error = fd < 0 ? errno : 0;
  return UniqueFd(fd);
}

// lstat of one entry; returns 0 or errno.
int StatEntry(int parent, const std::string& name, struct stat& st) {
  return ::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

// The whole content of the regular file `name` in `folder`; nothing when it is missing, not
// a regular file, larger than InstallFolder::kMaxStateBytes or cannot be read. Never
// follows a link; O_NONBLOCK keeps an entry that turned into a FIFO after the look from
// hanging the open. Memory grows with what is read, never with what the size claims.
std::optional<std::string> ReadPlainFile(int folder, const std::string& name) {
  constexpr std::int64_t kLimit = InstallFolder::kMaxStateBytes;
  struct stat st {};
  if (StatEntry(folder, name, st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kLimit) {
    return std::nullopt;
  }
  UniqueFd file(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file || ::fstat(file.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kLimit) {
    return std::nullopt;
  }

  std::string bytes;
  char buffer[65536];
  while (true) {
    const ssize_t got = ::read(file.Get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (got == 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(got));
    if (static_cast<std::int64_t>(bytes.size()) > kLimit) return std::nullopt;  // it grew
  }
}

// Whether the regular file `name` in `folder` holds exactly the bytes that `write` makes,
// compared piece by piece as they are made: neither text is ever held whole.
bool PlainFileHolds(int folder, const std::string& name, const PieceWriter& write) {
  struct stat st {};
  if (StatEntry(folder, name, st) != 0 || !S_ISREG(st.st_mode)) return false;
  UniqueFd file(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file || ::fstat(file.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // Fills `buffer` with up to its size in bytes of the file; false on a read error.
  auto read_into = [&](std::span<char> buffer, std::size_t& got) {
    got = 0;
    while (got < buffer.size()) {
      const ssize_t n = ::read(file.Get(), buffer.data() + got, buffer.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    return true;
  };
  // Thrown from the first piece that differs: the rest of a large state is not made twice.
  struct Differs {};
  std::vector<char> buffer;
  try {
    write([&](std::string_view piece) {
      buffer.resize(piece.size());
      std::size_t got = 0;
      if (!read_into(buffer, got) || got != piece.size() ||
          std::memcmp(buffer.data(), piece.data(), got) != 0) {
        throw Differs{};
      }
    });
  } catch (const Differs&) {
    return false;
  }
  char past_end = 0;
  std::size_t got = 0;
  return read_into(std::span<char>(&past_end, 1), got) && got == 0;
}

void CreateRoot(const std::filesystem::path& root) {
  std::error_code ec;
  std::filesystem::create_directories(root, ec);
  if (ec) ThrowPathError(ec.value(), root);
}

// Something of the launcher's own in the state folder that is not what it must be (a
// link, a FIFO or a folder where the lock file goes, a link or a file where the state
// folder goes). No other launcher holds anything then: the player has to clear it away.
class NotWhatItShouldBe : public SystemIOException {
 public:
  NotWhatItShouldBe(const std::filesystem::path& path, std::string_view what)
      : SystemIOException(EINVAL, "'" + path.string() + "' is not " + std::string(what)) {}
};

// Opens (and when asked creates) the state folder without following a link at its place,
// creating through the seam.
UniqueFd OpenStateFolder(const std::filesystem::path& root, bool create,
                         IFileOperations& operations) {
  if (create) CreateRoot(root);
  int error = 0;
  UniqueFd root_fd = OpenRootFolder(root, error);
  if (!root_fd) ThrowPathError(error, root);
  const std::string name(InstallFolder::kStateFolderName);
  const std::filesystem::path path = root / name;
  UniqueFd folder = OpenChildFolder(root_fd.Get(), name, error);
  if (!folder && error == ENOENT && create) {
    // Another launcher may create it at the same moment; that is no error.
    error = operations.MkdirAt(root_fd.Get(), name.c_str(), kFolderMode);
    if (error != 0 && error != EEXIST) ThrowPathError(error, path);
    folder = OpenChildFolder(root_fd.Get(), name, error);
  }
  if (folder) return folder;
  struct stat st {};
  if ((error == ELOOP || error == ENOTDIR) && StatEntry(root_fd.Get(), name, st) == 0) {
    throw NotWhatItShouldBe(path, "a folder");
  }
  ThrowPathError(error, path);
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

InstallFolder::InstallFolder(const std::filesystem::path& root, IFileOperations& operations,
                             std::chrono::milliseconds replace_retry_step)
    : root_(FullLocalPath(root)),
      operations_(operations),
      replace_retry_step_(replace_retry_step) {}

std::filesystem::path InstallFolder::StateFolder() const { return root_ / kStateFolderName; }

std::filesystem::path InstallFolder::StatePath() const { return StateFolder() / kStateFileName; }

std::filesystem::path InstallFolder::Resolve(std::string_view relative) const {
  ReleaseRules::CheckPath(relative);
  std::filesystem::path full = (root_ / relative).lexically_normal();
  if (!IsBelowLocalFolder(full, root_)) {
    throw UpdateException(UpdateErrorKind::InvalidData,
                          "path '" + std::string(relative) + "' leaves the install folder");
  }
  return full;
}

bool InstallFolder::NoLinkOnPath(std::string_view relative) const {
  ReleaseRules::CheckPath(relative);
  const std::vector<std::string_view> segments = Segments(relative);
  int error = 0;
  UniqueFd dir = OpenRootFolder(root_, error);
  if (!dir) {
    if (error == ENOENT) return true;
    ThrowPathError(error, root_);
  }
  std::filesystem::path running = root_;
  for (std::size_t i = 0; i + 1 < segments.size(); ++i) {
    const std::string name(segments[i]);
    running /= name;
    struct stat st {};
    error = StatEntry(dir.Get(), name, st);
    if (error == ENOENT) return true;
    if (error != 0) ThrowPathError(error, running);
    if (S_ISLNK(st.st_mode)) return false;
    if (!S_ISDIR(st.st_mode)) return true;  // nothing can exist below a file
    dir = OpenChildFolder(dir.Get(), name, error);
    if (!dir) {
      // Changed since it was looked at: a folder that became a link counts as a link.
      if (error == ELOOP) return false;
      if (error == ENOENT || error == ENOTDIR) return true;
      ThrowPathError(error, running);
    }
  }
  return true;
}

HeldFolder InstallFolder::OpenParentForWriting(std::string_view relative) {
  ReleaseRules::CheckPath(relative);
  auto cannot_create = [](const std::filesystem::path& folder, int error) {
    return LocalFileException("cannot create folder '" + folder.string() + "': " + ErrnoText(error),
                              std::make_exception_ptr(SystemIOException(error, ErrnoText(error))));
  };

  // The root is created only when it is missing: every file of a release passes here.
  int fd = -1;
  int error = operations_.OpenAt(AT_FDCWD, root_.c_str(), O_RDONLY | O_DIRECTORY, 0, fd);
  if (error == ENOENT) {
    try {
      CreateRoot(root_);
    } catch (const SystemIOException& e) {
      throw cannot_create(root_, e.Code());
    }
    error = operations_.OpenAt(AT_FDCWD, root_.c_str(), O_RDONLY | O_DIRECTORY, 0, fd);
  }
  if (error != 0) throw cannot_create(root_, error);
  UniqueFd dir(fd);
  const std::string_view folder = FolderOf(relative);
  std::filesystem::path running = root_;
  if (folder.empty()) return HeldFolder(std::move(dir), std::move(running), std::string());

  for (const std::string_view piece : Segments(folder)) {
    const std::string name(piece);
    running /= name;
    int error = operations_.OpenAt(dir.Get(), name.c_str(), kFolderFlags, 0, fd);
    if (error == ENOENT) {
      // Another job may create the same folder at the same moment; that is no error.
      error = operations_.MkdirAt(dir.Get(), name.c_str(), kFolderMode);
      if (error != 0 && error != EEXIST) throw cannot_create(running, error);
      error = operations_.OpenAt(dir.Get(), name.c_str(), kFolderFlags, 0, fd);
    }
    if (error != 0) {
      struct stat st {};
      if (StatEntry(dir.Get(), name, st) == 0) {
        if (S_ISLNK(st.st_mode)) throw LinkRefusal(running);
        if (!S_ISDIR(st.st_mode)) {
          throw LocalFileException("a file is in the way of folder '" + running.string() + "'");
        }
      }
      throw cannot_create(running, error);
    }
    dir = UniqueFd(fd);
  }
  return HeldFolder(std::move(dir), std::move(running), std::string(folder));
}

void InstallFolder::EnsureParentFolders(std::string_view relative) {
  OpenParentForWriting(relative);
}

std::optional<HeldFolder> InstallFolder::FindParent(std::string_view relative) const {
  ReleaseRules::CheckPath(relative);
  int fd = -1;
  if (int error = operations_.OpenAt(AT_FDCWD, root_.c_str(), O_RDONLY | O_DIRECTORY, 0, fd)) {
    if (error == ENOENT) return std::nullopt;
    ThrowPathError(error, root_);
  }
  UniqueFd dir(fd);
  const std::string_view folder = FolderOf(relative);
  std::filesystem::path running = root_;
  if (folder.empty()) return HeldFolder(std::move(dir), std::move(running), std::string());
  for (const std::string_view piece : Segments(folder)) {
    const std::string name(piece);
    running /= name;
    if (int error = operations_.OpenAt(dir.Get(), name.c_str(), kFolderFlags, 0, fd)) {
      if (error == ENOENT || error == ELOOP || error == ENOTDIR) return std::nullopt;
      ThrowPathError(error, running);
    }
    dir = UniqueFd(fd);
  }
  return HeldFolder(std::move(dir), std::move(running), std::string(folder));
}

void InstallFolder::ConfirmInPlace(const HeldFolder& folder) const {
  auto moved = [&] {
    return LocalFileException("'" + folder.Path().string() +
                              "' was moved while the launcher worked in it");
  };
  int error = 0;
  UniqueFd dir = OpenRootFolder(root_, error);
  if (!dir) throw moved();
  // Every file of a release is confirmed: the common case, every folder on the way a real
  // one, takes one call instead of one per folder. Any doubt goes the long way, which also
  // says what is wrong.
  struct stat now {};
  struct stat held {};
  if (!folder.Relative().empty()) {
    const UniqueFd direct = OpenFolderWithoutLinks(dir.Get(), folder.Relative());
    if (direct && ::fstat(direct.Get(), &now) == 0 && ::fstat(folder.Fd(), &held) == 0 &&
        SameFile(now, held)) {
      return;
    }
  }
  std::filesystem::path running = root_;
  if (!folder.Relative().empty()) {
    for (const std::string_view piece : Segments(folder.Relative())) {
      const std::string name(piece);
      running /= name;
      UniqueFd child = OpenChildFolder(dir.Get(), name, error);
      if (!child) {
        struct stat st {};
        if (StatEntry(dir.Get(), name, st) == 0 && S_ISLNK(st.st_mode)) throw LinkRefusal(running);
        throw moved();
      }
      dir = std::move(child);
    }
  }
  if (::fstat(dir.Get(), &now) != 0 || ::fstat(folder.Fd(), &held) != 0 || !SameFile(now, held)) {
    throw moved();
  }
}

std::optional<InstallState> InstallFolder::LoadState() const {
  try {
    int error = 0;
    UniqueFd root_fd = OpenRootFolder(root_, error);
    if (!root_fd) return std::nullopt;
    UniqueFd folder = OpenChildFolder(root_fd.Get(), std::string(kStateFolderName), error);
    if (!folder) return std::nullopt;  // missing, a link or not a folder: no trusted state

    const std::optional<std::string> bytes =
        ReadPlainFile(folder.Get(), std::string(kStateFileName));
    if (!bytes) return std::nullopt;
    return UpdateJson::ParseState(*bytes);
  } catch (const UpdateException&) {
    return std::nullopt;  // an invalid state counts as none
  }
}

void InstallFolder::SaveState(const InstallState& state) {
  auto fail = [](const std::string& message, std::exception_ptr inner = std::current_exception()) {
    return UpdateException(UpdateErrorKind::LocalWrite, "cannot save launcher state: " + message,
                           std::move(inner));
  };

  UniqueFd folder;
  try {
    folder = OpenStateFolder(root_, /*create=*/true, operations_);
  } catch (const SystemIOException& e) {
    throw fail(e.Message());
  }
  // A rename can replace anything at the name but a folder; say so rather than blame the
  // twin that could not be moved there.
  struct stat named {};
  if (StatEntry(folder.Get(), std::string(kStateFileName), named) == 0 && S_ISDIR(named.st_mode)) {
    const NotWhatItShouldBe misplaced(StatePath(), "a regular file");
    throw fail(misplaced.Message(), std::make_exception_ptr(misplaced));
  }
  // Opened by the first save, even one that writes nothing: the kernel tells a failed
  // write-back only to descriptors open when it happened, and once the background flusher's
  // flush has seen it, one opened later would never learn of it.
  if (!volume_) {
    int error = 0;
    volume_ = OpenRootFolder(root_, error);
    if (!volume_) throw fail(ErrnoText(error) + ": '" + root_.string() + "'");
  }
  // Made in pieces, twice at most (to compare, then to write): never whole in memory.
  const PieceWriter bytes = [&state](const auto& piece) { UpdateJson::WriteState(state, piece); };

  // A check of an unchanged folder ends with the very state it loaded: writing it again
  // would only cost two flushes to the disk (each a journal commit, as taking the lock
  // changed the state folder). Nothing is flushed either: a save flushes the file before
  // it renames it, and should the rename itself not have reached the disk yet, a crash
  // brings back the previous state, as it could for any save.
  if (PlainFileHolds(folder.Get(), std::string(kStateFileName), bytes)) return;

  // A state that records no file vouches for no file's data, so it waits for no flush: a
  // fresh install's first save, before its downloads, would otherwise wait for whatever else
  // the volume holds unwritten. The volume is still opened, so that the next flush reports
  // a failed write-back of anything written from now on.
  if (volume_error_ == 0 && !state.files.empty()) {
    volume_error_ = operations_.SyncFileSystem(volume_.Get());
  }
  if (volume_error_ != 0) {
    throw fail("cannot flush the game files in '" + root_.string() +
               "' to the disk: " + ErrnoText(volume_error_));
  }
  try {
    WriteFileAtomic(folder.Get(), StateFolder(), kStateFileName, bytes, operations_);
  } catch (const LocalFileException& e) {
    throw fail(e.Message());
  }
}

int InstallFolder::FlushIfOnAnotherVolume(int fd) const {
  struct stat file {};
  struct stat root {};
  if (::fstat(fd, &file) != 0) return errno;
  // A root that cannot be looked at is no proof of the same volume.
  if (::stat(root_.c_str(), &root) == 0 && root.st_dev == file.st_dev) return 0;
  return operations_.SyncData(fd);
}

int InstallFolder::FlushIfOnAnotherVolume(int folder, std::string_view name,
                                          const struct stat& info) const {
  struct stat root {};
  if (::stat(root_.c_str(), &root) == 0 && root.st_dev == info.st_dev) return 0;
  const UniqueFd file(
      ::openat(folder, std::string(name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!file) return errno;
  return FlushIfOnAnotherVolume(file.Get());
}

FolderLock InstallFolder::AcquireLock() {
  auto busy = [](std::exception_ptr inner) {
    return UpdateException(UpdateErrorKind::Busy,
                           "another launcher is already working on this game folder",
                           std::move(inner));
  };
  auto refused = [&](int code, std::exception_ptr inner) {
    if (IsPermissionError(code)) {
      return UpdateException(UpdateErrorKind::LocalWrite,
                             "no permission to write in '" + root_.string() + "'",
                             std::move(inner));
    }
    return busy(std::move(inner));
  };
  auto refused_errno = [&](int code, const std::filesystem::path& path) {
    return refused(code, std::make_exception_ptr(SystemIOException(
                             code, ErrnoText(code) + ": '" + path.string() + "'")));
  };

  auto misplaced = [](const NotWhatItShouldBe& e) {
    return UpdateException(UpdateErrorKind::LocalWrite, e.Message(), std::make_exception_ptr(e));
  };

  UniqueFd folder;
  try {
    folder = OpenStateFolder(root_, /*create=*/true, operations_);
  } catch (const NotWhatItShouldBe& e) {
    throw misplaced(e);
  } catch (const SystemIOException& e) {
    throw refused(e.Code(), std::current_exception());
  }
  const std::string name(kLockFileName);
  const std::filesystem::path path = StateFolder() / name;
  for (int round = 0; round < kLockRounds; ++round) {
    // O_NONBLOCK keeps a FIFO planted at the name from blocking the open; it is refused
    // below without being read.
    int fd = -1;
    int error = operations_.OpenAt(folder.Get(), name.c_str(),
                                   O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK, kFileMode, fd);
    UniqueFd file(fd);
    struct stat held {};
    if (error == 0 && ::fstat(file.Get(), &held) != 0) error = errno;
    if (error != 0) {
      // A link or a folder at the name cannot be opened as the lock; only when nothing
      // else is wrong is the failure the lock's own.
      if (StatEntry(folder.Get(), name, held) == 0 && !S_ISREG(held.st_mode)) {
        throw misplaced(NotWhatItShouldBe(path, "a regular file"));
      }
      throw refused_errno(error, path);
    }
    if (!S_ISREG(held.st_mode)) throw misplaced(NotWhatItShouldBe(path, "a regular file"));
    // flock, not fcntl: fcntl locks belong to the process, so a second folder object of this
    // process would get the lock too. flock locks belong to the open file.
    error = operations_.Flock(file.Get(), LOCK_EX | LOCK_NB);
    if (error != 0) throw refused_errno(error, path);
    // The holder we waited for deletes the file as it lets go; if it did so after our open,
    // we now lock a file nobody else will ever open. Trust the lock only if the name still
    // leads to our file.
    struct stat named {};
    if (StatEntry(folder.Get(), name, named) == 0 && SameFile(held, named)) {
      return FolderLock(std::move(folder), std::move(file), path.string());
    }
  }
  throw busy(std::make_exception_ptr(
      SystemIOException(EAGAIN, "'" + path.string() + "' keeps being replaced")));
}

bool InstallFolder::DeleteReleaseFile(std::string_view relative) {
  ReleaseRules::CheckPath(relative);
  auto cannot_delete = [&](int error, const std::filesystem::path& path) {
    return UpdateException(
        UpdateErrorKind::LocalWrite,
        "cannot delete '" + std::string(relative) + "' (is the game running?): " + ErrnoText(error),
        std::make_exception_ptr(
            SystemIOException(error, ErrnoText(error) + ": '" + path.string() + "'")));
  };
  std::optional<HeldFolder> parent;
  try {
    parent = FindParent(relative);
  } catch (const SystemIOException& e) {
    // Opening the folders on the way is part of deleting.
    throw UpdateException(
        UpdateErrorKind::LocalWrite,
        "cannot delete '" + std::string(relative) + "' (is the game running?): " + e.Message(),
        std::current_exception());
  }
  if (!parent) return false;
  const std::string name(NameOf(relative));
  const std::filesystem::path path = parent->PathOf(name);
  struct stat st {};
  int error = StatEntry(parent->Fd(), name, st);
  if (error == ENOENT) return false;
  if (error != 0) ThrowPathError(error, path);
  if (S_ISLNK(st.st_mode) || S_ISDIR(st.st_mode)) return false;

  error = operations_.UnlinkAt(parent->Fd(), name.c_str());
  if (error != 0 && error != ENOENT) throw cannot_delete(error, path);
  // The folder was held, so what went was a file of the game; but if its path no longer
  // leads there, someone is swapping folders under the launcher, and the player must know.
  try {
    ConfirmInPlace(*parent);
  } catch (const LocalFileException& e) {
    throw UpdateException(UpdateErrorKind::LocalWrite, e.Message(), std::current_exception());
  }
  return error == 0;
}

void InstallFolder::Replace(const std::filesystem::path& temporary,
                            const std::filesystem::path& target, std::stop_token token,
                            IFileOperations& operations, std::chrono::milliseconds retry_step) {
  // rename does not need the target to be writable, so a read-only target needs no change
  // first (and a chmod there would follow a link).
  for (int attempt = 1;; ++attempt) {
    int error = operations.RenameAt(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str());
    if (error == 0) return;
    if (attempt == kReplaceAttempts) {
      throw LocalFileException(
          "cannot replace '" + target.string() + "' (is the game running?): " + ErrnoText(error),
          std::make_exception_ptr(SystemIOException(error, ErrnoText(error))));
    }
    WaitOrCancel(retry_step * attempt, token);
  }
}

void InstallFolder::Replace(const HeldFolder& folder, std::string_view temporary,
                            std::string_view target, std::stop_token token,
                            IFileOperations& operations, std::chrono::milliseconds retry_step) {
  const std::string from(temporary);
  const std::string to(target);
  for (int attempt = 1;; ++attempt) {
    int error = operations.RenameAt(folder.Fd(), from.c_str(), folder.Fd(), to.c_str());
    if (error == 0) return;
    if (attempt == kReplaceAttempts) {
      throw LocalFileException("cannot replace '" + folder.PathOf(to).string() +
                                   "' (is the game running?): " + ErrnoText(error),
                               std::make_exception_ptr(SystemIOException(error, ErrnoText(error))));
    }
    WaitOrCancel(retry_step * attempt, token);
  }
}

void InstallFolder::TryDelete(const std::filesystem::path& path, IFileOperations& operations) {
  operations.UnlinkAt(AT_FDCWD, path.c_str());
}

void InstallFolder::TryDelete(const HeldFolder& folder, std::string_view name,
                              IFileOperations& operations) {
  operations.UnlinkAt(folder.Fd(), std::string(name).c_str());
}

UniqueFd InstallFolder::OpenRoot() const {
  int error = 0;
  UniqueFd root = OpenRootFolder(root_, error);
  errno = error;
  return root;
}

UniqueFd InstallFolder::OpenFolderBelow(int root, std::string_view folder) {
  UniqueFd at(::openat(root, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (folder.empty()) return at;
  for (const std::string_view piece : Segments(folder)) {
    if (!at) return at;
    at = UniqueFd(::openat(at.Get(), std::string(piece).c_str(),
                           O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  return at;
}

UniqueFd InstallFolder::OpenFolderWithoutLinks(int root, std::string_view folder) {
  const std::string relative(folder);
  open_how how{};
  how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const long fd = ::syscall(SYS_openat2, root, relative.c_str(), &how, sizeof how);
  return UniqueFd(fd < 0 ? -1 : static_cast<int>(fd));
}

UniqueFd InstallFolder::OpenFileBelow(int root, std::string_view relative) {
  constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
  const std::string name(NameOf(relative));
  const std::string_view folder = FolderOf(relative);
  if (folder.empty()) return UniqueFd(::openat(root, name.c_str(), kFlags));
  const UniqueFd parent = OpenFolderBelow(root, folder);
  if (!parent) return UniqueFd();
  return UniqueFd(::openat(parent.Get(), name.c_str(), kFlags));
}

std::string_view InstallFolder::FolderOf(std::string_view relative) {
  const std::size_t slash = relative.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash);
}

std::string_view InstallFolder::NameOf(std::string_view relative) {
  const std::size_t slash = relative.rfind('/');
  return slash == std::string_view::npos ? relative : relative.substr(slash + 1);
}

}  // namespace wn6::update
