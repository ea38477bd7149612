#pragma once

// The reason OpenSSL gives for the last failure of the calling thread.

#include <string>

namespace wn6::update {

// The text of the oldest error queued for this thread ("error:1E08010C:DECODER
// routines::unsupported"), or `if_none` when nothing is queued. Clears the queue, so no
// reason lingers to be blamed on a later, unrelated failure.
std::string TakeOpenSslError(const char* if_none);

}  // namespace wn6::update
