#include "update/engine/apply_context.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "update/base/errno_text.h"
#include "update/base/errors.h"
#include "update/folder/file_times.h"

namespace wn6::update {

void ApplyContext::BeginDownloads() {
  downloaded_bytes_.store(0);
  downloaded_files_.store(0);
  mirror_.store(0);
  flusher_.emplace(environment_.folder.Root());
  std::lock_guard lock(environment_.client_lock);
  last_save_ = std::chrono::steady_clock::now();
}

DecodePool& ApplyContext::Decoders() {
  std::lock_guard lock(decoders_mutex_);
  if (!decoders_) {
    decoders_ = std::make_unique<DecodePool>(
        std::min(environment_.settings.hash_parallelism, kMaxDecoders));
  }
  return *decoders_;
}

void ApplyContext::PrepareRecords(const std::vector<const FileEntry*>& files) {
  std::lock_guard lock(environment_.client_lock);
  prepared_.reserve(prepared_.size() + files.size());
  for (const FileEntry* file : files) prepared_.try_emplace(file->path);
}

void ApplyContext::RecordInstalled(const FileEntry& file, const HeldFolder& folder,
                                   std::string_view name) {
  auto refused = [&](std::string_view what, int error) {
    const std::string reason = ErrnoText(error);
    return LocalFileException(
        std::string(what) + " '" + folder.PathOf(name).string() + "': " + reason, error,
        std::make_exception_ptr(IOException(reason, error)));
  };
  // Looked at, not opened: a file of its own name is the one just moved there, and most of
  // a release's files need no more than the look.
  struct stat info {};
  if (::fstatat(folder.Fd(), std::string(name).c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    throw refused("cannot read", errno);
  }
  if (S_ISLNK(info.st_mode)) throw refused("cannot read", ELOOP);
  // The next state save flushes the root's volume; a file elsewhere must be on the disk now.
  if (int error = folders_.FlushIfOnAnotherVolume(folder, name, info); error != 0) {
    throw refused("cannot write", error);
  }
  InstalledFile record{.size = static_cast<std::int64_t>(info.st_size),
                       .mtime = LastWriteTicks(info),
                       .sha256 = file.sha256};
  std::lock_guard lock(environment_.client_lock);
  InstalledFileMap::node_type node = TakeRecord(file.path);
  node.mapped() = std::move(record);
  if (saving_) {
    held_back_.emplace_back(std::move(node));
  } else {
    AddRecord(std::move(node));
  }
}

void ApplyContext::ForgetInstalled(std::string_view path) {
  std::lock_guard lock(environment_.client_lock);
  if (saving_) {
    held_back_.emplace_back(std::string(path));
  } else {
    DropRecord(path);
  }
}

InstalledFileMap::node_type ApplyContext::TakeRecord(const std::string& path) {
  InstalledFileMap::node_type node = prepared_.extract(path);
  if (node.empty()) node = prepared_.extract(prepared_.try_emplace(path).first);
  // Prepared under a path that differs only in case: the state names the file as asked.
  if (node.key() != path) node.key() = path;
  return node;
}

void ApplyContext::AddRecord(InstalledFileMap::node_type record) {
  // A path recorded already keeps the spelling it was recorded under.
  if (auto it = state_.files.find(record.key()); it != state_.files.end()) {
    it->second = std::move(record.mapped());
  } else {
    state_.files.insert(std::move(record));
  }
}

void ApplyContext::DropRecord(std::string_view path) {
  if (auto it = state_.files.find(path); it != state_.files.end()) state_.files.erase(it);
}

void ApplyContext::SaveStateThrottled(bool force) {
  std::unique_lock saving(save_mutex_, std::defer_lock);
  if (force) {
    saving.lock();
  } else if (!saving.try_lock()) {
    return;  // a save is on its way: this one would come within the interval anyway
  }
  {
    std::lock_guard lock(environment_.client_lock);
    if (!force && std::chrono::steady_clock::now() - last_save_ < kSaveInterval) return;
    saving_ = true;
  }
  // Outside the client lock: the save flushes every file written to the volume first, which
  // may take a while, and the jobs keep recording files meanwhile. Their records wait beside
  // the state until the save ends, so the state is written as it stood when the save began
  // (without a copy of a map that holds every file of a large release). Each file in it was
  // written before it was recorded, so the flush still comes before the state names it;
  // files recorded later wait for the next save.
  std::exception_ptr failure;
  try {
    environment_.folder.SaveState(state_);
  } catch (...) {
    failure = std::current_exception();
  }
  {
    std::lock_guard lock(environment_.client_lock);
    saving_ = false;
    for (HeldBack& change : held_back_) {
      if (auto* record = std::get_if<InstalledFileMap::node_type>(&change)) {
        AddRecord(std::move(*record));
      } else {
        DropRecord(std::get<std::string>(change));
      }
    }
    held_back_.clear();
    if (!failure) last_save_ = std::chrono::steady_clock::now();
  }
  if (failure) std::rethrow_exception(failure);
}

void ApplyContext::SaveState() { SaveStateThrottled(true); }

void ApplyContext::AdvanceMirror(int failed) {
  const int count = static_cast<int>(environment_.settings.base_urls.size());
  int expected = failed;
  mirror_.compare_exchange_strong(expected, (failed + 1) % count);
}

}  // namespace wn6::update
