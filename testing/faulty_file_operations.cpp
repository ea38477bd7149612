#include "testing/faulty_file_operations.h"

#include <unistd.h>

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

void FaultyFileOperations::Before(FileCall call, std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  hooks_.emplace_back(call, std::move(hook));
}

int FaultyFileOperations::Calls(FileCall call) const {
  std::lock_guard lock(mutex_);
  return calls_[static_cast<int>(call)];
}

int FaultyFileOperations::Enter(FileCall call, std::string_view name) {
  std::vector<std::function<void()>> hooks;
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
  for (const auto& hook : hooks) hook();
  return error;
}

int FaultyFileOperations::RenameAt(int from_dir, const char* from, int to_dir, const char* to) {
  if (int error = Enter(FileCall::Rename, to)) return error;
  return real_.RenameAt(from_dir, from, to_dir, to);
}

int FaultyFileOperations::UnlinkAt(int dir, const char* name) {
  if (int error = Enter(FileCall::Unlink, name)) return error;
  return real_.UnlinkAt(dir, name);
}

int FaultyFileOperations::Write(int fd, std::span<const char> data) {
  if (int error = Enter(FileCall::Write, PathOf(fd))) return error;
  return real_.Write(fd, data);
}

int FaultyFileOperations::Fsync(int fd) {
  if (int error = Enter(FileCall::Fsync, PathOf(fd))) return error;
  return real_.Fsync(fd);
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
