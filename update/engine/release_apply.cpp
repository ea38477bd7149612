#include "update/engine/release_apply.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "update/base/errors.h"
#include "update/base/ignore_case.h"
#include "update/engine/frame_writer.h"
#include "update/engine/free_space.h"
#include "update/engine/job_plan.h"
#include "update/engine/launcher_gate.h"
#include "update/engine/range_job_runner.h"
#include "update/engine/release_fetch.h"
#include "update/folder/temporary_game_file.h"
#include "update/format/release_rules.h"

namespace wn6::update {

namespace {

using IgnoreCaseSet = std::unordered_set<std::string, IgnoreCaseHash, IgnoreCaseEqual>;

// The release's own paths, viewed in the manifest that holds them.
using KeptSet = std::unordered_set<std::string_view, IgnoreCaseHash, IgnoreCaseEqual>;

KeptSet KeptPaths(const ReleaseManifest& manifest) {
  KeptSet kept;
  kept.reserve(manifest.files.size());
  for (const FileEntry& file : manifest.files) kept.insert(file.path);
  return kept;
}

// What the release no longer has: its remove list, then every recorded path the manifest
// does not keep, without repeats (ignoring case; the first one stays).
std::vector<std::string> DroppedPaths(ApplyContext& context, const ReleaseManifest& manifest,
                                      const KeptSet& kept) {
  std::vector<std::string> candidates(manifest.remove.begin(), manifest.remove.end());
  context.WithState([&](InstallState& state) {
    for (const auto& [path, record] : state.files) {
      if (!kept.contains(path)) candidates.push_back(path);
    }
  });
  std::vector<std::string> dropped;
  IgnoreCaseSet seen;
  for (std::string& path : candidates) {
    if (seen.insert(path).second) dropped.push_back(std::move(path));
  }
  return dropped;
}

// Deletes the dropped paths. Returns how many files were deleted.
std::int32_t RemoveStale(ApplyContext& context, const std::vector<std::string>& dropped,
                         const KeptSet& kept, const std::stop_token& token) {
  std::int32_t removed = 0;
  for (const std::string& path : dropped) {
    ThrowIfStopRequested(token);
    if (!ReleaseRules::IsValidPath(path) || kept.contains(path)) continue;
    // The player's graphics add-on is never deleted; only the release forgets it.
    if (!ReleaseRules::IsGraphicsWrapper(path)) {
      context.Folder().Resolve(path);  // refuses a path that would leave the folder
      // A link (on the way or at the end), a folder or nothing there is left alone.
      if (context.Folder().DeleteReleaseFile(path)) ++removed;
    }
    context.ForgetInstalled(path);
  }
  return removed;
}

// The names whose twins are to go, by the folder they are in (exact names: the twins were
// made with the very names the release gives).
using NamesByFolder = std::unordered_map<std::string_view, std::vector<std::string_view>>;

// Deletes the twins of `names` found in the folder of `any_path`, held open and reached
// without a link, but not an entry that is itself one of `release_names` (the release's files
// in that folder). One pass over the folder's entries, rather than a look-up for every file
// of a release that has a hundred thousand. Errors are ignored: a twin is only a leftover.
void RemoveTwinsIn(InstallFolder& folder, std::string_view any_path,
                   std::vector<std::string_view>& names,
                   std::vector<std::string_view>& release_names) {
  std::optional<HeldFolder> parent;
  try {
    parent = folder.FindParent(any_path);
  } catch (const IOException&) {
    return;
  }
  if (!parent) return;
  std::sort(names.begin(), names.end());
  std::sort(release_names.begin(), release_names.end());
  std::vector<std::string> twins;
  {
    const int listing = ::openat(parent->Fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return;
    DIR* entries = ::fdopendir(listing);
    if (entries == nullptr) {
      ::close(listing);
      return;
    }
    constexpr std::string_view kSuffix = TemporaryGameFile::kSuffix;
    while (const dirent* entry = ::readdir(entries)) {
      const std::string_view name(entry->d_name);
      if (name.size() <= kSuffix.size() || !name.ends_with(kSuffix)) continue;
      if (!std::binary_search(names.begin(), names.end(),
                              name.substr(0, name.size() - kSuffix.size()))) {
        continue;
      }
      // Named like the twin of a file the release dropped, but a file of the release itself.
      if (std::binary_search(release_names.begin(), release_names.end(), name)) continue;
      struct stat info {};
      const bool folder_entry =
          entry->d_type == DT_DIR ||
          (entry->d_type == DT_UNKNOWN &&
           (::fstatat(parent->Fd(), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            S_ISDIR(info.st_mode)));
      if (!folder_entry) twins.emplace_back(name);
    }
    ::closedir(entries);
  }
  for (const std::string& twin : twins) {
    InstallFolder::TryDelete(*parent, twin, folder.FileOperations());
  }
}

// Twins left by a crash or by copies that failed, of the release's files and of the files
// it dropped: nothing may stay half-written, also beside a file that is gone. The twins of
// the graphics add-on's names belong to its own downloads and stay.
void RemoveStrayTwins(ApplyContext& context, const ReleaseManifest& manifest,
                      const std::vector<std::string>& dropped) {
  NamesByFolder names;
  NamesByFolder release_names;
  std::unordered_map<std::string_view, std::string_view> path_in;
  auto add = [&](std::string_view path) {
    if (!ReleaseRules::IsValidPath(path)) return;
    const std::string_view in = InstallFolder::FolderOf(path);
    names[in].push_back(InstallFolder::NameOf(path));
    path_in.try_emplace(in, path);
  };
  for (const FileEntry& file : manifest.files) {
    add(file.path);
    release_names[InstallFolder::FolderOf(file.path)].push_back(InstallFolder::NameOf(file.path));
  }
  for (const std::string& path : dropped) {
    if (!ReleaseRules::IsGraphicsWrapper(path)) add(path);
  }
  for (auto& [in, list] : names) {
    RemoveTwinsIn(context.Folder(), path_in.at(in), list, release_names[in]);
  }
}

}  // namespace

UpdateResult ApplyRelease(const ApplyEnvironment& environment, const UpdateCheck& check,
                          std::stop_token token) {
  const auto started = std::chrono::steady_clock::now();
  const UpdateClientSettings& settings = environment.settings;
  const ReleasePointer& pointer = check.pointer;
  if (!LauncherSatisfies(settings.launcher_version, pointer)) {
    throw UpdateException(
        UpdateErrorKind::LauncherTooOld,
        "this release needs launcher " + pointer.min_launcher_version + " or newer");
  }

  // The anti-rollback floor rises and reaches the disk before anything is fetched, so an
  // update that never finishes still refuses older releases later.
  std::optional<InstallState> loaded = environment.folder.LoadState();
  // The check may be older than the folder: another client can have applied a newer release
  // since, and its floor holds for this apply as it held for that check.
  CheckAgainstInstalled(pointer, loaded, settings.channel, check.base_url.Host());
  InstallState state = std::move(loaded).value_or(InstallState{});
  if (state.channel != settings.channel) {
    state.channel = settings.channel;
    state.highest_sequence = 0;
  }
  state.highest_sequence = std::max(state.highest_sequence, pointer.sequence);
  // Every record this apply makes is of a file of the release, so only a folder that had
  // records already can hold one of a file the release dropped.
  const bool had_records = !state.files.empty();

  std::int64_t install_bytes = 0;
  std::vector<const FileEntry*> empty_files;
  std::vector<const FileEntry*> frame_files;
  for (const std::size_t place : check.to_download) {
    if (place >= check.manifest.files.size()) {
      throw ArgumentException("the check names a file its manifest does not have");
    }
    const FileEntry& file = check.manifest.files[place];
    install_bytes = ReleaseRules::AddSize(install_bytes, file.size);
    (file.size == 0 ? empty_files : frame_files).push_back(&file);
  }
  const auto frame_file_count = static_cast<std::int32_t>(frame_files.size());
  // Every total is computed, and so checked, before anything is touched. The plan refers
  // to the check's entries; it goes once the downloads end, before the removals need memory
  // of their own.
  std::vector<RangeJob> jobs =
      PlanJobs(frame_files, settings.max_gap_bytes, settings.max_range_bytes);
  std::int64_t bytes_total = 0;
  for (const RangeJob& job : jobs) {
    for (const Frame& frame : job.frames) {
      bytes_total = ReleaseRules::AddSize(bytes_total, frame.csize);
    }
  }
  EnsureFreeSpace(environment.folder.Root(), install_bytes, settings.free_space_probe,
                  settings.free_space_margin);

  // Room for a record of every file to install, made once: the map would otherwise grow
  // by rehashing while the decoders record files, each step leaving its old table behind
  // in one of their heaps.
  state.files.reserve(state.files.size() + check.to_download.size());

  ApplyContext context(environment, state);
  context.PrepareRecords(frame_files);
  context.SaveState();

  for (const FileEntry* file : empty_files) WriteEmptyFile(context, *file, token);

  environment.tracker.SetPhase(UpdatePhase::Downloading, bytes_total, frame_file_count);
  context.BeginDownloads();

  // Whatever way the downloads end, what they installed is recorded on disk.
  std::exception_ptr download_failure;
  try {
    RunJobs(context, jobs, std::clamp(settings.download_parallelism, 1, kMaxDownloadParallelism),
            token);
  } catch (...) {
    download_failure = std::current_exception();
  }
  context.EndDownloads();
  std::vector<RangeJob>().swap(jobs);
  std::vector<const FileEntry*>().swap(frame_files);
  try {
    context.SaveStateThrottled(true);
  } catch (...) {
    if (!download_failure) throw;
    // The download's failure is the one to report; the save's goes to the diagnostics.
    if (settings.diagnostics) {
      settings.diagnostics("cannot save the install state after a failed download",
                           std::current_exception());
    }
  }
  if (download_failure) std::rethrow_exception(download_failure);

  environment.tracker.SetPhase(UpdatePhase::Removing, 0, 0);
  std::vector<std::string> dropped;
  std::int32_t removed = 0;
  if (had_records || !check.manifest.remove.empty()) {
    const KeptSet kept = KeptPaths(check.manifest);
    dropped = DroppedPaths(context, check.manifest, kept);
    removed = RemoveStale(context, dropped, kept, token);
  }
  RemoveStrayTwins(context, check.manifest, dropped);

  context.WithState([&](InstallState& s) {
    s.release_id = pointer.release_id;
    s.sequence = pointer.sequence;
  });
  context.SaveState();
  environment.tracker.SetPhase(UpdatePhase::Done, bytes_total, context.DownloadedFiles());

  return UpdateResult{
      .release_id = pointer.release_id,
      .sequence = pointer.sequence,
      .files_downloaded = context.DownloadedFiles() + static_cast<std::int32_t>(empty_files.size()),
      .bytes_downloaded = context.DownloadedBytes(),
      .files_removed = removed,
      .elapsed =
          std::chrono::duration_cast<TickDuration>(std::chrono::steady_clock::now() - started),
  };
}

}  // namespace wn6::update
