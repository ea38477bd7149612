#pragma once

// What one apply shares between its parallel range jobs: the client's settings, byte source,
// install folder, tracker and lock (lent for the apply), the install state held in memory,
// the counters of what was written, the mirror new jobs start with, and the throttle of the
// state saves.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "update/engine/decode_pool.h"
#include "update/engine/progress_tracker.h"
#include "update/engine/update_client_options.h"
#include "update/folder/install_folder.h"
#include "update/folder/opened_folders.h"
#include "update/folder/volume_flusher.h"
#include "update/format/release_documents.h"
#include "update/net/http_source.h"

namespace wn6::update {

// Everything an apply borrows from the client that runs it. All must outlive the apply.
struct ApplyEnvironment {
  const UpdateClientSettings& settings;
  net::IHttpSource& source;
  InstallFolder& folder;
  ProgressTracker& tracker;
  // Guards the install state's file map and every save of the state file.
  std::mutex& client_lock;
};

class ApplyContext {
 public:
  // At most one throttled state save in this span while downloading.
  static constexpr std::chrono::seconds kSaveInterval{5};

  ApplyContext(const ApplyEnvironment& environment, InstallState& state)
      : environment_(environment), state_(state), folders_(environment.folder) {}
  ApplyContext(const ApplyContext&) = delete;
  ApplyContext& operator=(const ApplyContext&) = delete;

  const UpdateClientSettings& Settings() const { return environment_.settings; }
  net::IHttpSource& Source() const { return environment_.source; }
  InstallFolder& Folder() const { return environment_.folder; }
  ProgressTracker& Tracker() const { return environment_.tracker; }
  const ApplyEnvironment& Environment() const { return environment_; }
  // The folders this apply writes in, kept open from one file to the next.
  OpenedFolders& Folders() { return folders_; }

  // Zeroes the counters, points new jobs at the first mirror, starts the save timer and
  // starts the files written from now on for the disk in the background.
  void BeginDownloads();
  // Ends the background flushes (after the one on its way).
  void EndDownloads() { flusher_.reset(); }

  // The most decoder threads an apply runs. Each holds a zstd window while it decodes a
  // large file (2 MiB at the publisher's level), most of an install's memory.
  static constexpr int kMaxDecoders = 8;

  // The threads that decode the frames the jobs receive: as many as the hash parallelism
  // asks, up to kMaxDecoders, started on first use and ended with the context.
  DecodePool& Decoders();

  // Makes the records of `files` on this thread, before the decoders that record them run:
  // a record made on a decoder thread would stay, for as long as the state is held, in that
  // thread's heap between the blocks each file's work frees there, and so keep the heap's
  // pages from going back. The state itself gains a record only once its file is installed.
  void PrepareRecords(const std::vector<const FileEntry*>& files);

  // Records an installed file, `name` in `folder`, in the state's map: its manifest digest
  // with the size and last-write time found on disk now. LocalFileException when the file
  // cannot be looked at.
  void RecordInstalled(const FileEntry& file, const HeldFolder& folder, std::string_view name);
  // Drops a path's record (under the client lock).
  void ForgetInstalled(std::string_view path);

  // Saves the state when forced or when the save interval has passed since the last one
  // (and no other save is on its way). The state is saved outside the client lock, one save
  // at a time; what is recorded meanwhile joins the state once the save ends.
  void SaveStateThrottled(bool force);
  // Saves the state now.
  void SaveState();

  // The mirror new jobs start with.
  int ReadMirror() const { return mirror_.load(std::memory_order_relaxed); }
  // Moves new jobs to the mirror after `failed`, unless another job has moved them already.
  void AdvanceMirror(int failed);

  void AddDownloaded(std::int64_t bytes, std::int32_t files) {
    downloaded_bytes_.fetch_add(bytes, std::memory_order_relaxed);
    downloaded_files_.fetch_add(files, std::memory_order_relaxed);
  }
  std::int64_t DownloadedBytes() const { return downloaded_bytes_.load(); }
  std::int32_t DownloadedFiles() const { return downloaded_files_.load(); }

  // Runs `change` on the state under the client lock (after a save on its way, which reads
  // the state outside that lock).
  template <class Change>
  auto WithState(Change&& change) {
    std::lock_guard saving(save_mutex_);
    std::lock_guard lock(environment_.client_lock);
    return std::forward<Change>(change)(state_);
  }

 private:
  const ApplyEnvironment& environment_;
  InstallState& state_;  // guarded by the client lock
  OpenedFolders folders_;
  std::atomic<std::int64_t> downloaded_bytes_{0};
  std::atomic<std::int32_t> downloaded_files_{0};
  std::atomic<int> mirror_{0};
  std::chrono::steady_clock::time_point last_save_{};  // guarded by the client lock
  // Records made by PrepareRecords, not yet filled in (guarded by the client lock).
  InstalledFileMap prepared_;
  // While a save reads the state outside the client lock, the state stays as it is: the
  // records and removals of that time wait here, in order (both guarded by the client lock).
  bool saving_ = false;
  // A record to add, or the path of one to drop.
  using HeldBack = std::variant<InstalledFileMap::node_type, std::string>;
  std::vector<HeldBack> held_back_;
  // One save at a time, so a later copy of the state is never overwritten by an earlier one
  // (and the folder's save, which keeps the flush's error, is never entered twice).
  std::mutex save_mutex_;
  std::mutex decoders_mutex_;  // guards the start of decoders_
  std::unique_ptr<DecodePool> decoders_;
  std::optional<VolumeFlusher> flusher_;  // while the downloads run

  // The prepared record of `path`, or one made now (under the client lock).
  InstalledFileMap::node_type TakeRecord(const std::string& path);
  // Adds `record` to the state, or fills in the state's record of its path (under the client
  // lock).
  void AddRecord(InstalledFileMap::node_type record);
  void DropRecord(std::string_view path);
};

}  // namespace wn6::update
