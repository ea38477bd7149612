#include "app/os/posix/spawn_setup.h"

#include <signal.h>

#include "update/base/errno_text.h"

namespace wn6::app {

SpawnSetup::SpawnSetup(const std::filesystem::path& working_folder) {
  posix_spawnattr_init(&attributes_);
  posix_spawn_file_actions_init(&actions_);
  sigset_t none;
  sigemptyset(&none);
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes_, &none);
  posix_spawnattr_setsigdefault(&attributes_, &all);
  posix_spawn_file_actions_addchdir_np(&actions_, working_folder.c_str());
}

SpawnSetup::~SpawnSetup() {
  posix_spawn_file_actions_destroy(&actions_);
  posix_spawnattr_destroy(&attributes_);
}

void SpawnSetup::OwnProcessGroup() {
  posix_spawnattr_setpgroup(&attributes_, 0);
  flags_ |= POSIX_SPAWN_SETPGROUP;
}

void SpawnSetup::OwnSession() { flags_ |= POSIX_SPAWN_SETSID; }

void SpawnSetup::OpenNull(int to, int flags) {
  posix_spawn_file_actions_addopen(&actions_, to, "/dev/null", flags, 0);
}

void SpawnSetup::Dup2(int from, int to) { posix_spawn_file_actions_adddup2(&actions_, from, to); }

pid_t SpawnSetup::Spawn(const std::filesystem::path& exe, char* const argv[], char* const envp[],
                        int first_closed) {
  // Last, so the descriptors handed over above are in place before the rest go.
  posix_spawn_file_actions_addclosefrom_np(&actions_, first_closed);
  posix_spawnattr_setflags(&attributes_, flags_);
  pid_t pid = -1;
  const int error = ::posix_spawn(&pid, exe.c_str(), &actions_, &attributes_, argv, envp);
  if (error != 0) throw update::ErrnoError(error, "cannot start '" + exe.string() + "'");
  return pid;
}

}  // namespace wn6::app
