// Stand-in for a freshly downloaded launcher build, started by the self-update hand-over.
// It reads what to do from "standin.mode" beside itself (first line the behaviour, second
// line the runtime folder) and first writes "standin.report" beside itself: its pid, its
// working folder, its arguments and its open descriptors. Behaviours:
//   signal   report ready on "hWN6Launcher.started.<pid after --wait-pid>", exit 0
//   exit3    exit 3 at once
//   abort    end by SIGABRT at once
//   hang     never report, never end
//   foreign  report ready as another user (uid 65534), then hang

#include <dirent.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

void Report(const fs::path& folder, int argc, char** argv) {
  // Listed before the report is opened, so only what we inherited shows.
  std::vector<int> open_fds;
  DIR* fds = ::opendir("/proc/self/fd");
  while (const dirent* entry = ::readdir(fds)) {
    if (entry->d_name[0] == '.') continue;
    const int fd = std::stoi(entry->d_name);
    if (fd != ::dirfd(fds)) open_fds.push_back(fd);
  }
  ::closedir(fds);
  std::ofstream out(folder / "standin.report");
  out << "pid " << ::getpid() << '\n';
  out << "cwd " << fs::current_path().string() << '\n';
  for (int i = 0; i < argc; ++i) out << "arg " << argv[i] << '\n';
  for (const int fd : open_fds) out << "fd " << fd << '\n';
}

std::string OldPid(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--wait-pid") == 0) return argv[i + 1];
  return "";
}

void SignalReady(const std::string& runtime, const std::string& old_pid) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = runtime + "/hWN6Launcher.started." + old_pid;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  const int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
    const char byte = 1;
    [[maybe_unused]] auto sent = ::send(socket, &byte, 1, MSG_NOSIGNAL);
  }
  ::close(socket);
}

[[noreturn]] void Hang() {
  for (;;) ::pause();
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path folder = fs::read_symlink("/proc/self/exe").parent_path();
  std::string mode;
  std::string runtime;
  {
    std::ifstream in(folder / "standin.mode");
    std::getline(in, mode);
    std::getline(in, runtime);
  }
  Report(folder, argc, argv);
  if (mode == "signal") {
    SignalReady(runtime, OldPid(argc, argv));
    return 0;
  }
  if (mode == "exit3") return 3;
  if (mode == "abort") std::abort();
  if (mode == "foreign") {
    // The kernel records the effective uid at connect; the file-system uid stays root so
    // the private folder can still be reached, as if its permissions had been loosened.
    if (::seteuid(65534) != 0) return 9;
    ::setfsuid(0);
    SignalReady(runtime, OldPid(argc, argv));
  }
  Hang();
}
