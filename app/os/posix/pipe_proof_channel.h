#pragma once

// The launcher's side of the game's proof pipe. It writes through the write end, which only
// the launcher holds, and looks at the pipe through a reading end of its own: a second open
// of the read end, so bytes the game has not taken stay visible here. Both ends are
// non-blocking in this process alone: the game's read end keeps its own (blocking) flags.

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>

#include "launcher/core/launch/proof_channel.h"
#include "update/base/unique_fd.h"

namespace wn6::app {

class PipeProofChannel final : public launcher::launch::IProofChannel {
 public:
  // `write_end` must be non-blocking; `reader` comes from OpenReader.
  PipeProofChannel(update::UniqueFd write_end, update::UniqueFd reader);
  // Closes the reader first, then the write end.
  ~PipeProofChannel() override = default;
  PipeProofChannel(const PipeProofChannel&) = delete;
  PipeProofChannel& operator=(const PipeProofChannel&) = delete;

  // All of `bytes` or an IOException: the proof is far below the pipe's buffer, so a pipe
  // too full to take it at once is a fault, not a reason to wait.
  void Write(QByteArrayView bytes) override;
  // FIONREAD. IOException "proof pipe peek failed (error <errno>)".
  std::int32_t Available() override;
  // One non-blocking read of up to `count` bytes: what it got, also nothing. A blocking read
  // here would hang for good if the game took the bytes between the count and the read.
  // IOException "proof pipe drain failed".
  QByteArray Drain(std::int32_t count) override;

  // A second, non-blocking open of the pipe read end `read_end` (close-on-exec). Setting
  // O_NONBLOCK on the shared end instead would make the game's own reads fail.
  static update::UniqueFd OpenReader(int read_end);

 private:
  update::UniqueFd write_end_;
  update::UniqueFd reader_;
};

}  // namespace wn6::app
