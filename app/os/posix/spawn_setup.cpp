/*
 * Gathers how a child process is to start, then starts it with posix_spawn. The constructor sets
 * the signal state and working folder, the optional calls add flags or descriptor actions, and
 * Spawn appends the closing action and applies the flags. The child runs file actions in the order
 * they were added, so calls to OpenNull and Dup2 must come before Spawn and in the order they
 * should take effect.
 */
#include "app/os/posix/spawn_setup.h"

#include <signal.h>

#include "update/base/errno_text.h"

extern char** environ;

namespace wn6::app {

namespace {

// The strings as the null-ended array of pointers exec expects.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  // The pointers lead into the strings' own buffers, so `texts` must stay alive and unchanged
  // while they are used.
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

SpawnSetup::SpawnSetup(const std::filesystem::path& working_folder) {
  posix_spawnattr_init(&attributes_);
  posix_spawn_file_actions_init(&actions_);
  sigset_t none;
  sigemptyset(&none);
  sigset_t all;
  sigfillset(&all);
  // The two signal sets take effect only through the matching bits that flags_ starts with.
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

// A duplicate made by dup2 does not inherit close-on-exec, so a `from` opened with it still
// reaches the child as `to`.
void SpawnSetup::Dup2(int from, int to) { posix_spawn_file_actions_adddup2(&actions_, from, to); }

pid_t SpawnSetup::Spawn(const std::filesystem::path& exe, const std::vector<std::string>& args,
                        const std::vector<std::string>* environment, int first_closed) {
  // posix_spawn takes arrays of writable strings; these copies outlive the call.
  std::vector<std::string> argv_texts{exe.string()};
  argv_texts.insert(argv_texts.end(), args.begin(), args.end());
  // Null and empty differ: null passes on this process's environment, an empty vector starts the
  // child with no variables.
  std::vector<std::string> env_texts = environment ? *environment : std::vector<std::string>();
  const std::vector<char*> argv = Pointers(argv_texts);
  const std::vector<char*> envp = Pointers(env_texts);

  // Last, so the descriptors handed over above are in place before the rest go.
  posix_spawn_file_actions_addclosefrom_np(&actions_, first_closed);
  posix_spawnattr_setflags(&attributes_, flags_);
  pid_t pid = -1;
  // posix_spawn returns its error number instead of setting errno.
  const int error = ::posix_spawn(&pid, exe.c_str(), &actions_, &attributes_, argv.data(),
                                  environment ? envp.data() : environ);
  if (error != 0) throw update::ErrnoError(error, "cannot start '" + exe.string() + "'");
  return pid;
}

}  // namespace wn6::app
