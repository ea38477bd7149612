// An update killed with SIGKILL at any point (while downloading, between replaces, while
// saving the state, while removing) leaves a folder that the next update brings to exactly
// the release, and a state file that is always readable.
//
// The killed update runs in a child process: this test executable started again with only
// CrashSafetyTest.ChildUpdate selected, which updates the folder through a file-operations
// seam that raises SIGKILL at the chosen call.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "publish/channel_builder.h"
#include "publish/signing_key.h"
#include "testing/channel_fixture.h"
#include "testing/folder_contents.h"
#include "testing/http_test_server.h"
#include "testing/temp_dir.h"
#include "update/engine/update_client.h"
#include "update/engine/update_client_core.h"
#include "update/folder/file_operations.h"
#include "update/format/update_json.h"

extern char** environ;

namespace wn6::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using publish::ChannelFile;
using publish::ChannelOptions;
using testing::FolderContents;
using testing::PatternBytes;
using testing::ReadFile;

enum class Call { Write, Rename, Fsync, Unlink };

// Where the child dies: the `nth` call of a kind whose name passes the filter.
struct KillPoint {
  const char* name;
  Call call;
  int nth;
  enum class Names { Any, State, GameFile } names;
};

// Each update makes, in order: a state save (its twin written, flushed, renamed, the folder
// flushed), the twins of the files (written in pieces of at most 1 MiB, closed, renamed over
// their targets), a forced state save, the removals, the final state save.
constexpr KillPoint kPoints[] = {
    {"writing the first state save", Call::Write, 1, KillPoint::Names::Any},
    {"writing the first twin", Call::Write, 2, KillPoint::Names::Any},
    {"in the middle of the downloads", Call::Write, 5, KillPoint::Names::Any},
    {"before the first replace", Call::Rename, 1, KillPoint::Names::GameFile},
    {"between two replaces", Call::Rename, 4, KillPoint::Names::GameFile},
    {"before the last replace", Call::Rename, 8, KillPoint::Names::GameFile},
    {"flushing the first state save", Call::Fsync, 1, KillPoint::Names::Any},
    {"moving the state saved after the downloads", Call::Rename, 2, KillPoint::Names::State},
    {"deleting a file the release dropped", Call::Unlink, 1, KillPoint::Names::GameFile},
    {"moving the final state", Call::Rename, 3, KillPoint::Names::State},
};

bool Matches(KillPoint::Names names, std::string_view name) {
  const bool state = name.find("state.json") != std::string_view::npos;
  const bool twin = name.ends_with(".wn6tmp");
  switch (names) {
    case KillPoint::Names::Any:
      return true;
    case KillPoint::Names::State:
      return state;
    case KillPoint::Names::GameFile:
      return !state && !twin;
  }
  return false;
}

// The real calls, except that the chosen one kills the process before it happens.
class KillingOperations final : public IFileOperations {
 public:
  explicit KillingOperations(const KillPoint& point) : point_(point) {}

  int RenameAt(int from_dir, const char* from, int to_dir, const char* to) override {
    Enter(Call::Rename, to);
    return real_.RenameAt(from_dir, from, to_dir, to);
  }
  int RenameNoReplaceAt(int from_dir, const char* from, int to_dir, const char* to) override {
    Enter(Call::Rename, to);
    return real_.RenameNoReplaceAt(from_dir, from, to_dir, to);
  }
  int ExchangeAt(int dir_a, const char* a, int dir_b, const char* b) override {
    Enter(Call::Rename, b);
    return real_.ExchangeAt(dir_a, a, dir_b, b);
  }
  int UnlinkAt(int dir, const char* name) override {
    Enter(Call::Unlink, name);
    return real_.UnlinkAt(dir, name);
  }
  int RemoveFolderAt(int dir, const char* name) override {
    Enter(Call::Unlink, name);
    return real_.RemoveFolderAt(dir, name);
  }
  int Write(int fd, std::span<const char> data) override {
    Enter(Call::Write, "");
    return real_.Write(fd, data);
  }
  int Fsync(int fd) override {
    Enter(Call::Fsync, "");
    return real_.Fsync(fd);
  }
  int OpenAt(int dir, const char* name, int flags, mode_t mode, int& fd) override {
    return real_.OpenAt(dir, name, flags, mode, fd);
  }
  int MkdirAt(int dir, const char* name, mode_t mode) override {
    return real_.MkdirAt(dir, name, mode);
  }
  int SyncData(int fd) override { return real_.SyncData(fd); }
  int SyncFileSystem(int fd) override { return real_.SyncFileSystem(fd); }
  int Flock(int fd, int operation) override { return real_.Flock(fd, operation); }
  int Close(int fd) override { return real_.Close(fd); }

 private:
  void Enter(Call call, std::string_view name) {
    if (call != point_.call || !Matches(point_.names, name)) return;
    std::lock_guard lock(mutex_);
    if (++count_ == point_.nth) ::raise(SIGKILL);
  }

  const KillPoint& point_;
  PosixFileOperations real_;
  std::mutex mutex_;  // guards count_
  int count_ = 0;
};

std::vector<ChannelFile> Release(int version) {
  std::vector<ChannelFile> files = {
      {.path = "wn6.exe", .bytes = "game v" + std::to_string(version)},
      {.path = "data/big.pak", .bytes = PatternBytes(version, 3'000'000)},  // several writes
      {.path = "data/empty.txt", .bytes = ""},
  };
  for (int i = 0; i < 8; ++i) {
    // Half the files change from one version to the next; the others stay.
    const int content = i % 2 == 0 ? version * 100 + i : i;
    files.push_back(
        {.path = "data/part" + std::to_string(i), .bytes = PatternBytes(content, 20'000)});
  }
  for (int i = 0; i < 3; ++i) {
    files.push_back({.path = "v" + std::to_string(version) + "/only" + std::to_string(i),
                     .bytes = PatternBytes(version * 1000 + i, 5000)});
  }
  return files;
}

UpdateClientOptions OptionsFor(const fs::path& game, const fs::path& mirror,
                               const std::string& key_pem) {
  UpdateClientSettings settings;
  settings.install_root = game.string();
  settings.base_urls = {Uri::FromLocalPath(mirror)};
  settings.launcher_key_pem = key_pem;
  settings.retry_delay = 1ms;
  return UpdateClientOptions(std::move(settings));
}

// Starts this test program again running only the child test, with its output discarded.
pid_t SpawnChild(const std::vector<std::string>& variables) {
  std::vector<std::string> environment(variables);
  for (char** e = environ; *e != nullptr; ++e) environment.emplace_back(*e);
  std::vector<char*> envp;
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = "/proc/self/exe";
  std::string filter = "--gtest_filter=CrashSafetyTest.ChildUpdate";
  char* argv[] = {program.data(), filter.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int error = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return error == 0 ? pid : -1;
}

TEST(CrashSafetyTest, AKilledUpdateIsFinishedByTheNextOne) {
  testing::TempDir dir("wn6-crash");
  const publish::SigningKey key = publish::SigningKey::Generate();
  const auto sign = [&](std::string_view doc) { return key.SignatureFile(doc); };
  const fs::path key_file = dir / "key.pub";
  testing::WriteFile(key_file, key.PublicPem());
  // Two mirrors, one per release, shared by every round.
  ChannelOptions v2;
  v2.release_id = "r2";
  v2.sequence = 2;
  const fs::path mirror1 = dir / "mirror1";
  const fs::path mirror2 = dir / "mirror2";
  publish::BuildChannel(Release(1), ChannelOptions{}, sign, mirror1);
  publish::BuildChannel(Release(2), v2, sign, mirror2);
  std::map<std::string, std::string> expected;
  for (const ChannelFile& f : Release(2)) expected[f.path] = f.bytes;

  for (std::size_t point = 0; point < std::size(kPoints); ++point) {
    SCOPED_TRACE(kPoints[point].name);
    const fs::path game = dir / ("game" + std::to_string(point));
    UpdateClientOptions first = OptionsFor(game, mirror1, key.PublicPem());
    UpdateClient(first).Update({});
    UpdateClientOptions options = OptionsFor(game, mirror2, key.PublicPem());

    const pid_t child = SpawnChild(
        {"WN6_CRASH_GAME=" + game.string(), "WN6_CRASH_MIRROR=" + mirror2.string(),
         "WN6_CRASH_KEY=" + key_file.string(), "WN6_CRASH_POINT=" + std::to_string(point)});
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the child was not killed at this point (status " << status << ")";

    const fs::path state_file = InstallFolder(game).StatePath();
    ASSERT_TRUE(fs::exists(state_file));
    EXPECT_NO_THROW(UpdateJson::ParseState(ReadFile(state_file))) << "the state file is whole";

    const UpdateResult result = UpdateClient(options).Update({});
    EXPECT_EQ(result.release_id, "r2");
    EXPECT_EQ(FolderContents(game), expected);
    const std::optional<InstallState> state = InstallFolder(game).LoadState();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->release_id, "r2");
    EXPECT_EQ(state->files.size(), expected.size());
  }
}

// The killed half of the test above; does nothing unless started by it.
TEST(CrashSafetyTest, ChildUpdate) {
  const char* game = std::getenv("WN6_CRASH_GAME");
  if (game == nullptr)
    GTEST_SKIP() << "runs only as the child of AKilledUpdateIsFinishedByTheNextOne";
  const KillPoint& point = kPoints[std::atoi(std::getenv("WN6_CRASH_POINT"))];
  UpdateClientOptions options =
      OptionsFor(game, std::getenv("WN6_CRASH_MIRROR"), ReadFile(std::getenv("WN6_CRASH_KEY")));
  KillingOperations operations(point);
  // The client's own operation, with the folder built over the killing seam.
  testing::UpdateThrough(options, game, operations);
  std::_Exit(3);  // the kill point was never reached
}

}  // namespace
}  // namespace wn6::update
