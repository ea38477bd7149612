#pragma once

#include <cstdint>
#include <stop_token>
#include <string>

#include "update/base/uri.h"
#include "update/net/http_source.h"

namespace wn6::update::net {

// Reads a whole small document into memory, refusing it as soon as more than `cap` bytes
// have arrived (HttpSourceException "<uri> is larger than <cap> bytes", no status), so a
// hostile mirror cannot make the launcher buffer an endless body. Exactly `cap` is fine.
std::string ReadSmall(IHttpSource& source, const Uri& uri, std::int64_t cap, std::stop_token token);

}  // namespace wn6::update::net
