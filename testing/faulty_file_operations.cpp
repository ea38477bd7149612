#include "testing/faulty_file_operations.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <string_view>

namespace wn6::testing {

namespace {

// The path the system gives for an open descriptor; empty when it gives none.
std::string PathOf(int fd) {
  char target[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t length = ::readlink(link.c_str(), target, sizeof target);
  return length < 0 ? std::string() : std::string(target, static_cast<std::size_t>(length));
}

}  // namespace

void FaultyFileOperations::Fail(FileCall call, int error, int times, std::string name_part,
                                int skip) {
  std::lock_guard lock(mutex_);
  rules_.push_back({call, error, times, std::move(name_part), skip});
}

void FaultyFileOperations::ClearFailures() {
  std::lock_guard lock(mutex_);
  rules_.clear();
}

void FaultyFileOperations::Before(FileCall call, std::function<void(std::string_view)> hook) {
  std::lock_guard lock(mutex_);
  hooks_.emplace_back(call, std::move(hook));
}

void FaultyFileOperations::Before(FileCall call, std::function<void()> hook) {
  Before(call, [hook = std::move(hook)](std::string_view) { hook(); });
}

void FaultyFileOperations::PretendFlushes() {
  std::lock_guard lock(mutex_);
  pretend_flushes_ = true;
}

int FaultyFileOperations::Calls(FileCall call) const {
  std::lock_guard lock(mutex_);
  return calls_[static_cast<int>(call)];
}

FileData FaultyFileOperations::DataOf(const std::filesystem::path& path) const {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return FileData::Untouched;
  std::lock_guard lock(mutex_);
  const auto it = written_.find({info.st_dev, info.st_ino});
  if (it == written_.end()) return FileData::Untouched;
  const Written& w = it->second;
  return w.running > 0 || w.last_write > w.flushed_through ? FileData::Pending : FileData::Flushed;
}

int FaultyFileOperations::Enter(FileCall call, std::string_view name) {
  std::vector<std::function<void(std::string_view)>> hooks;
  int error = 0;
  {
    std::lock_guard lock(mutex_);
    ++calls_[static_cast<int>(call)];
    for (const auto& [hook_call, hook] : hooks_) {
      if (hook_call == call) hooks.push_back(hook);
    }
    for (Rule& rule : rules_) {
      if (rule.call != call || rule.times == 0) continue;
      if (!rule.name_part.empty() && name.find(rule.name_part) == std::string_view::npos) continue;
      if (rule.skip > 0) {
        --rule.skip;
        continue;
      }
      if (rule.times > 0) --rule.times;
      error = rule.error;
      break;
    }
  }
  for (const auto& hook : hooks) hook(name);
  return error;
}

int FaultyFileOperations::RecordedWrite(int fd, std::span<const char> data) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return real_.Write(fd, data);
  const FileId id{info.st_dev, info.st_ino};
  {
    std::lock_guard lock(mutex_);
    ++written_[id].running;
  }
  const int error = real_.Write(fd, data);
  std::lock_guard lock(mutex_);
  Written& w = written_[id];
  --w.running;
  w.last_write = ++writes_ended_;
  return error;
}

int FaultyFileOperations::RecordedFlush(int fd, bool whole_file_system,
                                        int (update::PosixFileOperations::*flush)(int)) {
  struct stat info {};
  const bool known = ::fstat(fd, &info) == 0;
  unsigned long long covered = 0;
  bool pretend = false;
  {
    std::lock_guard lock(mutex_);
    covered = writes_ended_;
    pretend = pretend_flushes_;
  }
  const int error = pretend ? 0 : (real_.*flush)(fd);
  if (error != 0 || !known) return error;
  std::lock_guard lock(mutex_);
  for (auto& [id, w] : written_) {
    if (id.first != info.st_dev || (!whole_file_system && id.second != info.st_ino)) continue;
    w.flushed_through = std::max(w.flushed_through, covered);
  }
  return error;
}

int FaultyFileOperations::RenameAt(int from_dir, const char* from, int to_dir, const char* to) {
  if (int error = Enter(FileCall::Rename, to)) return error;
  return real_.RenameAt(from_dir, from, to_dir, to);
}

int FaultyFileOperations::RenameNoReplaceAt(int from_dir, const char* from, int to_dir,
                                            const char* to) {
  if (int error = Enter(FileCall::RenameNoReplace, to)) return error;
  return real_.RenameNoReplaceAt(from_dir, from, to_dir, to);
}

int FaultyFileOperations::ExchangeAt(int dir_a, const char* a, int dir_b, const char* b) {
  if (int error = Enter(FileCall::Exchange, b)) return error;
  return real_.ExchangeAt(dir_a, a, dir_b, b);
}

int FaultyFileOperations::UnlinkAt(int dir, const char* name) {
  if (int error = Enter(FileCall::Unlink, name)) return error;
  return real_.UnlinkAt(dir, name);
}

int FaultyFileOperations::RemoveFolderAt(int dir, const char* name) {
  if (int error = Enter(FileCall::RemoveFolder, name)) return error;
  return real_.RemoveFolderAt(dir, name);
}

int FaultyFileOperations::OpenAt(int dir, const char* name, int flags, mode_t mode, int& fd) {
  fd = -1;
  if (int error = Enter(FileCall::Open, name)) return error;
  return real_.OpenAt(dir, name, flags, mode, fd);
}

int FaultyFileOperations::MkdirAt(int dir, const char* name, mode_t mode) {
  if (int error = Enter(FileCall::Mkdir, name)) return error;
  return real_.MkdirAt(dir, name, mode);
}

int FaultyFileOperations::Write(int fd, std::span<const char> data) {
  if (int error = Enter(FileCall::Write, PathOf(fd))) return error;
  return RecordedWrite(fd, data);
}

int FaultyFileOperations::Fsync(int fd) {
  if (int error = Enter(FileCall::Fsync, PathOf(fd))) return error;
  return RecordedFlush(fd, false, &update::PosixFileOperations::Fsync);
}

int FaultyFileOperations::SyncData(int fd) {
  if (int error = Enter(FileCall::SyncData, PathOf(fd))) return error;
  return RecordedFlush(fd, false, &update::PosixFileOperations::SyncData);
}

int FaultyFileOperations::SyncFileSystem(int fd) {
  if (int error = Enter(FileCall::SyncFileSystem, PathOf(fd))) return error;
  return RecordedFlush(fd, true, &update::PosixFileOperations::SyncFileSystem);
}

int FaultyFileOperations::Flock(int fd, int operation) {
  if (int error = Enter(FileCall::Flock, PathOf(fd))) return error;
  return real_.Flock(fd, operation);
}

int FaultyFileOperations::Close(int fd) {
  const int error = Enter(FileCall::Close, PathOf(fd));
  const int real = real_.Close(fd);
  return error != 0 ? error : real;
}

}  // namespace wn6::testing
