/*
 * Spawns the launcher executable in its proof modes and judges it from outside, by exit code and
 * standard output. In the child-mode tests this process plays the launcher: it hands a descriptor
 * over as number 3, names it in the pipe variable, may write bytes once the child's pid is known,
 * then waits for the code. The codes tell the stages apart: 71 for a variable that gives no
 * number, 72 for a descriptor that is no usable pipe, 73 when no proof could be read, 70 when one
 * was read and refused.
 */
#include "app/os/posix/proof_modes.h"

#include <QDateTime>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "launcher/core/launch/launch_proof.h"
#include "testing/temp_dir.h"

namespace wn6::app {
namespace {

using launcher::launch::LaunchProof;

// The launcher as a proof child: `fd3` becomes its descriptor 3, `variable` its pipe variable
// (none: not set). The test plays the launcher's side.
class ProofChildRun {
 public:
  ProofChildRun(int fd3, std::optional<std::string> variable) {
    // Built from scratch rather than copied, so a pipe variable in the test's own environment
    // cannot reach the child and spoil the "variable missing" case.
    std::vector<std::string> env_text{"PATH=/usr/bin:/bin"};
    if (variable) env_text.push_back("WN6_LAUNCH_PIPE_HANDLE=" + *variable);
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      for (const char* prefix : {"ASAN_", "TSAN_", "UBSAN_", "LSAN_"}) {
        if (entry.rfind(prefix, 0) == 0) env_text.push_back(entry);
      }
    }
    // Holds pointers into the strings of env_text, so it is filled only after the last push_back
    // there: growing that vector later could move the strings and leave the pointers dangling.
    std::vector<char*> envp;
    for (std::string& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string exe = WN6_LAUNCHER_EXE;
    std::string mode = "--proof-child";
    char* argv[] = {exe.data(), mode.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The dup2 action leaves descriptor 3 without close-on-exec, so it survives the exec while the
    // O_CLOEXEC descriptors at other numbers close. A negative fd3 adds no action.
    if (fd3 >= 0) posix_spawn_file_actions_adddup2(&actions, fd3, 3);
    EXPECT_EQ(::posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
  }
  pid_t Pid() const { return pid_; }
  // Reaps the child, so call it once per run: a second waitpid would fail and leave status at 0,
  // which reads as a clean exit. A signal death gives -1.
  int ExitCode() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
};

// Both ends stay open here until the destructor runs, after the child has ended. A child that is
// sent nothing therefore meets a silent pipe, not an end of file.
struct Pipe {
  Pipe() { EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0); }
  ~Pipe() {
    ::close(fds[0]);
    ::close(fds[1]);
  }
  void Write(const QByteArray& bytes) {
    // The few hundred bytes used here fit the pipe's buffer, so the write does not wait for the
    // child. Since the test holds the read end too, a child that exited early cannot cause
    // SIGPIPE.
    EXPECT_EQ(::write(fds[1], bytes.data(), bytes.size()), bytes.size());
  }
  int fds[2];
};

QByteArray Nonce() { return QByteArray(64, 'a'); }
std::int64_t Now() { return QDateTime::currentSecsSinceEpoch(); }

TEST(ProofChildTest, ExitCodesByWhatThePipeHolds) {
  struct Case {
    const char* name;
    std::optional<std::string> variable;  // "3" unless told
    // The bytes for the child of this pid; none writes nothing.
    std::function<std::optional<QByteArray>(pid_t)> proof;
    int code;
  };
  const auto none = [](pid_t) { return std::optional<QByteArray>(); };
  const Case cases[] = {
      {"valid", "3", [](pid_t pid) { return LaunchProof::Compose(pid, Now(), Nonce()); }, 0},
      {"blanks and a sign", " +3 ",
       [](pid_t pid) { return LaunchProof::Compose(pid, Now(), Nonce()); }, 0},
      {"another pid", "3", [](pid_t pid) { return LaunchProof::Compose(pid + 1, Now(), Nonce()); },
       70},
      {"expired", "3", [](pid_t pid) { return LaunchProof::Compose(pid, Now() - 120, Nonce()); },
       70},
      {"malformed", "3", [](pid_t) { return QByteArray("WN6_LAUNCH_PROOF_V1\r\n1\r\n"); }, 70},
      // Read whole by the reading side, refused by the validator.
      {"256 bytes", "3", [](pid_t) { return QByteArray(256, 'x'); }, 70},
      {"257 bytes", "3", [](pid_t) { return QByteArray(257, 'x'); }, 73},
      {"nothing within the wait", "3", none, 73},
      {"variable missing", std::nullopt, none, 71},
      {"variable empty", "", none, 71},
      {"not a number", "three", none, 71},
      {"a number beyond the range", "99999999999999999999", none, 71},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pipe pipe;
    ProofChildRun child(pipe.fds[0], c.variable);
    // A proof names the pid it is meant for, so it can only be composed after the spawn; the child
    // may already be waiting for it.
    if (const auto bytes = c.proof(child.Pid())) pipe.Write(*bytes);
    EXPECT_EQ(child.ExitCode(), c.code);
  }
}

TEST(ProofChildTest, OnlyAnInheritedPipeIsRead) {
  wn6::testing::TempDir dir;
  // The file has bytes to read, so the refusal comes from the kind of descriptor and not from a
  // lack of data.
  wn6::testing::WriteFile(dir / "file", std::string(100, 'x'));
  const int file = ::open((dir / "file").c_str(), O_RDONLY | O_CLOEXEC);
  ProofChildRun on_a_file(file, "3");
  EXPECT_EQ(on_a_file.ExitCode(), 72);
  ::close(file);
  // Descriptor 3 is not open in the child at all.
  ProofChildRun on_nothing(-1, "3");
  EXPECT_EQ(on_nothing.ExitCode(), 72);
  // Standard input is no pipe of ours either, whatever it is.
  ProofChildRun on_stdin(-1, "-1");
  // "-1" does parse as a number, so this ends in 72 and not in the 71 that "three" gives.
  EXPECT_EQ(on_stdin.ExitCode(), 72);
}

TEST(ProofSelfTestTest, TheLauncherFeedsItselfAProof) {
  wn6::testing::TempDir dir;
  const std::string out = (dir / "out").string();
  std::string exe = WN6_LAUNCHER_EXE;
  std::string mode = "--proof-selftest";
  char* argv[] = {exe.data(), mode.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  // Must stop the test on failure: with pid still -1, the waitpid below would wait for any child.
  ASSERT_EQ(::posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(wn6::testing::ReadFile(out),
            "proof self-test: starting child\n"
            "proof self-test: pump Consumed, child exit 0\n");
}

}  // namespace
}  // namespace wn6::app
