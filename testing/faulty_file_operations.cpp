#include "testing/faulty_file_operations.h"

#include <string_view>

namespace wn6::testing {

void FaultyFileOperations::Fail(FileCall call, int error, int times, std::string name_part) {
  std::lock_guard lock(mutex_);
  rules_.push_back({call, error, times, std::move(name_part)});
}

void FaultyFileOperations::Before(FileCall call, std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  hooks_.emplace_back(call, std::move(hook));
}

int FaultyFileOperations::Calls(FileCall call) const {
  std::lock_guard lock(mutex_);
  return calls_[static_cast<int>(call)];
}

int FaultyFileOperations::Enter(FileCall call, const char* name) {
  std::vector<std::function<void()>> hooks;
  int error = 0;
  {
    std::lock_guard lock(mutex_);
    ++calls_[static_cast<int>(call)];
    for (const auto& [hook_call, hook] : hooks_) {
      if (hook_call == call) hooks.push_back(hook);
    }
    std::string_view text = name ? name : "";
    for (Rule& rule : rules_) {
      if (rule.call != call || rule.times == 0) continue;
      if (!rule.name_part.empty() && text.find(rule.name_part) == std::string_view::npos) continue;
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
  if (int error = Enter(FileCall::Write, nullptr)) return error;
  return real_.Write(fd, data);
}

int FaultyFileOperations::Fsync(int fd) {
  if (int error = Enter(FileCall::Fsync, nullptr)) return error;
  return real_.Fsync(fd);
}

int FaultyFileOperations::Flock(int fd, int operation) {
  if (int error = Enter(FileCall::Flock, nullptr)) return error;
  return real_.Flock(fd, operation);
}

int FaultyFileOperations::Close(int fd) {
  const int error = Enter(FileCall::Close, nullptr);
  const int real = real_.Close(fd);
  return error != 0 ? error : real;
}

}  // namespace wn6::testing
