#pragma once

#include <cstddef>
#include <stop_token>
#include <string>

#include "update/base/stream.h"

namespace wn6::testing {

// Reads a stream to its end in reads of at most `chunk` bytes.
std::string ReadAll(update::ReadStream& stream, std::stop_token token = {},
                    std::size_t chunk = 64 * 1024);

}  // namespace wn6::testing
