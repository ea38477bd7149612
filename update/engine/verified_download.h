#pragma once

// One file named by a signed document with its size and SHA-256 (a launcher build, an
// add-on file), fetched from the mirrors in turn, checked while it streams into a
// temporary twin, and moved over its destination only when it matches. A failed or
// cancelled download leaves an existing destination as it was.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <string>
#include <vector>

#include "update/base/uri.h"
#include "update/folder/file_operations.h"
#include "update/folder/install_folder.h"
#include "update/net/http_source.h"

namespace wn6::update {

struct VerifiedDownloadRequest {
  std::string relative_path;  // release path below each base URL
  std::int64_t size = 0;
  std::string sha256;                 // 64 lower-case hexadecimal characters
  std::filesystem::path destination;  // its folder must exist
  std::string label;                  // starts every message
  bool executable = false;            // the file is a program the launcher will run
};

// The temporary twin of a destination.
std::filesystem::path VerifiedDownloadTemporary(const std::filesystem::path& destination);

// Throws UpdateException kind 2 for a bad relative path (before any request), kind 0
// "<label> download failed: <last failure>" when every mirror failed, OperationCanceled at
// once when `token` stops. Two downloads to one destination, in this process or another,
// take turns on the temporary twin instead of writing into the same file. A link or an
// empty folder left at the twin's name is removed (the link itself, never what it points
// to); anything else there fails each mirror with a local error that names it.
void DownloadVerified(
    net::IHttpSource& source, const std::vector<Uri>& base_urls,
    const VerifiedDownloadRequest& request, std::stop_token token,
    IFileOperations& operations = SystemFileOperations(),
    std::chrono::milliseconds replace_retry_step = InstallFolder::kReplaceRetryStep);

}  // namespace wn6::update
