#include "update/engine/apply_context.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <string>
#include <string_view>

#include "update/base/errno_text.h"
#include "update/base/errors.h"
#include "update/folder/file_times.h"

namespace wn6::update {

void ApplyContext::BeginDownloads() {
  downloaded_bytes_.store(0);
  downloaded_files_.store(0);
  mirror_.store(0);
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

void ApplyContext::RecordInstalled(const FileEntry& file, const HeldFolder& folder,
                                   std::string_view name) {
  auto refused = [&](std::string_view what, int error) {
    const std::string reason = ErrnoText(error);
    return LocalFileException(
        std::string(what) + " '" + folder.PathOf(name).string() + "': " + reason,
        std::make_exception_ptr(IOException(reason)));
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
  if (saving_) {
    held_back_.emplace_back(file.path, std::move(record));
  } else {
    state_.files.insert_or_assign(file.path, std::move(record));
  }
}

void ApplyContext::ForgetInstalled(std::string_view path) {
  std::lock_guard lock(environment_.client_lock);
  if (saving_) {
    held_back_.emplace_back(std::string(path), std::nullopt);
  } else if (auto it = state_.files.find(path); it != state_.files.end()) {
    state_.files.erase(it);
  }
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
    for (auto& [path, record] : held_back_) {
      if (record) {
        state_.files.insert_or_assign(std::move(path), std::move(*record));
      } else if (auto it = state_.files.find(path); it != state_.files.end()) {
        state_.files.erase(it);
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
