/*
 * Puts proofs into a pipe through one descriptor and counts or removes unread bytes through a
 * second, separately opened one. What Write adds stays visible to Available until the game or
 * Drain takes it. A call interrupted by a signal is repeated in both transfer loops.
 */
#include "app/os/posix/pipe_proof_channel.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "update/base/errno_text.h"
#include "update/base/errors.h"

namespace wn6::app {

PipeProofChannel::PipeProofChannel(update::UniqueFd write_end, update::UniqueFd reader)
    : write_end_(std::move(write_end)), reader_(std::move(reader)) {}

void PipeProofChannel::Write(QByteArrayView bytes) {
  qsizetype done = 0;
  while (done < bytes.size()) {
    const ssize_t wrote = ::write(write_end_.Get(), bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      // A write that returns zero sets no errno, so it is reported as EAGAIN instead of some stale
      // error.
      const int error = wrote < 0 ? errno : EAGAIN;
      throw update::IOException("proof pipe write failed: " + update::ErrnoText(error));
    }
    done += wrote;
  }
}

std::int32_t PipeProofChannel::Available() {
  int unread = 0;
  if (::ioctl(reader_.Get(), FIONREAD, &unread) != 0) {
    throw update::IOException("proof pipe peek failed (error " + std::to_string(errno) + ")");
  }
  return unread;
}

QByteArray PipeProofChannel::Drain(std::int32_t count) {
  if (count <= 0) return {};
  QByteArray taken(count, Qt::Uninitialized);
  for (;;) {
    const ssize_t got = ::read(reader_.Get(), taken.data(), taken.size());
    if (got >= 0) {
      taken.truncate(got);
      return taken;
    }
    // The pipe is empty but still has a writer: the game was quicker, which is no failure.
    if (errno == EAGAIN) return {};
    if (errno != EINTR) throw update::IOException("proof pipe drain failed");
  }
}

update::UniqueFd PipeProofChannel::OpenReader(int read_end) {
  // Opening through /proc creates a new open file description with flags of its own; a dup of
  // read_end would share them with the game.
  const std::string path = "/proc/self/fd/" + std::to_string(read_end);
  update::UniqueFd reader(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!reader) {
    throw update::IOException("could not prepare the launch pipe (error " + std::to_string(errno) +
                              ")");
  }
  return reader;
}

}  // namespace wn6::app
