#pragma once

// The system's text for an errno value, the one way every layer turns errno into words.
// strerror may hand back a buffer that another thread overwrites, and the standard library's
// error categories call it (GCC 12), so neither is used: the library's worker threads fail
// files in parallel.

#include <string>
#include <system_error>

namespace wn6::update {

// "No such file or directory" for ENOENT; "Unknown error <n>" for a number the system does
// not know, as the C library writes it.
std::string ErrnoText(int error);

// A std::system_error for `error` whose what() is "<what>: <ErrnoText(error)>" and whose code
// compares equal to the matching std::errc.
std::system_error ErrnoError(int error, const std::string& what);

}  // namespace wn6::update
