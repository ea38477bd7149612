/*
 * Implements the shared fixture: Publish builds a signed release in the mirror folder, Install
 * fakes a finished update in the game folder, and the options join the two for a client. The
 * mirror is reached as a local path, and the client is given the public half of the key that
 * signs. State files are read and written through InstallFolder, the client's own class. The free
 * functions at the end catch expected errors and run a check and apply over substitute file
 * operations.
 */
#include "testing/channel_fixture.h"

#include <sys/stat.h>

#include "update/crypto/sha256.h"
#include "update/engine/progress_tracker.h"
#include "update/engine/update_client.h"
#include "update/engine/update_client_core.h"
#include "update/folder/file_times.h"
#include "update/folder/folder_lock.h"
#include "update/folder/install_folder.h"

namespace wn6::testing {

using publish::BuildChannel;
using publish::BuiltChannel;
using publish::ChannelFile;
using publish::ChannelOptions;
using publish::Signer;
using update::InstalledFile;
using update::InstallFolder;
using update::LastWriteTicks;
using update::Sha256Hex;
using update::TypeNameOf;
using update::UpdateErrorKind;
using update::UpdatePhase;
using update::Uri;

// Each match overwrites the one before, so the last Verifying report wins. Without one, the test
// is marked failed and an empty progress is returned so the caller can continue.
update::UpdateProgress ProgressLog::HashPhase() const {
  std::lock_guard lock(mutex_);
  std::optional<update::UpdateProgress> last;
  for (const update::UpdateProgress& p : reports_) {
    if (p.phase == UpdatePhase::Verifying) last = p;
  }
  if (!last) ADD_FAILURE() << "no Verifying report";
  return last.value_or(update::UpdateProgress{});
}

ChannelFixture::ChannelFixture() {
  fs::create_directories(game_);
  options_.Edit([this](update::UpdateClientSettings& s) {
    s.install_root = game_.string();
    s.base_urls = {Uri::FromLocalPath(mirror_)};
    s.launcher_key_pem = key_.PublicPem();
    // Only phase changes report, so the log shows exactly the phases of a check.
    s.progress_interval = std::chrono::hours(1);
    // The receiver points into progress_, which is declared before options_ and therefore outlives
    // it.
    s.progress = progress_.Receiver();
  });
}

Signer ChannelFixture::Sign() const {
  // Captures `this`, so the signer must not be used after the fixture is gone.
  return [this](std::string_view document) { return key_.SignatureFile(document); };
}

BuiltChannel ChannelFixture::Publish(const std::vector<ChannelFile>& files,
                                     const ChannelOptions& channel, std::optional<fs::path> root) {
  return BuildChannel(files, channel, Sign(), root.value_or(mirror_));
}

// Takes content from `bytes` only; `source` is not read here.
void ChannelFixture::Install(const std::vector<ChannelFile>& files, const ChannelOptions& channel) {
  update::InstallState state;
  state.channel = channel.channel;
  state.release_id = channel.release_id;
  state.sequence = channel.sequence;
  state.highest_sequence = channel.sequence;
  for (const ChannelFile& f : files) {
    const fs::path path = game_ / f.path;
    WriteFile(path, f.bytes);
    // Taken after the write, so the state records the time the file really has on disk. A failed
    // stat leaves Install before the state is saved.
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    state.files[f.path] = InstalledFile{static_cast<std::int64_t>(f.bytes.size()),
                                        LastWriteTicks(info), Sha256Hex(f.bytes)};
  }
  SaveState(state);
}

update::InstallState ChannelFixture::LoadState() const {
  std::optional<update::InstallState> state = InstallFolder(game_).LoadState();
  if (!state) ADD_FAILURE() << "no readable state file";
  return state.value_or(update::InstallState{});
}

void ChannelFixture::SaveState(const update::InstallState& state) const {
  InstallFolder(game_).SaveState(state);
}

bool ChannelFixture::StateFileExists() const {
  // symlink_status does not follow links, so a dangling link at the state path counts as existing.
  return fs::exists(fs::symlink_status(InstallFolder(game_).StatePath()));
}

// Changes only the time: size and content still match the state saved by Install, but the recorded
// ticks no longer do.
void ChannelFixture::Touch(const std::string& relative, std::chrono::seconds by) {
  const fs::path path = game_ / relative;
  fs::last_write_time(path, fs::last_write_time(path) + by);
}

// Any other standard exception, or none at all, marks the test failed and yields an Unavailable
// error with an empty message, so the caller's checks still have an object to look at.
update::UpdateException CatchUpdateException(const std::function<void()>& call) {
  try {
    call();
  } catch (const update::UpdateException& e) {
    return e;
  } catch (const std::exception& e) {
    ADD_FAILURE() << "raised " << TypeNameOf(e) << ": " << e.what();
    return update::UpdateException(UpdateErrorKind::Unavailable, "");
  }
  ADD_FAILURE() << "raised nothing";
  return update::UpdateException(UpdateErrorKind::Unavailable, "");
}

// Calls the client's core directly, because that is where a folder built over `operations` can be
// passed in.
update::UpdateResult UpdateThrough(update::UpdateClientOptions& options, const fs::path& game,
                                   update::IFileOperations& operations) {
  using namespace std::chrono_literals;
  update::UpdateClient client(options);
  update::InstallFolder folder(game, operations, 1ms);
  // Held until the function returns, so no other holder of the lock can change the folder between
  // check and apply.
  update::FolderLock lock = folder.AcquireLock();
  update::ProgressTracker tracker(nullptr);
  // One snapshot serves both steps, so they work with the same settings.
  const update::UpdateClientSettings settings = options.Snapshot();
  const update::UpdateCheck check =
      update::CoreOf(client).CheckCore(folder, tracker, settings, false, {});
  return update::CoreOf(client).Apply(folder, tracker, settings, check, {});
}

}  // namespace wn6::testing
