#pragma once

// A file-operations seam for tests: passes every call to the real system unless a rule
// says the call fails (with a chosen errno, a number of times, optionally only for names
// that contain a given text), and can run a hook just before a call.

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "update/folder/file_operations.h"

namespace wn6::testing {

enum class FileCall { Rename, Unlink, Write, Fsync, Flock, Close };

class FaultyFileOperations final : public update::IFileOperations {
 public:
  static constexpr int kAlways = -1;

  // The next `times` calls of `call` whose name contains `name_part` fail with `error`,
  // once `skip` such calls have passed. Renames match on the target name, unlinks on the
  // name, the calls on a descriptor (writes, fsyncs, flocks, closes) on the path the system
  // gives for it (/proc/self/fd).
  void Fail(FileCall call, int error, int times = kAlways, std::string name_part = "",
            int skip = 0);

  // Runs `hook` before each later call of `call` (outside the rules' lock).
  void Before(FileCall call, std::function<void()> hook);

  // How many calls of `call` were made, failed ones included.
  int Calls(FileCall call) const;

  int RenameAt(int from_dir, const char* from, int to_dir, const char* to) override;
  int UnlinkAt(int dir, const char* name) override;
  int Write(int fd, std::span<const char> data) override;
  int Fsync(int fd) override;
  int Flock(int fd, int operation) override;
  // A failing close still releases the descriptor, as the real one does.
  int Close(int fd) override;

 private:
  struct Rule {
    FileCall call;
    int error;
    int times;
    std::string name_part;
    int skip;
  };

  // Counts the call, runs its hook, and returns the errno a rule imposes (0 for none).
  int Enter(FileCall call, std::string_view name);

  // Guards rules_, hooks_ and calls_: the file operations run on the client's threads.
  mutable std::mutex mutex_;
  std::vector<Rule> rules_;
  std::vector<std::pair<FileCall, std::function<void()>>> hooks_;
  int calls_[6] = {};
  update::PosixFileOperations real_;
};

}  // namespace wn6::testing
