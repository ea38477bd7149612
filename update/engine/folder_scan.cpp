#include "update/engine/folder_scan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "update/base/errno_text.h"
#include "update/base/errors.h"
#include "update/base/unique_fd.h"
#include "update/crypto/sha256.h"
#include "update/folder/file_times.h"
#include "update/format/release_rules.h"

namespace wn6::update {

namespace {

// Reads an opened game file; every failure is an IOException, which the scan takes as "the
// file cannot be read".
class GameFileStream final : public ReadStream {
 public:
  explicit GameFileStream(int fd) : fd_(fd) {}

  std::size_t Read(std::span<char> buffer, std::stop_token token) override {
    ThrowIfStopRequested(token);
    for (;;) {
      const ssize_t got = ::read(fd_, buffer.data(), buffer.size());
      if (got >= 0) return static_cast<std::size_t>(got);
      const int error = errno;
      if (error != EINTR) throw IOException("cannot read a game file: " + ErrnoText(error));
    }
  }

 private:
  int fd_;
};

// Files of one folder, looked at through that folder opened once. A folder with many files
// is cut into several batches so they still spread over the workers.
struct FolderBatch {
  std::string_view folder;
  std::vector<std::size_t> files;
};

std::vector<FolderBatch> BatchByFolder(const std::vector<FileEntry>& files) {
  constexpr std::size_t kBatchFiles = 64;
  std::vector<FolderBatch> batches;
  std::unordered_map<std::string_view, std::size_t> filling;  // folder -> its open batch
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string_view folder = InstallFolder::FolderOf(files[i].path);
    auto [it, added] = filling.try_emplace(folder, batches.size());
    if (!added && batches[it->second].files.size() == kBatchFiles) {
      it->second = batches.size();
      added = true;
    }
    if (added) batches.push_back({folder, {}});
    batches[it->second].files.push_back(i);
  }
  return batches;
}

// What the quick test decided about one entry.
enum class Verdict : std::uint8_t { Nothing, Download, Hash };

// The digest of the game file at a release path with its length and last-write time as
// they were before the first byte was read (a file that changes while it is hashed then no
// longer matches its record next time). IOException when it cannot be opened or read.
struct HashedFile {
  std::string digest;
  std::int64_t length = 0;
  std::int64_t mtime = 0;
};

HashedFile HashGameFile(const InstallFolder& folder, int root, const std::string& path,
                        ProgressTracker& tracker, std::stop_token token) {
  const UniqueFd file = InstallFolder::OpenFileBelow(root, path);
  struct stat info {};
  if (!file || ::fstat(file.Get(), &info) != 0) {
    const int error = errno;
    throw IOException("cannot open '" + path + "': " + ErrnoText(error));
  }
  if (!S_ISREG(info.st_mode)) throw IOException("'" + path + "' is not a file");
  HashedFile hashed{.length = info.st_size, .mtime = LastWriteTicks(info)};
  ::posix_fadvise(file.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  GameFileStream stream(file.Get());
  hashed.digest = HashStream(stream, &tracker, std::move(token));
  // What was read becomes a record, so it must be on the disk (a file copied in just before
  // may still be in the system's cache only): the state save flushes the root's volume, and
  // a file on another volume is flushed here.
  if (const int error = folder.FlushIfOnAnotherVolume(file.Get()); error != 0) {
    throw IOException("cannot flush '" + path + "': " + ErrnoText(error));
  }
  return hashed;
}

}  // namespace

ScanResult ScanFolder(const ScanEnvironment& environment, const ReleaseManifest& manifest,
                      InstallState& state, bool force, std::stop_token token) {
  const std::vector<FileEntry>& files = manifest.files;
  const int workers = std::max(1, environment.parallelism);
  ProgressTracker& tracker = environment.tracker;
  tracker.SetPhase(UpdatePhase::Verifying, 0, static_cast<std::int32_t>(files.size()));

  // Quick test: one look at each file (never following a link, never opening it), then one
  // look at its record. Only what the record cannot vouch for is read. A file below a link
  // or anything else that is not a plain folder is fetched anew.
  const UniqueFd root = environment.folder.OpenRoot();
  std::vector<Verdict> verdicts(files.size(), Verdict::Download);
  std::vector<std::pair<std::int64_t, std::int64_t>> seen(files.size());  // (length, mtime)
  const std::vector<FolderBatch> batches = BatchByFolder(files);
  environment.workers.ParallelFor(
      batches.size(), workers, token, [&](std::size_t b, std::stop_token) {
        if (!root) return;
        const UniqueFd parent = InstallFolder::OpenFolderBelow(root.Get(), batches[b].folder);
        if (!parent) return;
        for (const std::size_t i : batches[b].files) {
          const FileEntry& e = files[i];
          struct stat info {};
          const std::string name(InstallFolder::NameOf(e.path));
          if (::fstatat(parent.Get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
              !S_ISREG(info.st_mode) || info.st_size != e.size) {
            continue;
          }
          if (e.size == 0) {
            verdicts[i] = Verdict::Nothing;  // an empty file of the right length is right
          } else {
            verdicts[i] = Verdict::Hash;
            seen[i] = {info.st_size, LastWriteTicks(info)};
          }
        }
      });
  {
    // Every lookup in one short hold of the lock, rather than the workers queueing for it
    // once a file; no file is touched while it is held.
    std::lock_guard lock(environment.state_lock);
    for (std::size_t i = 0; i < files.size(); ++i) {
      const FileEntry& e = files[i];
      if (verdicts[i] != Verdict::Hash || force || e.critical) continue;
      auto record = state.files.find(e.path);
      if (record != state.files.end() && record->second.size == seen[i].first &&
          record->second.mtime == seen[i].second) {
        verdicts[i] = record->second.sha256 == e.sha256 ? Verdict::Nothing : Verdict::Download;
      }
    }
  }

  std::vector<std::size_t> result;
  std::vector<std::size_t> suspects;
  std::int64_t suspect_bytes = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (verdicts[i] == Verdict::Download) result.push_back(i);
    if (verdicts[i] == Verdict::Hash) {
      suspects.push_back(i);
      suspect_bytes = ReleaseRules::AddSize(suspect_bytes, files[i].size);
    }
  }
  tracker.SetPhase(UpdatePhase::Verifying, suspect_bytes,
                   static_cast<std::int32_t>(suspects.size()));
  if (suspects.empty()) return {std::move(result), false};

  // The largest files start first, so one big file does not run alone at the end.
  std::stable_sort(suspects.begin(), suspects.end(),
                   [&](std::size_t a, std::size_t b) { return files[a].size > files[b].size; });
  // Suspects exist, so the root was open when they were examined.
  bool records_changed = false;  // under the state lock
  std::vector<char> mismatched(files.size(), 0);
  environment.workers.ParallelFor(
      suspects.size(), workers, token, [&](std::size_t k, std::stop_token item_token) {
        const std::size_t i = suspects[k];
        const FileEntry& e = files[i];
        tracker.SetCurrentFile(e.path);
        std::optional<HashedFile> hashed;
        try {
          hashed =
              HashGameFile(environment.folder, root.Get(), e.path, tracker, std::move(item_token));
        } catch (const IOException&) {
          // Unreadable: its record goes, and the file is fetched.
        }
        {
          std::lock_guard lock(environment.state_lock);
          if (hashed) {
            InstalledFile record{hashed->length, hashed->mtime, hashed->digest};
            const auto [it, added] = state.files.try_emplace(e.path, record);
            if (added || it->second != record) {
              it->second = std::move(record);
              records_changed = true;
            }
          } else if (state.files.erase(e.path) > 0) {
            records_changed = true;
          }
        }
        if (!hashed || hashed->digest != e.sha256) mismatched[i] = 1;
        tracker.AddFilesDone(1);
      });

  // In manifest order, whatever order the hashing finished in.
  result.clear();
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (verdicts[i] == Verdict::Download || mismatched[i]) result.push_back(i);
  }
  return {std::move(result), records_changed};
}

std::string HashStream(ReadStream& stream, ProgressTracker* tracker, std::stop_token token) {
  Sha256 hash;
  std::vector<char> buffer(kHashBuffer);
  for (;;) {
    const std::size_t got = stream.Read(buffer, token);
    if (got == 0) return hash.FinishHex();
    hash.Update(std::string_view(buffer.data(), got));
    if (tracker != nullptr) tracker->AddBytesDone(static_cast<std::int64_t>(got));
  }
}

}  // namespace wn6::update
