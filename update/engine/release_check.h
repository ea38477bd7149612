#pragma once

// The release check: which release the channel offers, whether the offer is genuine and not
// older than what the folder already accepted, and what must be fetched or deleted to make
// the folder identical to it. The signed documents come from release_fetch.h, the folder's
// verdicts from folder_scan.h; this puts them together, saves what the scan learnt and
// decides the status.

#include <mutex>
#include <stop_token>

#include "update/engine/progress_tracker.h"
#include "update/engine/update_check.h"
#include "update/engine/update_client_options.h"
#include "update/folder/install_folder.h"
#include "update/net/http_source.h"

namespace wn6::update {

// Everything a check borrows from the client that runs it. All must outlive the check.
struct CheckEnvironment {
  const UpdateClientSettings& settings;
  net::IHttpSource& source;
  InstallFolder& folder;
  ProgressTracker& tracker;
  // Guards the install state's file records and every save of the state file.
  std::mutex& client_lock;
};

// Checks the environment's folder against the channel's current release. `force` hashes
// every file that is not obviously wrong, whatever the install state vouches for. Runs while
// the caller holds the folder's lock; the state file is saved when the scan changed a
// record (a first check of a folder with nothing to record writes none).
UpdateCheck CheckRelease(const CheckEnvironment& environment, bool force, std::stop_token token);

}  // namespace wn6::update
