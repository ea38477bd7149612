#include "update/folder/local_write_stream.h"

#include <system_error>

#include "update/base/errors.h"

namespace wn6::update {

void LocalWriteStream::Write(std::span<const char> data, std::stop_token token) {
  try {
    inner_.Write(data, std::move(token));
  } catch (const IOException& e) {
    throw LocalFileException("cannot write '" + path_ + "': " + e.Message(),
                             std::current_exception());
  } catch (const std::system_error& e) {
    throw LocalFileException("cannot write '" + path_ + "': " + e.what(), std::current_exception());
  }
}

}  // namespace wn6::update
