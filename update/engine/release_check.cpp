#include "update/engine/release_check.h"

#include <sys/stat.h>

#include <algorithm>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_set>
#include <utility>
#include <vector>

#include "update/base/ignore_case.h"
#include "update/base/parallel_for.h"
#include "update/engine/folder_scan.h"
#include "update/engine/launcher_gate.h"
#include "update/engine/release_fetch.h"
#include "update/format/release_rules.h"

namespace wn6::update {

namespace {

using IgnoreCaseViews = std::unordered_set<std::string_view, IgnoreCaseHash, IgnoreCaseEqual>;

// Removals in order, without repeats (ignoring case): first the manifest's own list, where
// a file is there to delete, then what the state recorded and the release no longer has,
// whether or not it is still there. The player's graphics wrappers stay. Under the client
// lock.
std::vector<std::string> RemovalList(const InstallFolder& folder, const ReleaseManifest& manifest,
                                     const InstallState& state) {
  std::vector<std::string> to_remove;
  IgnoreCaseViews listed;
  auto add = [&](const std::string& path) {
    if (ReleaseRules::IsGraphicsWrapper(path)) return;
    if (listed.insert(path).second) to_remove.push_back(path);
  };
  for (const std::string& path : manifest.remove) {
    struct stat info {};
    if (::lstat(folder.Resolve(path).c_str(), &info) == 0 && S_ISREG(info.st_mode)) add(path);
  }
  if (state.files.empty()) return to_remove;  // nothing recorded, nothing the release dropped
  IgnoreCaseViews in_release;
  in_release.reserve(manifest.files.size());
  for (const FileEntry& e : manifest.files) in_release.insert(e.path);
  std::vector<const std::string*> dropped;  // in the order of the state file
  for (const auto& [path, record] : state.files) {
    if (!in_release.contains(path)) dropped.push_back(&path);
  }
  std::sort(dropped.begin(), dropped.end(),
            [](const std::string* a, const std::string* b) { return *a < *b; });
  for (const std::string* path : dropped) add(*path);
  return to_remove;
}

// Saves what the scan learnt. A folder at the state file's place is no state file: with no
// records to keep, the check leaves it alone rather than fail on it. Under the client lock.
void SaveScannedState(InstallFolder& folder, const InstallState& state) {
  struct stat info {};
  const bool state_file_exists =
      ::lstat(folder.StatePath().c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
  if (state_file_exists || !state.files.empty()) folder.SaveState(state);
}

CheckStatus StatusOf(const UpdateClientSettings& settings, const ReleasePointer& pointer,
                     const InstallState& state, const std::optional<std::string>& installed_id,
                     bool nothing_to_download) {
  if (!LauncherSatisfies(settings.launcher_version, pointer)) return CheckStatus::LauncherTooOld;
  if (!installed_id) return CheckStatus::NotInstalled;
  if (nothing_to_download && *installed_id == pointer.release_id &&
      state.channel == settings.channel) {
    return CheckStatus::UpToDate;
  }
  return CheckStatus::UpdateAvailable;
}

// The compressed bytes to fetch: entries that share a frame are fetched once.
std::int64_t DownloadBytes(const ReleaseManifest& manifest,
                           const std::vector<std::size_t>& to_download) {
  // Each frame once, by its first entry in the list: sorted places rather than a tree of
  // them, which a release of 100,000 files fills with as many nodes.
  using Place = std::tuple<std::string_view, std::int64_t, std::size_t>;  // pack, offset, entry
  std::vector<Place> places;
  places.reserve(to_download.size());
  for (const std::size_t i : to_download) {
    const FileEntry& e = manifest.files[i];
    places.emplace_back(e.pack ? std::string_view(*e.pack) : std::string_view(), e.offset, i);
  }
  std::sort(places.begin(), places.end());
  std::int64_t bytes = 0;
  for (std::size_t k = 0; k < places.size(); ++k) {
    const auto& [pack, offset, entry] = places[k];
    if (k > 0 && std::get<0>(places[k - 1]) == pack && std::get<1>(places[k - 1]) == offset) {
      continue;
    }
    bytes = ReleaseRules::AddSize(bytes, manifest.files[entry].csize);
  }
  return bytes;
}

}  // namespace

UpdateCheck CheckRelease(const CheckEnvironment& environment, bool force, std::stop_token token) {
  const UpdateClientSettings& settings = environment.settings;
  InstallFolder& folder = environment.folder;
  ProgressTracker& tracker = environment.tracker;
  tracker.SetPhase(UpdatePhase::Checking, 0, 0);
  // The scan's threads start now, in the background, and the state is read on a thread of
  // its own: nothing needs it before the first pointer is fetched and verified.
  FanOutPool workers(settings.hash_parallelism);
  std::future<std::optional<InstallState>> reading =
      std::async(std::launch::async, [&folder] { return folder.LoadState(); });
  std::optional<std::optional<InstallState>> read;
  const auto wait_for_state = [&]() -> std::optional<InstallState>& {
    if (!read) read = reading.get();
    return *read;
  };
  FetchedRelease release = FetchRelease(environment.source, settings, wait_for_state, token);
  std::optional<InstallState> loaded = std::move(wait_for_state());

  const bool loaded_from_disk = loaded.has_value();
  InstallState state;
  if (loaded) {
    state = std::move(*loaded);
  } else {
    state.channel = settings.channel;
  }
  std::optional<std::string> installed_id;
  if (!state.release_id.empty()) installed_id = state.release_id;

  const ScanEnvironment scanning{folder, tracker, workers, settings.hash_parallelism,
                                 environment.client_lock};
  ScanResult scan = ScanFolder(scanning, release.manifest, state, force, token);
  std::vector<std::size_t> to_download = std::move(scan.to_download);
  workers.Close();  // its threads wind down while the rest is worked out

  std::vector<std::string> to_remove;
  {
    std::lock_guard lock(environment.client_lock);
    to_remove = RemovalList(folder, release.manifest, state);
    // A state read from the disk that the scan left as it was is on the disk already.
    if (!loaded_from_disk || scan.records_changed) SaveScannedState(folder, state);
  }

  const CheckStatus status =
      StatusOf(settings, release.pointer, state, installed_id, to_download.empty());
  tracker.SetPhase(UpdatePhase::Done, 0, 0);

  std::int64_t install_bytes = 0;
  for (const std::size_t i : to_download) {
    install_bytes = ReleaseRules::AddSize(install_bytes, release.manifest.files[i].size);
  }
  const std::int64_t download_bytes = DownloadBytes(release.manifest, to_download);

  return UpdateCheck{
      .pointer = std::move(release.pointer),
      .manifest = std::move(release.manifest),
      .base_url = std::move(release.base_url),
      .to_download = std::move(to_download),
      .to_remove = std::move(to_remove),
      .installed_release_id = std::move(installed_id),
      .install_root = folder.Root().string(),
      .download_bytes = download_bytes,
      .install_bytes = install_bytes,
      .installed_sequence = state.sequence,
      .status = status,
  };
}

}  // namespace wn6::update
