#pragma once

// The blocking half of a launcher download: the stream copied into the part file while it
// is hashed, checked against the signed size and digest, and only then moved to the name
// the hand-over installs from. Runs on a worker thread.

#include <filesystem>
#include <stop_token>

#include "launcher/core/async/progress.h"
#include "launcher/core/selfupdate/self_updater.h"
#include "update/base/stream.h"
#include "update/folder/file_operations.h"
#include "update/format/release_documents.h"

namespace wn6::launcher::selfupdate {

struct BuildPaths {
  std::filesystem::path exe;   // whose permission bits the build gets
  std::filesystem::path part;  // written, flushed, then moved
  std::filesystem::path verified;
};

// Leaves `paths.verified` holding exactly the announced build, or throws leaving the part
// file for the caller to remove. `progress` may be null.
void WriteVerifiedBuild(update::ReadStream& stream, const update::LauncherInfo& info,
                        const BuildPaths& paths, update::IFileOperations& files,
                        async::IProgress<DownloadProgress>* progress, std::stop_token token);

}  // namespace wn6::launcher::selfupdate
