#pragma once

// The byte-stream seams every download and decode reads and writes through. Decorators wrap
// a ReadStream (a bounded view of a range, the launcher's throttle), so the interface is the
// one blocking call plus cancellation.

#include <cstddef>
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

class WriteStream {
 public:
  virtual ~WriteStream() = default;

  // Writes all of data or throws.
  virtual void Write(std::span<const char> data, std::stop_token token) = 0;
};

}  // namespace wn6::update
