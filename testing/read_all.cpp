/*
 * Gathers a stream into one string until a read returns 0; if a read throws, the bytes gathered so
 * far are lost.
 */
#include "testing/read_all.h"

namespace wn6::testing {

std::string ReadAll(update::ReadStream& stream, std::stop_token token, std::size_t chunk) {
  std::string bytes;
  std::string buffer(chunk, '\0');
  while (const std::size_t got = stream.Read(buffer, token)) bytes.append(buffer, 0, got);
  return bytes;
}

}  // namespace wn6::testing
