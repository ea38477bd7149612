#pragma once

// The byte-stream seams every download and decode reads and writes through. Decorators wrap
// a ReadStream (a bounded view of a range, the launcher's throttle), so the interface is the
// one blocking call plus cancellation.

#include <cstddef>
#include <functional>
#include <span>
#include <stop_token>

namespace wn6::update {

class ReadStream {
 public:
  virtual ~ReadStream() = default;

  // Reads at most buffer.size() bytes; returns how many arrived, 0 only at the end of the
  // stream. Blocks until at least one byte or the end is there. Throws OperationCanceled
  // when the token is stopped, an IOException family error on transport or file failures.
  virtual std::size_t Read(std::span<char> buffer, std::stop_token token) = 0;
};

// A stream whose bytes already lie in memory of its own, which it can lend instead of copying
// them into a reader's buffer. A view over another stream lends only when that one does.
class LendingStream {
 public:
  virtual ~LendingStream() = default;

  // Whether Lend may be called.
  virtual bool Lends() const = 0;
  // Up to `max` (at least 1) bytes of the stream in its own memory, valid until the next call
  // on the stream; empty only at the end. Blocks and throws as ReadStream::Read does.
  virtual std::span<const char> Lend(std::size_t max, std::stop_token token) = 0;
};

// `stream` as a lender when it lends now, else null.
inline LendingStream* LenderOf(ReadStream& stream) {
  auto* lending = dynamic_cast<LendingStream*>(&stream);
  return lending != nullptr && lending->Lends() ? lending : nullptr;
}

// Takes a stream's bytes on the thread that brings them in (a PushingStream's), so they reach
// their reader without a thread of the reader's in between.
class ByteSink {
 public:
  virtual ~ByteSink() = default;

  // Takes the front of `bytes` (never empty) and returns how many bytes it took; must not
  // block. Fewer than all: it has no room now, and calls `room` once it has (from any
  // thread, at most once for each time it refused); the rest is offered again after that.
  virtual std::size_t Take(std::span<const char> bytes, const std::function<void()>& room) = 0;
};

// A stream that can hand its bytes to a sink instead of being read.
class PushingStream {
 public:
  virtual ~PushingStream() = default;

  // Whether PushTo may be called.
  virtual bool Pushes() const = 0;
  // Hands the rest of the stream to `sink` and returns at its end, once the sink has taken
  // every byte. Fails as ReadStream::Read does (OperationCanceled when the token stops); the
  // sink is not called any more once this returns or throws.
  virtual void PushTo(ByteSink& sink, std::stop_token token) = 0;
};

// `stream` as a pusher when it pushes now, else null.
inline PushingStream* PusherOf(ReadStream& stream) {
  auto* pushing = dynamic_cast<PushingStream*>(&stream);
  return pushing != nullptr && pushing->Pushes() ? pushing : nullptr;
}

class WriteStream {
 public:
  virtual ~WriteStream() = default;

  // Writes all of data or throws.
  virtual void Write(std::span<const char> data, std::stop_token token) = 0;
};

}  // namespace wn6::update
