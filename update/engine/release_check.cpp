// The release check: which release the channel offers, whether the offer is genuine and not
// older than what the folder already accepted, and what must be fetched or deleted to make
// the folder identical to it.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <future>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "update/base/errno_text.h"
#include "update/base/errors.h"
#include "update/base/ignore_case.h"
#include "update/base/parallel_for.h"
#include "update/base/percent_encoding.h"
#include "update/base/unique_fd.h"
#include "update/crypto/sha256.h"
#include "update/crypto/update_signing.h"
#include "update/engine/launcher_gate.h"
#include "update/engine/manifest_decoder.h"
#include "update/engine/update_client_core.h"
#include "update/folder/file_times.h"
#include "update/format/release_rules.h"
#include "update/format/update_json.h"
#include "update/net/read_small.h"

namespace wn6::update {

namespace {

using net::HttpSourceException;

// Rank of a collected mirror failure: the lowest one is reported.
int Rank(UpdateErrorKind kind) {
  switch (kind) {
    case UpdateErrorKind::Integrity:
      return 0;
    case UpdateErrorKind::Rollback:
      return 1;
    case UpdateErrorKind::InvalidData:
      return 2;
    default:
      return 3;
  }
}

// The kind of a collected failure that is an UpdateException.
std::optional<UpdateErrorKind> KindOf(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const UpdateException& e) {
    return e.Kind();
  } catch (...) {
    return std::nullopt;
  }
}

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

// Opens the folder at a release path below `root` ("" is the root itself, returned as -1
// with nothing owned), one folder at a time with O_NOFOLLOW, so a link anywhere on the way
// cannot lead outside the game folder. Invalid (and errno set) for anything else.
UniqueFd OpenFolderBelow(int root, std::string_view relative, int& at) {
  at = root;
  UniqueFd folder;
  std::size_t start = 0;
  while (start < relative.size()) {
    std::size_t slash = relative.find('/', start);
    if (slash == std::string_view::npos) slash = relative.size();
    const std::string piece(relative.substr(start, slash - start));
    UniqueFd next(::openat(at, piece.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    at = next.Get();
    folder = std::move(next);
    if (!folder) return folder;
    start = slash + 1;
  }
  return folder;
}

std::string_view ParentOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

std::string NameOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Opens the regular file at a release path below `root` through plain folders only (see
// OpenFolderBelow), whatever changed since the quick test. O_NONBLOCK keeps a FIFO from
// hanging the open. Invalid (and errno set) for anything that is not a plain file.
UniqueFd OpenGameFile(int root, std::string_view relative) {
  int at = -1;
  const UniqueFd folder = OpenFolderBelow(root, ParentOf(relative), at);
  if (at < 0) return UniqueFd();
  return UniqueFd(
      ::openat(at, NameOf(relative).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
}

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
    const std::string_view folder = ParentOf(files[i].path);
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

}  // namespace

UpdateCheck UpdateClientCore::CheckCore(InstallFolder& folder, ProgressTracker& tracker,
                                        const UpdateClientSettings& settings, bool force,
                                        std::stop_token token) {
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
  FetchedRelease release = FetchRelease(wait_for_state, settings, token);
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

  ScanResult scan = Scan(folder, release.manifest, state, force, tracker, workers,
                         settings.hash_parallelism, token);
  std::vector<FileEntry> to_download = std::move(scan.to_download);
  workers.Close();  // its threads wind down while the rest is worked out

  std::vector<std::string> to_remove;
  {
    std::lock_guard lock(client_lock_);
    // Removals in order, without repeats (ignoring case): first the manifest's own list,
    // where a file is there to delete, then what the state recorded and the release no
    // longer has, whether or not it is still there. The player's graphics wrappers stay.
    std::unordered_set<std::string_view, IgnoreCaseHash, IgnoreCaseEqual> listed;
    auto add = [&](const std::string& path) {
      if (ReleaseRules::IsGraphicsWrapper(path)) return;
      if (listed.insert(path).second) to_remove.push_back(path);
    };
    for (const std::string& path : release.manifest.remove) {
      struct stat info {};
      if (::lstat(folder.Resolve(path).c_str(), &info) == 0 && S_ISREG(info.st_mode)) add(path);
    }
    std::unordered_set<std::string_view, IgnoreCaseHash, IgnoreCaseEqual> in_release;
    for (const FileEntry& e : release.manifest.files) in_release.insert(e.path);
    std::vector<const std::string*> dropped;  // in the order of the state file
    for (const auto& [path, record] : state.files) {
      if (!in_release.contains(path)) dropped.push_back(&path);
    }
    std::sort(dropped.begin(), dropped.end(),
              [](const std::string* a, const std::string* b) { return *a < *b; });
    for (const std::string* path : dropped) add(*path);

    // A state read from the disk that the scan left as it was is on the disk already.
    if (!loaded_from_disk || scan.records_changed) {
      struct stat info {};
      // A folder at the state file's place is no state file: with no records to keep, the
      // check leaves it alone rather than fail on it.
      const bool state_file_exists =
          ::lstat(folder.StatePath().c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
      if (state_file_exists || !state.files.empty()) folder.SaveState(state);
    }
  }

  CheckStatus status;
  if (!update::LauncherSatisfies(settings.launcher_version, release.pointer)) {
    status = CheckStatus::LauncherTooOld;
  } else if (!installed_id) {
    status = CheckStatus::NotInstalled;
  } else if (to_download.empty() && *installed_id == release.pointer.release_id &&
             state.channel == settings.channel) {
    status = CheckStatus::UpToDate;
  } else {
    status = CheckStatus::UpdateAvailable;
  }
  tracker.SetPhase(UpdatePhase::Done, 0, 0);

  // Entries that share a frame are fetched once.
  std::int64_t download_bytes = 0;
  std::int64_t install_bytes = 0;
  std::set<std::pair<std::string_view, std::int64_t>> frames;
  for (const FileEntry& e : to_download) {
    install_bytes += e.size;
    if (frames.emplace(e.pack ? std::string_view(*e.pack) : std::string_view(), e.offset).second) {
      download_bytes += e.csize;
    }
  }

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

UpdateClientCore::FetchedRelease UpdateClientCore::FetchRelease(
    const StateOnDisk& installed, const UpdateClientSettings& settings, std::stop_token token) {
  // The constructor saw mirrors; the caller may have emptied the list since.
  if (settings.base_urls.empty()) throw ArgumentException("at least one base URL is required");
  const EcdsaPublicKey key = update::LauncherKey(settings.launcher_key_pem);
  std::vector<std::exception_ptr> errors;

  for (const Uri& base : settings.base_urls) {
    try {
      const std::string& host = base.Host();
      const Uri pointer_url =
          base.Resolve("channels/" + PercentEncodeDataString(settings.channel) + "/release.json");
      const std::string pointer_bytes =
          net::ReadSmall(*source_, pointer_url, kMaxPointerBytes, token);
      const std::string signature = net::ReadSmall(
          *source_, Uri::Parse(pointer_url.ToString() + ".sig"), kMaxSignatureBytes, token);
      if (!UpdateSigning::Verify(pointer_bytes, signature, key)) {
        throw UpdateException(UpdateErrorKind::Integrity,
                              host + ": release pointer signature is invalid");
      }

      ReleasePointer pointer = UpdateJson::ParseReleasePointer(pointer_bytes);
      if (pointer.channel != settings.channel || pointer.key_id != kSigningKeyId) {
        throw UpdateException(UpdateErrorKind::InvalidData, host + ": pointer is for channel '" +
                                                                pointer.channel + "' / key '" +
                                                                pointer.key_id + "'");
      }
      // Only a state of this very channel sets a floor: switching channels starts afresh.
      const std::optional<InstallState>& state = installed();
      if (state && state->channel == settings.channel) {
        if (pointer.sequence < state->highest_sequence) {
          throw UpdateException(UpdateErrorKind::Rollback,
                                host + ": offers release sequence " +
                                    std::to_string(pointer.sequence) + ", older than " +
                                    std::to_string(state->highest_sequence) +
                                    " already accepted here");
        }
        if (pointer.sequence == state->sequence && !state->release_id.empty() &&
            pointer.release_id != state->release_id) {
          throw UpdateException(UpdateErrorKind::Rollback, host + ": sequence " +
                                                               std::to_string(pointer.sequence) +
                                                               " names a different release");
        }
      }

      const ManifestRef& ref = *pointer.manifest;
      const std::string compressed =
          ReadExact(base.Resolve(ReleasePathReference(ref.path)), ref.size, token);
      if (Sha256Hex(compressed) != ref.sha256) {
        throw UpdateException(UpdateErrorKind::Integrity,
                              host + ": manifest does not match the signed pointer");
      }
      ReleaseManifest manifest = UpdateJson::ParseManifest(DecodeManifest(compressed));
      if (manifest.release_id != pointer.release_id || manifest.sequence != pointer.sequence) {
        throw UpdateException(UpdateErrorKind::InvalidData,
                              "manifest and pointer name different releases");
      }
      return FetchedRelease{std::move(pointer), std::move(manifest), base};
    } catch (...) {
      RethrowIfCanceled(std::current_exception());
      errors.push_back(std::current_exception());
    }
  }

  // A mirror that answers with a bad signature or an old release must not hide behind one
  // that is merely unreachable.
  const std::exception_ptr* chosen = nullptr;
  int chosen_rank = 0;
  for (const std::exception_ptr& error : errors) {
    const std::optional<UpdateErrorKind> kind = KindOf(error);
    if (!kind) continue;
    const int rank = Rank(*kind);
    if (chosen == nullptr || rank < chosen_rank) {
      chosen = &error;
      chosen_rank = rank;
    }
  }
  if (chosen != nullptr) std::rethrow_exception(*chosen);
  throw UpdateException(UpdateErrorKind::Unavailable,
                        "no mirror reachable: " + MessageOf(errors.back()), errors.back());
}

std::string UpdateClientCore::ReadExact(const Uri& uri, std::int64_t size, std::stop_token token) {
  if (size > kMaxManifestBytes) {
    throw UpdateException(UpdateErrorKind::InvalidData, "manifest too large");
  }
  if (size < 0) throw ArgumentOutOfRangeException("size must not be negative");
  const std::unique_ptr<ReadStream> stream = source_->OpenRead(uri, std::nullopt, token);
  std::string body(static_cast<std::size_t>(size), '\0');
  std::size_t have = 0;
  while (have < body.size()) {
    const std::size_t got = stream->Read(std::span(body).subspan(have), token);
    if (got == 0) {
      throw EndOfStreamException(uri.ToString() + " ended after " + std::to_string(have) + " of " +
                                 std::to_string(size) + " bytes");
    }
    have += got;
  }
  char extra = 0;
  if (stream->Read(std::span(&extra, 1), token) != 0) {
    throw HttpSourceException(uri.ToString() + " is longer than expected");
  }
  return body;
}

UpdateClientCore::ScanResult UpdateClientCore::Scan(InstallFolder& folder,
                                                    const ReleaseManifest& manifest,
                                                    InstallState& state, bool force,
                                                    ProgressTracker& tracker, FanOutPool& pool,
                                                    std::int32_t hash_parallelism,
                                                    std::stop_token token) {
  const std::vector<FileEntry>& files = manifest.files;
  const int workers = std::max(1, hash_parallelism);
  tracker.SetPhase(UpdatePhase::Verifying, 0, static_cast<std::int32_t>(files.size()));

  // Quick test: one look at each file (never following a link, never opening it), then one
  // look at its record. Only what the record cannot vouch for is read. A file below a link
  // or anything else that is not a plain folder is fetched anew.
  // The root is the player's choice and may itself be reached through a link.
  const UniqueFd root(::open(folder.Root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  std::vector<Verdict> verdicts(files.size(), Verdict::Download);
  std::vector<std::pair<std::int64_t, std::int64_t>> seen(files.size());  // (length, mtime)
  const std::vector<FolderBatch> batches = BatchByFolder(files);
  pool.ParallelFor(batches.size(), workers, token, [&](std::size_t b, std::stop_token) {
    if (!root) return;
    int at = -1;
    const UniqueFd parent = OpenFolderBelow(root.Get(), batches[b].folder, at);
    if (at < 0) return;
    for (const std::size_t i : batches[b].files) {
      const FileEntry& e = files[i];
      struct stat info {};
      if (::fstatat(at, NameOf(e.path).c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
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
    std::lock_guard lock(client_lock_);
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

  std::vector<FileEntry> result;
  std::vector<std::size_t> suspects;
  std::int64_t suspect_bytes = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (verdicts[i] == Verdict::Download) result.push_back(files[i]);
    if (verdicts[i] == Verdict::Hash) {
      suspects.push_back(i);
      suspect_bytes += files[i].size;
    }
  }
  tracker.SetPhase(UpdatePhase::Verifying, suspect_bytes,
                   static_cast<std::int32_t>(suspects.size()));
  if (suspects.empty()) return {std::move(result), false};

  // The largest files start first, so one big file does not run alone at the end.
  std::stable_sort(suspects.begin(), suspects.end(),
                   [&](std::size_t a, std::size_t b) { return files[a].size > files[b].size; });
  // Suspects exist, so the root was open when they were examined.
  bool records_changed = false;  // under the client lock
  std::vector<char> mismatched(files.size(), 0);
  pool.ParallelFor(suspects.size(), workers, token, [&](std::size_t k, std::stop_token item_token) {
    const std::size_t i = suspects[k];
    const FileEntry& e = files[i];
    tracker.SetCurrentFile(e.path);
    std::optional<std::string> digest;
    std::int64_t length = 0;
    std::int64_t mtime = 0;
    try {
      const UniqueFd file = OpenGameFile(root.Get(), e.path);
      struct stat info {};
      if (!file || ::fstat(file.Get(), &info) != 0) {
        const int error = errno;
        throw IOException("cannot open '" + e.path + "': " + ErrnoText(error));
      }
      if (!S_ISREG(info.st_mode)) throw IOException("'" + e.path + "' is not a file");
      // Recorded as they were before the first byte was read: a file that changes while it
      // is hashed no longer matches its record next time.
      length = info.st_size;
      mtime = LastWriteTicks(info);
      ::posix_fadvise(file.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
      GameFileStream stream(file.Get());
      digest = Hash(stream, &tracker, item_token);
    } catch (const IOException&) {
      digest.reset();  // unreadable: its record goes, and the file is fetched
    }
    {
      std::lock_guard lock(client_lock_);
      if (digest) {
        InstalledFile record{length, mtime, *digest};
        const auto [it, added] = state.files.try_emplace(e.path, record);
        if (added || it->second != record) {
          it->second = std::move(record);
          records_changed = true;
        }
      } else if (state.files.erase(e.path) > 0) {
        records_changed = true;
      }
    }
    if (digest != e.sha256) mismatched[i] = 1;
    tracker.AddFilesDone(1);
  });

  for (std::size_t i = 0; i < files.size(); ++i) {
    if (mismatched[i]) result.push_back(files[i]);
  }
  // Back into manifest order, whatever order the hashing finished in.
  std::unordered_map<std::string_view, std::size_t, IgnoreCaseHash, IgnoreCaseEqual> index;
  for (std::size_t i = 0; i < files.size(); ++i) index.emplace(files[i].path, i);
  std::stable_sort(result.begin(), result.end(), [&](const FileEntry& a, const FileEntry& b) {
    return index.at(a.path) < index.at(b.path);
  });
  return {std::move(result), records_changed};
}

std::string UpdateClientCore::Hash(ReadStream& stream, ProgressTracker* tracker,
                                   std::stop_token token) {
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
