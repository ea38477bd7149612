#pragma once

// Runs the launcher executable as a child the way a desktop or a script would start it: an
// environment of its own (no display unless a test gives one), its output in files, and, when
// asked, with standard error closed. Answers how it ended, including the signal of a crash.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

extern char** environ;

namespace wn6::app::testing_support {

struct ChildEnd {
  bool exited = false;
  int code = -1;    // when exited
  int signal = 0;   // when killed by a signal
  std::string out;  // standard output
  std::string err;  // standard error, empty when it was closed
};

struct ChildStart {
  std::vector<std::string> args;
  std::map<std::string, std::string> env;  // added to HOME, XDG_RUNTIME_DIR and PATH
  // Left out of the child's environment, even the ones above: for a start without them.
  std::vector<std::string> unset;
  bool close_stderr = false;
  // Standard output is a pipe that nobody reads any more.
  bool stdout_broken_pipe = false;
  std::chrono::milliseconds limit{60'000};
};

// A started child; Wait collects it.
class Child {
 public:
  Child(const std::filesystem::path& exe, const std::filesystem::path& home, ChildStart start,
        const std::filesystem::path& output_folder, const std::string& tag)
      : start_(std::move(start)),
        out_path_(output_folder / (tag + ".out")),
        err_path_(output_folder / (tag + ".err")) {
    std::vector<std::string> argv{exe.string()};
    argv.insert(argv.end(), start_.args.begin(), start_.args.end());
    // A runtime folder per child, beside its output files: children that a test runs side by
    // side must not meet at one single-instance lock.
    const std::filesystem::path runtime = output_folder / (tag + ".runtime");
    std::map<std::string, std::string> env{
        {"HOME", (home / "home").string()},
        {"XDG_RUNTIME_DIR", runtime.string()},
        {"PATH", "/usr/bin:/bin"},
    };
    std::filesystem::create_directories(home / "home");
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    // The sanitizers' settings reach the child as they reach the test.
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      for (const char* prefix : {"ASAN_", "TSAN_", "UBSAN_", "LSAN_"}) {
        if (entry.rfind(prefix, 0) == 0) {
          const auto eq = entry.find('=');
          env[entry.substr(0, eq)] = entry.substr(eq + 1);
        }
      }
    }
    // Mesa's software Vulkan driver leaks a block that it allocated before the loader unloads
    // it, so LeakSanitizer fails every child that detects GPUs; the children look without it.
    env["VK_LOADER_DRIVERS_DISABLE"] = "*lvp*";
    for (const auto& [name, value] : start_.env) env[name] = value;
    for (const std::string& name : start_.unset) env.erase(name);
    std::vector<std::string> env_text;
    for (const auto& [name, value] : env) env_text.push_back(name + "=" + value);

    std::vector<char*> argv_ptrs, env_ptrs;
    for (auto& a : argv) argv_ptrs.push_back(a.data());
    argv_ptrs.push_back(nullptr);
    for (auto& e : env_text) env_ptrs.push_back(e.data());
    env_ptrs.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    int pipe_fds[2] = {-1, -1};
    if (start_.stdout_broken_pipe && ::pipe2(pipe_fds, O_CLOEXEC) == 0) {
      ::close(pipe_fds[0]);
      posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    } else {
      posix_spawn_file_actions_addopen(&actions, 1, out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0600);
    }
    if (start_.close_stderr) {
      posix_spawn_file_actions_addclose(&actions, 2);
    } else {
      posix_spawn_file_actions_addopen(&actions, 2, err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0600);
    }
    const int failed =
        posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, argv_ptrs.data(), env_ptrs.data());
    posix_spawn_file_actions_destroy(&actions);
    if (pipe_fds[1] >= 0) ::close(pipe_fds[1]);
    if (failed != 0) {
      ADD_FAILURE() << "posix_spawn: " << std::strerror(failed);
      pid_ = -1;
    }
  }
  ~Child() {
    if (pid_ > 0 && !ended_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Sends `signal` to the child while it has not been collected (never to a stale number:
  // kill(-1, ...) would reach every process of the user).
  void Signal(int signal) {
    if (pid_ > 0 && !ended_) ::kill(pid_, signal);
  }

  // True while the child runs.
  bool Running() {
    if (pid_ <= 0 || ended_) return false;
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) Record(status);
    return !ended_;
  }

  // Waits until the standard output written so far satisfies `ready`, the child ends or
  // `limit` passes, and answers that output: for a signal sent at a given point of the run.
  std::string WaitForOutput(const std::function<bool(const std::string&)>& ready,
                            std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const std::string seen = ReadText(out_path_);
      if (ready(seen)) return seen;
      // What it wrote before it ended counts too.
      if (!Running()) return ReadText(out_path_);
      if (std::chrono::steady_clock::now() > deadline) return seen;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  ChildEnd Wait() {
    const auto deadline = std::chrono::steady_clock::now() + start_.limit;
    while (Running()) {
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "the child did not end in time";
        Signal(SIGKILL);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    end_.out = ReadText(out_path_);
    end_.err = start_.close_stderr ? std::string() : ReadText(err_path_);
    return end_;
  }

 private:
  static std::string ReadText(const std::filesystem::path& path) {
    return std::filesystem::exists(path) ? wn6::testing::ReadFile(path) : std::string();
  }
  void Record(int status) {
    ended_ = true;
    if (WIFEXITED(status)) {
      end_.exited = true;
      end_.code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
      end_.signal = WTERMSIG(status);
    }
  }

  ChildStart start_;
  std::filesystem::path out_path_;
  std::filesystem::path err_path_;
  pid_t pid_ = -1;
  bool ended_ = false;
  ChildEnd end_;
};

}  // namespace wn6::app::testing_support
