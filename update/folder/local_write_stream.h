#pragma once

// Marks write failures of a game file as the local disk's: the apply road retries a job
// that met a LocalFileException and never blames the mirror for it.

#include <span>
#include <stop_token>
#include <string>

#include "update/base/stream.h"

namespace wn6::update {

class LocalWriteStream final : public WriteStream {
 public:
  // `inner` is not owned: the caller opens and closes it, and it must outlive the wrapper.
  // `path` names the file in messages.
  LocalWriteStream(WriteStream& inner, std::string path) : inner_(inner), path_(std::move(path)) {}

  // Forwards to the inner stream. An I/O or system error there becomes LocalFileException
  // "cannot write '<path>': <message>" with the error as inner exception; anything else
  // (cancellation included) passes unchanged.
  void Write(std::span<const char> data, std::stop_token token) override;

  const std::string& Path() const { return path_; }

 private:
  WriteStream& inner_;
  std::string path_;
};

}  // namespace wn6::update
