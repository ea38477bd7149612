#pragma once

// Shared pieces of the update client's tests: a game folder and a mirror folder in a fresh
// temporary folder, a release channel published into the mirror with a run-time key, and
// the options of a client that trusts that key.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "publish/channel_builder.h"
#include "publish/signing_key.h"
#include "testing/temp_dir.h"
#include "update/base/errors.h"
#include "update/engine/update_client_options.h"
#include "update/engine/update_progress.h"
#include "update/engine/update_result.h"
#include "update/folder/file_operations.h"
#include "update/format/release_documents.h"

namespace wn6::testing {

namespace fs = std::filesystem;

// Keeps every progress report; safe from any thread.
class ProgressLog {
 public:
  update::ProgressReceiver Receiver() {
    return [this](const update::UpdateProgress& p) {
      std::lock_guard lock(mutex_);
      reports_.push_back(p);
    };
  }
  std::vector<update::UpdateProgress> Reports() const {
    std::lock_guard lock(mutex_);
    return reports_;
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    reports_.clear();
  }
  // The last report of the hashing part of a check (the second Verifying phase): its totals
  // say how many files and bytes were hashed.
  update::UpdateProgress HashPhase() const;

 private:
  mutable std::mutex mutex_;  // guards reports_
  std::vector<update::UpdateProgress> reports_;
};

class ChannelFixture : public ::testing::Test {
 public:
  ChannelFixture();

  publish::Signer Sign() const;
  // Publishes a release into `root` (the mirror folder unless given).
  publish::BuiltChannel Publish(const std::vector<publish::ChannelFile>& files,
                                const publish::ChannelOptions& channel = {},
                                std::optional<fs::path> root = std::nullopt);
  // Leaves the folder as a finished update would: the files in place and a state recording
  // them (their real sizes and times) as release `channel.release_id`.
  void Install(const std::vector<publish::ChannelFile>& files,
               const publish::ChannelOptions& channel = {});
  update::InstallState LoadState() const;
  void SaveState(const update::InstallState& state) const;
  bool StateFileExists() const;
  // Sets a file's last-write time `by` later than it is.
  void Touch(const std::string& relative, std::chrono::seconds by = std::chrono::seconds(10));

  TempDir temp_{"wn6-check"};
  publish::SigningKey key_ = publish::SigningKey::Generate();
  fs::path game_ = temp_ / "game";
  fs::path mirror_ = temp_ / "mirror";
  ProgressLog progress_;
  update::UpdateClientOptions options_;
};

// The error the call raises, which must be an UpdateException.
update::UpdateException CatchUpdateException(const std::function<void()>& call);

// A client's own update (lock, check, apply) of `game`, with its folder built over
// `operations` so a test can fault, record or kill any file call it makes.
update::UpdateResult UpdateThrough(update::UpdateClientOptions& options, const fs::path& game,
                                   update::IFileOperations& operations);

}  // namespace wn6::testing
