#pragma once

#include <chrono>
#include <cstdint>
#include <stop_token>
#include <string>

#include "update/base/uri.h"
#include "update/net/http_source.h"

namespace wn6::update::net {

// How long fetching one small document may take as a whole.
inline constexpr std::chrono::milliseconds kSmallDocumentTimeLimit = std::chrono::seconds(60);

// Reads a whole small document into memory, refusing it as soon as more than `cap` bytes
// have arrived (HttpSourceException "<uri> is larger than <cap> bytes", no status), so a
// hostile mirror cannot make the launcher buffer an endless body. Exactly `cap` is fine.
// A document that is not all in within `time_limit` (asking included) fails like a stalled
// download, with HttpSourceException "download stalled": a few kilobytes take a real link
// well under a second, and a mirror that drips them must not hold up the mirrors after it.
std::string ReadSmall(IHttpSource& source, const Uri& uri, std::int64_t cap, std::stop_token token,
                      std::chrono::milliseconds time_limit = kSmallDocumentTimeLimit);

}  // namespace wn6::update::net
