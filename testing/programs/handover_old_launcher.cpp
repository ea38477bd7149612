// Stand-in for an old launcher that hands over to a new build: it holds the single-instance
// lock in $XDG_RUNTIME_DIR, listens on its started socket, starts the program named by its
// first argument with "--updated", "--wait-pid", its own pid and the remaining arguments,
// waits up to 20 s for that child to connect, prints "ready <child pid>" (or "not ready"),
// then keeps the lock a further 500 ms before it ends, so the new build must wait for it.

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string runtime = std::getenv("XDG_RUNTIME_DIR");
  const int lock =
      ::open((runtime + "/hWN6Launcher.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock < 0 || ::flock(lock, LOCK_EX | LOCK_NB) != 0) return 3;

  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = runtime + "/hWN6Launcher.started." + std::to_string(::getpid());
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ::unlink(path.c_str());
  if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(listener, 4) != 0)
    return 4;

  std::vector<std::string> args = {argv[1], "--updated", "--wait-pid", std::to_string(::getpid())};
  for (int i = 2; i < argc; ++i) args.emplace_back(argv[i]);
  std::vector<char*> child_argv;
  for (std::string& arg : args) child_argv.push_back(arg.data());
  child_argv.push_back(nullptr);
  pid_t child = -1;
  if (::posix_spawn(&child, argv[1], nullptr, nullptr, child_argv.data(), environ) != 0) return 5;

  bool ready = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!ready && std::chrono::steady_clock::now() < deadline) {
    pollfd entry{.fd = listener, .events = POLLIN, .revents = 0};
    if (::poll(&entry, 1, 100) <= 0) continue;
    const int peer = ::accept(listener, nullptr, nullptr);
    ucred credentials{};
    socklen_t size = sizeof(credentials);
    ready = ::getsockopt(peer, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 &&
            credentials.pid == child;
    ::close(peer);
  }
  std::printf(ready ? "ready %d\n" : "not ready\n", static_cast<int>(child));
  std::fflush(stdout);
  ::unlink(path.c_str());
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  return ready ? 0 : 1;
}
