#pragma once

// The attributes and file actions of one posix_spawn, owned for its length. Every child of
// the launcher starts with an empty signal mask and default dispositions (the launcher
// ignores SIGPIPE and blocks SIGINT, and exec would hand both on), in a working folder of
// the caller's, and with no descriptor of the launcher's above the ones it is given: the
// lock file, the log, sockets and whatever a library opened without close-on-exec stay here.

#include <spawn.h>
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace wn6::app {

class SpawnSetup {
 public:
  explicit SpawnSetup(const std::filesystem::path& working_folder);
  ~SpawnSetup();
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // A process group of its own, whose id is the child's pid.
  void OwnProcessGroup();
  // A session of its own: Ctrl+C or a hang-up at the launcher's terminal spares the child.
  void OwnSession();
  // Descriptor `to` of the child is /dev/null, opened with `flags`.
  void OpenNull(int to, int flags);
  // Descriptor `to` of the child is the launcher's `from`.
  void Dup2(int from, int to);

  // Starts `exe` with `args` after its own name, and `environment` ("NAME=value" entries) or,
  // without one, this process's; the child keeps only its descriptors below `first_closed`.
  // The pid, or an ErrnoError naming the program.
  pid_t Spawn(const std::filesystem::path& exe, const std::vector<std::string>& args,
              const std::vector<std::string>* environment, int first_closed);

 private:
  posix_spawnattr_t attributes_;
  posix_spawn_file_actions_t actions_;
  short flags_ = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
};

}  // namespace wn6::app
