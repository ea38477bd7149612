#pragma once

// A file-operations seam for tests: passes every call to the real system unless a rule
// says the call fails (with a chosen errno, a number of times, optionally only for names
// that contain a given text), can run a hook just before a call, and keeps track of which
// files hold data written through it that has not been flushed to the disk yet.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "update/folder/file_operations.h"

namespace wn6::testing {

enum class FileCall {
  Rename,
  Unlink,
  Write,
  Fsync,
  SyncData,
  SyncFileSystem,
  Flock,
  Close,
  RenameNoReplace,
  Open,
  Mkdir,
  RemoveFolder,
  Exchange,
};
inline constexpr int kFileCallKinds = 13;

// What became of the data written through the seam into one file.
enum class FileData {
  Untouched,  // nothing was written into it through the seam
  Pending,    // written, and not flushed since
  Flushed,    // flushed after its last write (fsync or fdatasync of it, syncfs of its volume)
};

class FaultyFileOperations final : public update::IFileOperations {
 public:
  static constexpr int kAlways = -1;

  // The next `times` calls of `call` whose name contains `name_part` fail with `error`,
  // once `skip` such calls have passed. Renames (both kinds) and exchanges match on the target
  // (second) name, unlinks, folder removals, opens and folder creations on the name, the calls on a
  // descriptor (writes, syncs, flocks, closes) on the path the system gives for it (/proc/self/fd).
  void Fail(FileCall call, int error, int times = kAlways, std::string name_part = "",
            int skip = 0);

  // Drops every rule set so far: later calls reach the system again.
  void ClearFailures();

  // Runs `hook` before each later call of `call` (outside the rules' lock), with the name
  // the rules match on.
  void Before(FileCall call, std::function<void(std::string_view name)> hook);
  void Before(FileCall call, std::function<void()> hook);

  // From now on flushes that no rule fails succeed at once without reaching the disk (and
  // count as flushes): for tests that run many updates and do not test durability.
  void PretendFlushes();

  // How many calls of `call` were made, failed ones included.
  int Calls(FileCall call) const;

  // What became of the data written through the seam into the file at `path` (the entry
  // itself, not what a link there points to). A sync that failed flushes nothing.
  FileData DataOf(const std::filesystem::path& path) const;

  int RenameAt(int from_dir, const char* from, int to_dir, const char* to) override;
  int RenameNoReplaceAt(int from_dir, const char* from, int to_dir, const char* to) override;
  int ExchangeAt(int dir_a, const char* a, int dir_b, const char* b) override;
  int UnlinkAt(int dir, const char* name) override;
  int RemoveFolderAt(int dir, const char* name) override;
  // A failing open opens nothing.
  int OpenAt(int dir, const char* name, int flags, mode_t mode, int& fd) override;
  int MkdirAt(int dir, const char* name, mode_t mode) override;
  int Write(int fd, std::span<const char> data) override;
  int Fsync(int fd) override;
  int SyncData(int fd) override;
  int SyncFileSystem(int fd) override;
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
  using FileId = std::pair<dev_t, ino_t>;
  // The writes into one file, numbered in the order they ended, and the last number a flush
  // covered. A write still running when a flush ends is not covered by it.
  struct Written {
    int running = 0;
    unsigned long long last_write = 0;
    unsigned long long flushed_through = 0;
  };

  // Counts the call, runs its hooks, and returns the errno a rule imposes (0 for none).
  int Enter(FileCall call, std::string_view name);
  // Runs the real write into `fd`, recording it.
  int RecordedWrite(int fd, std::span<const char> data);
  // Runs a real flush of `fd` (or of its whole file system, or none when flushes are
  // pretended), recording what it covered.
  int RecordedFlush(int fd, bool whole_file_system, int (update::PosixFileOperations::*flush)(int));

  // Guards rules_, hooks_, calls_, written_, writes_ended_ and pretend_flushes_: the file
  // operations run on the client's threads.
  mutable std::mutex mutex_;
  std::vector<Rule> rules_;
  std::vector<std::pair<FileCall, std::function<void(std::string_view)>>> hooks_;
  int calls_[kFileCallKinds] = {};
  std::map<FileId, Written> written_;
  unsigned long long writes_ended_ = 0;
  bool pretend_flushes_ = false;
  update::PosixFileOperations real_;
};

}  // namespace wn6::testing
