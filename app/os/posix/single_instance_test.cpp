#include "app/os/posix/single_instance.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/fsuid.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "testing/temp_dir.h"
#include "update/base/errors.h"

namespace wn6::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Counts activation callbacks, which arrive on the listener thread.
class Counter {
 public:
  void Add() {
    const std::lock_guard lock(mutex_);
    ++count_;
    changed_.notify_all();
  }
  // The count once it reached `at_least`, or what it is after the wait.
  int WaitFor(int at_least) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 10s, [&] { return count_ >= at_least; });
    return count_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

// Forked children may only make system calls (the parent has threads), so everything they
// use is prepared before the fork.
int ExitCodeOf(pid_t child) {
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

sockaddr_un AddressOf(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  return address;
}

// In the child: connects and sends a byte, answers 0 when the connection was made. The
// listener may close it before the byte goes out; the connection is what counts.
int ConnectAndSend(const sockaddr_un& address) {
  const int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
    return 1;
  const char byte = 1;
  [[maybe_unused]] auto sent = ::send(socket, &byte, 1, MSG_NOSIGNAL);
  return 0;
}

// The stat file of the thread "activate", held open so that it can be read again when no
// new descriptor can be had; -1 when no thread took that name within a few seconds.
int OpenActivateThreadStat() {
  for (int tries = 0; tries < 500; ++tries) {
    for (const fs::directory_entry& task : fs::directory_iterator("/proc/self/task")) {
      std::ifstream comm(task.path() / "comm");
      std::string name;
      std::getline(comm, name);
      if (name == "activate") return ::open((task.path() / "stat").c_str(), O_RDONLY | O_CLOEXEC);
    }
    std::this_thread::sleep_for(10ms);
  }
  return -1;
}

// The processor time the thread has used so far, in clock ticks, from its stat file. No
// stream here: it runs while no descriptor is free, where a sanitizer's check of a stream's
// type, which needs one, reports a fault that is not there.
long ThreadTicks(int stat_fd) {
  char buffer[1024];
  const ssize_t size = ::pread(stat_fd, buffer, sizeof(buffer) - 1, 0);
  if (size <= 0) return -1;
  std::string_view text(buffer, static_cast<std::size_t>(size));
  // After the command in parentheses: the state (field 3) up to stime (field 15).
  text.remove_prefix(text.rfind(')') + 2);
  long ticks = 0;
  for (int number = 3; number <= 15 && !text.empty(); ++number) {
    const std::size_t end = std::min(text.find(' '), text.size());
    if (number >= 14) {
      long value = 0;
      std::from_chars(text.data(), text.data() + end, value);
      ticks += value;
    }
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return ticks;
}

// Lowers this process's descriptor limit and fills every free number below it, so that the
// next descriptor anyone asks for is refused with EMFILE; the destructor puts both back.
class DescriptorsExhausted {
 public:
  DescriptorsExhausted() {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = 64;
    ::setrlimit(RLIMIT_NOFILE, &lowered);
    for (;;) {
      const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (fd < 0) break;
      fillers_.push_back(fd);
    }
  }
  ~DescriptorsExhausted() {
    for (const int fd : fillers_) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved_);
  }
  DescriptorsExhausted(const DescriptorsExhausted&) = delete;
  DescriptorsExhausted& operator=(const DescriptorsExhausted&) = delete;

 private:
  rlimit saved_{};
  std::vector<int> fillers_;
};

class SingleInstanceTest : public ::testing::Test {
 public:
  SingleInstanceTest() { ::chmod(folder_.c_str(), 0700); }

  testing::TempDir temp_{"wn6-single"};
  fs::path folder_ = temp_.path();
  fs::path lock_file_ = folder_ / "hWN6Launcher.lock";
  fs::path socket_ = folder_ / "hWN6Launcher.activate";
};

TEST_F(SingleInstanceTest, OneHolderAtATimeAndTheLockFileStays) {
  EXPECT_FALSE(SingleInstance::IsRunning(folder_));
  EXPECT_FALSE(fs::exists(lock_file_)) << "IsRunning creates nothing";

  auto first = SingleInstance::TryAcquire(folder_);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(SingleInstance::TryAcquire(folder_), nullptr) << "a second acquire in one process";
  EXPECT_TRUE(SingleInstance::IsRunning(folder_));
  EXPECT_TRUE(SingleInstance::IsRunning(folder_)) << "IsRunning takes nothing over";

  first->Dispose();
  first->Dispose();
  EXPECT_TRUE(fs::exists(lock_file_));
  EXPECT_FALSE(SingleInstance::IsRunning(folder_));
  EXPECT_FALSE(SingleInstance::IsRunning(folder_));
  EXPECT_NE(SingleInstance::TryAcquire(folder_), nullptr) << "IsRunning left nothing held";
}

TEST_F(SingleInstanceTest, AKilledHolderLeavesTheLockFree) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  if (holder == 0) {
    const int fd = ::open(lock_file_.c_str(), O_RDWR | O_CREAT, 0600);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
    const char byte = 1;
    [[maybe_unused]] auto written = ::write(ready[1], &byte, 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);

  EXPECT_TRUE(SingleInstance::IsRunning(folder_));
  EXPECT_EQ(SingleInstance::TryAcquire(folder_), nullptr);
  ::kill(holder, SIGKILL);
  EXPECT_EQ(ExitCodeOf(holder), 128 + SIGKILL);
  EXPECT_FALSE(SingleInstance::IsRunning(folder_));
  EXPECT_NE(SingleInstance::TryAcquire(folder_), nullptr);
}

TEST_F(SingleInstanceTest, ListenerCallsBackOncePerSignalAndStopsOnDispose) {
  SingleInstance::SignalActivate(folder_);  // nobody listens: silent
  testing::WriteFile(socket_, "left by a crashed launcher");

  auto instance = SingleInstance::TryAcquire(folder_);
  ASSERT_NE(instance, nullptr);
  Counter counter;
  instance->ListenForActivation([&] { counter.Add(); });
  ASSERT_TRUE(fs::is_socket(socket_)) << "the stale name is replaced";
  EXPECT_THROW(instance->ListenForActivation([] {}), update::InvalidOperationException);

  const sockaddr_un address = AddressOf(socket_);
  const pid_t child = ::fork();
  if (child == 0) ::_exit(ConnectAndSend(address));
  EXPECT_EQ(ExitCodeOf(child), 0);
  EXPECT_EQ(counter.WaitFor(1), 1);

  SingleInstance::SignalActivate(folder_);
  EXPECT_EQ(counter.WaitFor(2), 2);

  instance->Dispose();
  EXPECT_FALSE(fs::exists(socket_));
  EXPECT_TRUE(fs::exists(lock_file_));
  SingleInstance::SignalActivate(folder_);
  EXPECT_FALSE(SingleInstance::IsRunning(folder_));
}

TEST_F(SingleInstanceTest, ListenerIgnoresAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to let a child become another user";
  auto instance = SingleInstance::TryAcquire(folder_);
  ASSERT_NE(instance, nullptr);
  Counter counter;
  instance->ListenForActivation([&] { counter.Add(); });

  const sockaddr_un address = AddressOf(socket_);
  const pid_t child = ::fork();
  if (child == 0) {
    // The peer credentials carry the effective uid; the file-system uid stays root so the
    // private folder can be reached, as if its permissions had been opened to others.
    if (::seteuid(65534) != 0) ::_exit(9);
    ::setfsuid(0);
    ::_exit(ConnectAndSend(address));
  }
  ASSERT_EQ(ExitCodeOf(child), 0) << "the other user reached the socket";

  // Connections are taken in order: once ours has been counted, the other one was seen.
  SingleInstance::SignalActivate(folder_);
  EXPECT_EQ(counter.WaitFor(1), 1);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(counter.WaitFor(1), 1);
}

TEST_F(SingleInstanceTest, ARequestThatCannotBeTakenForLackOfDescriptorsDoesNotSpin) {
  auto instance = SingleInstance::TryAcquire(folder_);
  ASSERT_NE(instance, nullptr);
  Counter counter;
  instance->ListenForActivation([&] { counter.Add(); });
  const sockaddr_un address = AddressOf(socket_);
  const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(client, 0);
  const int stat = OpenActivateThreadStat();
  ASSERT_GE(stat, 0);

  long busy = 0;
  {
    const DescriptorsExhausted exhausted;
    ASSERT_EQ(::open("/dev/null", O_RDONLY | O_CLOEXEC), -1);
    // Queued at once; only the listener's accept needs a descriptor, and there is none.
    ASSERT_EQ(::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    const long before = ThreadTicks(stat);
    ASSERT_GE(before, 0);
    std::this_thread::sleep_for(200ms);
    busy = ThreadTicks(stat) - before;
  }
  EXPECT_LT(busy, ::sysconf(_SC_CLK_TCK) / 20) << "clock ticks the listener burnt in 0.2 s";
  EXPECT_EQ(counter.WaitFor(1), 1) << "the request is taken once descriptors are free again";
  ::close(stat);
  ::close(client);
}

}  // namespace
}  // namespace wn6::app
