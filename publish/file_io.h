#pragma once

// Whole-file reads and writes of the publisher side: keys, documents and game files are
// small enough, or read by the caller in chunks, so these need no size limit.

#include <filesystem>
#include <string>
#include <string_view>

namespace wn6::publish {

// Writes bytes to a file, creating its folders. Throws std::runtime_error when it cannot.
void WriteFile(const std::filesystem::path& file, std::string_view bytes);

// Reads a whole file; throws std::runtime_error when it cannot.
std::string ReadFile(const std::filesystem::path& file);

}  // namespace wn6::publish
