#pragma once

// The carrier of the launch proof: the pipe whose read end the game inherits. The launcher
// keeps a reading end of its own so it can see whether the game took the proof and take back
// a stale one. Every call returns at once: the proof pump polls from its owner's event loop
// and must never hang on a pipe the game holds.

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>

namespace wn6::launcher::launch {

class IProofChannel {
 public:
  virtual ~IProofChannel() = default;

  // Writes the whole proof into the channel. Failure: an IOException.
  virtual void Write(QByteArrayView bytes) = 0;

  // Bytes written that the game has not read yet. Failure: an IOException.
  virtual std::int32_t Available() = 0;

  // Takes back up to `count` unread bytes without waiting and returns them: fewer when the
  // game read some in the meantime, none when it read everything. The caller decides whether
  // the bytes have to go back. Failure: an IOException.
  virtual QByteArray Drain(std::int32_t count) = 0;
};

}  // namespace wn6::launcher::launch
