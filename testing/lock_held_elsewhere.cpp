#include "testing/lock_held_elsewhere.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>

#include "update/base/errno_text.h"

namespace wn6::testing {

namespace {

struct Pipe {
  update::UniqueFd read;
  update::UniqueFd write;
};

Pipe MakePipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw update::ErrnoError(errno, "pipe");
  return {update::UniqueFd(ends[0]), update::UniqueFd(ends[1])};
}

}  // namespace

LockHeldElsewhere::LockHeldElsewhere(const std::filesystem::path& file) {
  Pipe locked = MakePipe();
  Pipe release = MakePipe();
  const std::string path = file.string();  // the child of a threaded process must not allocate
  child_ = ::fork();
  if (child_ < 0) throw update::ErrnoError(errno, "fork");
  if (child_ == 0) {
    // Only async-signal-safe calls here, and no destructors: the parent may have threads.
    ::close(locked.read.Get());
    ::close(release.write.Get());
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    char byte = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 1 : 0;
    if (::write(locked.write.Get(), &byte, 1) != 1) ::_exit(2);
    (void)!::read(release.read.Get(), &byte, 1);  // until the parent closes its end
    ::_exit(0);
  }
  release_ = std::move(release.write);
  locked.write.Reset();
  char byte = 0;
  if (::read(locked.read.Get(), &byte, 1) != 1 || byte != 1) {
    Release();
    throw std::runtime_error("another process could not lock " + path);
  }
}

LockHeldElsewhere::~LockHeldElsewhere() {
  if (child_ > 0) Release();
}

bool LockHeldElsewhere::Release() {
  if (child_ <= 0) return false;  // released before: waitpid(-1) would reap any child
  release_.Reset();
  int status = 0;
  const bool reaped = ::waitpid(child_, &status, 0) == child_;
  child_ = -1;
  return reaped && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace wn6::testing
