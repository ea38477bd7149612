#pragma once

// While an apply writes a release's files, their data starts for the disk in the
// background, one flush of the root's volume after another, so that the flush a state save
// makes before it may record them finds little left to write: with a hundred thousand small
// files that flush otherwise waits, in the update's tail, for hundreds of megabytes that
// could have been written while the downloads ran.
//
// These flushes only start the work early. What the saves may record is still decided by
// their own flush (InstallFolder::SaveState), which reports a failed write-back; these are
// made on a descriptor of their own, so they neither hide such a failure from it nor report
// one themselves, and they bypass the file-operations seam, whose faults stand for what the
// saves must survive.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "update/base/unique_fd.h"

namespace wn6::update {

class VolumeFlusher {
 public:
  static constexpr std::chrono::milliseconds kPause{250};
  // Flushes the volume of an opened folder (syncfs; tests count the calls instead).
  using Flush = std::function<void(int folder)>;

  // Starts flushing the volume that holds `root`, waiting `pause` before each flush. Does
  // nothing when `root` cannot be opened.
  explicit VolumeFlusher(const std::filesystem::path& root,
                         std::chrono::milliseconds pause = kPause, Flush flush = SyncVolume);
  VolumeFlusher(const VolumeFlusher&) = delete;
  VolumeFlusher& operator=(const VolumeFlusher&) = delete;
  // Stops after the flush on its way, if any.
  ~VolumeFlusher();

 private:
  static void SyncVolume(int folder);
  void Run(std::stop_token token);

  UniqueFd volume_;
  std::chrono::milliseconds pause_;
  Flush flush_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::jthread thread_;  // last: it ends before the members it uses
};

}  // namespace wn6::update
