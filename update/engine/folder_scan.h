#pragma once

// The folder half of a release check: which of the manifest's files the folder lacks or
// holds damaged. One cheap look at every file and its record first; only what the record
// cannot vouch for is hashed, and every file hashed gets a fresh record.

#include <cstddef>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "update/base/parallel_for.h"
#include "update/base/stream.h"
#include "update/engine/progress_tracker.h"
#include "update/folder/install_folder.h"
#include "update/format/release_documents.h"

namespace wn6::update {

// Game files are hashed through reads of this size.
inline constexpr std::size_t kHashBuffer = 1 << 20;

// What a scan borrows from the check that runs it. All must outlive the scan.
struct ScanEnvironment {
  InstallFolder& folder;
  ProgressTracker& tracker;
  FanOutPool& workers;
  // Examining and hashing run on at most max(1, parallelism) of the workers.
  int parallelism;
  // Guards the install state's file records.
  std::mutex& state_lock;
};

struct ScanResult {
  std::vector<std::size_t> to_download;  // places in the manifest's files, in manifest order
  bool records_changed = false;          // a record of the state was added, changed or dropped
};

// Compares the folder with the manifest and returns the entries to fetch (by their places). A file
// that is missing, of another size, below a link or not a regular file is fetched without being
// read; an empty file of the right size is right. Every other file is hashed unless `force`
// is off, the entry is not critical and its record (same size and last-write time) vouches
// for it. Every file hashed gets a record of what was read, and an unreadable one loses its
// record (under the state lock, held only around the map).
ScanResult ScanFolder(const ScanEnvironment& environment, const ReleaseManifest& manifest,
                      InstallState& state, bool force, std::stop_token token);

// The SHA-256 of the stream's remaining bytes as 64 lower-case hex characters, read in
// kHashBuffer pieces, each credited to the tracker's BytesDone when there is one.
std::string HashStream(ReadStream& stream, ProgressTracker* tracker, std::stop_token token);

}  // namespace wn6::update
