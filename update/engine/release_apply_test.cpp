#include "update/engine/release_apply.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <random>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "publish/channel_builder.h"
#include "publish/signing_key.h"
#include "testing/closed_loopback_port.h"
#include "testing/faulty_file_operations.h"
#include "testing/folder_contents.h"
#include "testing/http_test_server.h"
#include "testing/temp_dir.h"
#include "update/base/errors.h"
#include "update/engine/decode_pool.h"
#include "update/engine/job_plan.h"
#include "update/engine/range_job_runner.h"
#include "update/folder/temporary_game_file.h"
#include "update/format/update_json.h"
#include "update/net/http_client_source.h"

namespace wn6::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using publish::BuiltChannel;
using publish::ChannelFile;
using publish::ChannelOptions;
using testing::ChannelContents;
using testing::FaultyFileOperations;
using testing::FileCall;
using testing::FolderContents;
using testing::HttpFault;
using testing::HttpRecordedRequest;
using testing::HttpReply;
using testing::HttpTestServer;
using testing::PatternBytes;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Bytes that do not compress, so a file of them makes a frame of about its own size.
std::string NoiseBytes(std::uint32_t seed, std::size_t length) {
  std::mt19937 random(seed);
  std::string bytes(length, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// Twins (".wn6tmp") anywhere in the folder.
std::vector<std::string> Twins(const fs::path& root) {
  std::vector<std::string> twins;
  if (!fs::exists(root)) return twins;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.path().string().ends_with(".wn6tmp")) twins.push_back(entry.path().string());
  }
  return twins;
}

// A game folder, a mirror folder served by two loopback servers, a run-time signing key and
// what an apply borrows from a client.
class ReleaseApplyTest : public ::testing::Test {
 protected:
  ReleaseApplyTest() {
    mirror_a_.ServeFolder(dir_ / "mirror");
    mirror_b_.ServeFolder(dir_ / "mirror");
    settings_.install_root = Game().string();
    settings_.base_urls = {mirror_a_.BaseUrl()};
    settings_.retry_delay = 1ms;
    settings_.download_parallelism = 3;
    settings_.free_space_probe = [](const std::string&) {
      return std::optional<std::int64_t>(std::int64_t{1} << 40);
    };
    settings_.diagnostics = [this](std::string_view what, const std::exception_ptr& e) {
      std::lock_guard lock(mutex_);
      diagnostics_.push_back(std::string(what) + ": " + MessageOf(e));
    };
  }

  fs::path Game() const { return dir_ / "game"; }
  fs::path Mirror() const { return dir_ / "mirror"; }

  BuiltChannel Publish(const std::vector<ChannelFile>& files, ChannelOptions options = {}) {
    return publish::BuildChannel(
        files, options, [this](std::string_view doc) { return key_.SignatureFile(doc); }, Mirror());
  }

  // The check of a release as the release check would make it for `paths` (all files
  // when none are named).
  static UpdateCheck CheckOf(const BuiltChannel& built,
                             const std::optional<std::set<std::string>>& paths = std::nullopt) {
    UpdateCheck check{.base_url = Uri::Parse("http://127.0.0.1/")};
    check.pointer = UpdateJson::ParseReleasePointer(built.pointer_json);
    check.manifest = UpdateJson::ParseManifest(built.manifest_json);
    for (std::size_t i = 0; i < check.manifest.files.size(); ++i) {
      if (!paths || paths->contains(check.manifest.files[i].path)) check.to_download.push_back(i);
    }
    return check;
  }

  UpdateResult Apply(const UpdateCheck& check, std::stop_token token = {}) {
    InstallFolder folder(Game(), *faults_, 1ms);
    ProgressTracker tracker([this](const UpdateProgress& p) { OnProgress(p); }, 5ms);
    const ApplyEnvironment environment{settings_, source_, folder, tracker, client_lock_};
    return ApplyRelease(environment, check, std::move(token));
  }

  // Runs the apply and returns the UpdateException it must throw.
  UpdateException ApplyFails(const UpdateCheck& check, std::stop_token token = {}) {
    try {
      Apply(check, std::move(token));
    } catch (const UpdateException& e) {
      return e;
    }
    ADD_FAILURE() << "the apply succeeded";
    return UpdateException(UpdateErrorKind::Unavailable, "none");
  }

  std::optional<InstallState> State() const { return InstallFolder(Game()).LoadState(); }

  // The range jobs of all of `built`, with an apply's folder, tracker and context around them
  // and the downloads begun: for the tests that run a single job by hand. Built in place.
  struct JobsByHand {
    JobsByHand(ReleaseApplyTest& test, net::IHttpSource& source, const BuiltChannel& built)
        : folder(test.Game(), *test.faults_, 1ms),
          environment{test.settings_, source, folder, tracker, test.client_lock_},
          context(environment, state),
          check(CheckOf(built)),
          jobs(PlanJobs(check.manifest.files, test.settings_.max_gap_bytes,
                        test.settings_.max_range_bytes)) {
      context.BeginDownloads();
    }

    InstallFolder folder;
    ProgressTracker tracker{nullptr, 5ms};
    const ApplyEnvironment environment;
    InstallState state;
    ApplyContext context;
    const UpdateCheck check;
    const std::vector<RangeJob> jobs;
  };

  std::vector<std::string> PackRanges(const HttpTestServer& server) const {
    std::vector<std::string> ranges;
    for (const auto& request : server.Requests()) {
      if (request.target.starts_with("/packs/")) ranges.push_back(request.Range().value_or(""));
    }
    return ranges;
  }

  virtual void OnProgress(const UpdateProgress& progress) {
    std::lock_guard lock(mutex_);
    phases_.push_back(progress.phase);
    if (on_progress_) on_progress_(progress);
  }

  TempDir dir_;
  publish::SigningKey key_ = publish::SigningKey::Generate();
  HttpTestServer mirror_a_;
  HttpTestServer mirror_b_;
  net::HttpClientSource source_{"wn6-test", 2s};
  std::unique_ptr<FaultyFileOperations> faults_ = std::make_unique<FaultyFileOperations>();
  UpdateClientSettings settings_;
  std::mutex client_lock_;  // the client lock of the apply: the install state it updates

  // Guards phases_ while an apply runs (reports come from its threads); the tests read it
  // after the apply has ended.
  std::mutex mutex_;
  std::vector<UpdatePhase> phases_;
  std::vector<std::string> diagnostics_;
  std::function<void(const UpdateProgress&)> on_progress_;
};

// A release with what real ones have: nested folders, sizes from a byte to megabytes, an
// empty file, and two files with the same content (one frame, written once, copied once).
std::vector<ChannelFile> MixedRelease() {
  return {
      {.path = "wn6.exe", .bytes = PatternBytes(0, 300'000)},
      {.path = "data/a.pak", .bytes = PatternBytes(7, 2'500'000)},
      {.path = "data/b.pak", .bytes = std::string(1'200'000, 'b')},
      {.path = "data/sub/deep/c.txt", .bytes = "c"},
      {.path = "data/empty.log", .bytes = ""},
      {.path = "copy1/shared.bin", .bytes = PatternBytes(99, 70'000)},
      {.path = "copy2/shared.bin", .bytes = PatternBytes(99, 70'000)},
  };
}

TEST_F(ReleaseApplyTest, FreshInstallWritesTheReleaseAndRecordsEveryFile) {
  const std::vector<ChannelFile> files = MixedRelease();
  ChannelOptions options;
  options.pack_count = 2;
  options.release_id = "r7";
  options.sequence = 7;
  const BuiltChannel built = Publish(files, options);

  const UpdateResult result = Apply(CheckOf(built));

  EXPECT_EQ(FolderContents(Game()), ChannelContents(files));
  EXPECT_TRUE(Twins(Game()).empty());
  EXPECT_EQ(result.release_id, "r7");
  EXPECT_EQ(result.sequence, 7);
  EXPECT_EQ(result.files_downloaded, 7);
  EXPECT_EQ(result.files_removed, 0);
  std::int64_t frame_bytes = 0;
  std::set<std::pair<std::string, std::int64_t>> frames;
  for (const auto& f : built.files) {
    if (f.size > 0 && frames.insert({f.pack, f.offset}).second) frame_bytes += f.csize;
  }
  EXPECT_EQ(result.bytes_downloaded, frame_bytes) << "the shared frame is fetched once";
  EXPECT_EQ(mirror_a_.BodyBytesSent(), frame_bytes) << "no frame is fetched twice";

  const std::optional<InstallState> state = State();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->release_id, "r7");
  EXPECT_EQ(state->sequence, 7);
  EXPECT_EQ(state->highest_sequence, 7);
  EXPECT_EQ(state->channel, "live");
  ASSERT_EQ(state->files.size(), files.size());
  for (const auto& f : built.files) {
    const InstalledFile& record = state->files.at(f.path);
    EXPECT_EQ(record.sha256, f.sha256) << f.path;
    EXPECT_EQ(record.size, f.size) << f.path;
  }
  std::lock_guard lock(mutex_);
  EXPECT_NE(std::find(phases_.begin(), phases_.end(), UpdatePhase::Downloading), phases_.end());
  EXPECT_EQ(phases_.back(), UpdatePhase::Done);
}

TEST_F(ReleaseApplyTest, AFileNamedLikeTheStateFolderBelowTheTopIsInstalled) {
  // Only the top-level ".hwn6" is the launcher's; the first file written is this one.
  const std::vector<ChannelFile> files = {{.path = "mods/.hwn6", .bytes = "a mod's own file"}};
  const BuiltChannel built = Publish(files);

  Apply(CheckOf(built));

  EXPECT_EQ(FolderContents(Game()), ChannelContents(files));
  ASSERT_TRUE(State());
  EXPECT_TRUE(State()->files.contains("mods/.hwn6"));
}

TEST_F(ReleaseApplyTest, UpdateChangesAddsAndRemovesFiles) {
  Apply(CheckOf(Publish({{.path = "wn6.exe", .bytes = "old exe"},
                         {.path = "keep.txt", .bytes = "kept"},
                         {.path = "dropped/file.txt", .bytes = "dropped"},
                         {.path = "readonly.dat", .bytes = "read only"}})));
  // What a player's folder gathers besides the release.
  ::chmod((Game() / "readonly.dat").c_str(), 0444);
  WriteFile(Game() / "listed-for-removal.txt", "remove me");
  WriteFile(Game() / "player-notes.txt", "never recorded, never touched");

  ChannelOptions options;
  options.release_id = "r2";
  options.sequence = 2;
  options.remove = {"listed-for-removal.txt", "never-existed.txt"};
  const std::vector<ChannelFile> release = {{.path = "wn6.exe", .bytes = "new exe, longer"},
                                            {.path = "keep.txt", .bytes = "kept"},
                                            {.path = "new/added.txt", .bytes = "added"}};
  const BuiltChannel built = Publish(release, options);
  const UpdateResult result =
      Apply(CheckOf(built, std::set<std::string>{"wn6.exe", "new/added.txt"}));

  std::map<std::string, std::string> expected = ChannelContents(release);
  expected["player-notes.txt"] = "never recorded, never touched";
  EXPECT_EQ(FolderContents(Game()), expected);
  EXPECT_EQ(result.files_downloaded, 2);
  EXPECT_EQ(result.files_removed, 3);  // the listed file, the dropped one, the read-only one
  const InstallState state = State().value();
  EXPECT_EQ(state.release_id, "r2");
  std::set<std::string> recorded;
  for (const auto& [path, record] : state.files) recorded.insert(path);
  EXPECT_EQ(recorded, (std::set<std::string>{"wn6.exe", "keep.txt", "new/added.txt"}));
  EXPECT_TRUE(fs::is_directory(Game() / "dropped")) << "folders are never deleted";
}

TEST_F(ReleaseApplyTest, StaleRecordsOfLinksFoldersAndAddOnsAreDroppedButNothingIsDeleted) {
  TempDir outside;
  WriteFile(outside / "victim.txt", "outside the game");
  Apply(CheckOf(Publish({{.path = "wn6.exe", .bytes = "exe"},
                         {.path = "was-a-file", .bytes = "file"},
                         {.path = "via/link.txt", .bytes = "linked"},
                         {.path = "link-itself.txt", .bytes = "link"}})));
  // Replace what was installed with things the removal must leave alone, and record a
  // graphics add-on file as if an older launcher had installed it.
  fs::remove(Game() / "was-a-file");
  fs::create_directory(Game() / "was-a-file");
  fs::remove_all(Game() / "via");
  fs::create_directory_symlink(outside.path(), Game() / "via");
  fs::rename(outside / "victim.txt", outside / "link.txt");
  fs::remove(Game() / "link-itself.txt");
  fs::create_symlink(outside / "link.txt", Game() / "link-itself.txt");
  WriteFile(Game() / "d3d9.dll", "player's add-on");
  InstallState state = State().value();
  state.files["d3d9.dll"] = InstalledFile{.size = 15, .mtime = 1, .sha256 = std::string(64, '0')};
  InstallFolder(Game()).SaveState(state);

  ChannelOptions options;
  options.release_id = "r2";
  options.sequence = 2;
  const UpdateResult result = Apply(
      CheckOf(Publish({{.path = "wn6.exe", .bytes = "exe"}}, options), std::set<std::string>{}));

  EXPECT_EQ(result.files_removed, 0);
  EXPECT_TRUE(fs::is_directory(Game() / "was-a-file"));
  EXPECT_EQ(ReadFile(outside / "link.txt"), "outside the game");
  EXPECT_TRUE(fs::is_symlink(Game() / "link-itself.txt"));
  EXPECT_EQ(ReadFile(Game() / "d3d9.dll"), "player's add-on");
  const InstallState after = State().value();
  ASSERT_EQ(after.files.size(), 1u);
  EXPECT_TRUE(after.files.contains("wn6.exe"));
}

// A release may ship a file named like the twin of one it drops: the sweep of the dropped
// file's twins leaves it, as it is the release's.
TEST_F(ReleaseApplyTest, AFileNamedLikeTheTwinOfADroppedFileStays) {
  Apply(CheckOf(Publish({{.path = "data/a.bin", .bytes = "r1's file"}})));
  ChannelOptions options;
  options.release_id = "r2";
  options.sequence = 2;
  const std::vector<ChannelFile> release = {{.path = "data/a.bin.wn6tmp", .bytes = "r2's file"}};

  Apply(CheckOf(Publish(release, options)));

  EXPECT_EQ(FolderContents(Game()), ChannelContents(release));
  ASSERT_TRUE(State());
  EXPECT_TRUE(State()->files.contains("data/a.bin.wn6tmp"));
}

TEST_F(ReleaseApplyTest, TwinsLeftBesideDroppedFilesGoToo) {
  Apply(CheckOf(Publish({{.path = "wn6.exe", .bytes = "exe"},
                         {.path = "old/dropped.bin", .bytes = "dropped by r2"}})));
  // Twins a crash left: of a kept file, of a recorded file the release drops, of a file on
  // the remove list, and one of a file the launcher never knew, which is not its to delete.
  for (const char* twin :
       {"wn6.exe.wn6tmp", "old/dropped.bin.wn6tmp", "listed.bin.wn6tmp", "player.bin.wn6tmp"}) {
    WriteFile(Game() / twin, "half-written");
  }
  ChannelOptions options;
  options.release_id = "r2";
  options.sequence = 2;
  options.remove = {"listed.bin"};

  // Twins are found by their exact names: one in other letters is not the launcher's, and
  // neither is a folder at a twin's name.
  WriteFile(Game() / "WN6.EXE.wn6tmp", "the player's");
  fs::create_directories(Game() / "sub" / "kept.bin.wn6tmp");

  Apply(
      CheckOf(Publish({{.path = "wn6.exe", .bytes = "exe"}, {.path = "sub/kept.bin", .bytes = "k"}},
                      options),
              std::set<std::string>{}));

  std::vector<std::string> left = Twins(Game());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{(Game() / "WN6.EXE.wn6tmp").string(),
                                            (Game() / "player.bin.wn6tmp").string(),
                                            (Game() / "sub" / "kept.bin.wn6tmp").string()}));
  EXPECT_FALSE(fs::exists(Game() / "old/dropped.bin"));
}

TEST_F(ReleaseApplyTest, EveryFileIsOnTheDiskBeforeAStateThatRecordsIt) {
  // Otherwise a power cut can leave a recorded file holding zeros (or nothing) with the
  // recorded size and time, and the quick check would trust it.
  const BuiltChannel built = Publish(MixedRelease());
  const fs::path state_twin = InstallFolder(Game()).StatePath().string() + ".tmp";
  int saves_with_files = 0;
  std::vector<std::string> unflushed;  // under the client lock, as the saves are
  faults_->Before(FileCall::Rename, [&](std::string_view to) {
    if (to != "state.json") return;
    const InstallState saved = UpdateJson::ParseState(ReadFile(state_twin));
    if (!saved.files.empty()) ++saves_with_files;
    for (const auto& [path, record] : saved.files) {
      const testing::FileData data = faults_->DataOf(Game() / path);
      if (record.size > 0 && data != testing::FileData::Flushed) unflushed.push_back(path);
    }
  });

  Apply(CheckOf(built));

  EXPECT_EQ(saves_with_files, 2) << "after the downloads and at the end";
  EXPECT_EQ(unflushed, std::vector<std::string>{});
}

TEST_F(ReleaseApplyTest, TheFlushBeforeAStateSaveLeavesTheClientLockFree) {
  // A flush of a large install takes seconds; the jobs must go on recording files meanwhile.
  const BuiltChannel built = Publish(MixedRelease());
  int flushes = 0;
  int blocked = 0;
  faults_->Before(FileCall::SyncFileSystem, [&] {
    ++flushes;
    auto locked = std::async(std::launch::async, [this] { std::lock_guard lock(client_lock_); });
    if (locked.wait_for(5s) != std::future_status::ready) ++blocked;
  });

  Apply(CheckOf(built));

  EXPECT_GE(flushes, 2);
  EXPECT_EQ(blocked, 0) << "a flush ran under the client lock";
}

TEST_F(ReleaseApplyTest, NothingToDoStillRaisesTheFloorAndSavesThreeTimes) {
  const BuiltChannel built = Publish({{.path = "wn6.exe", .bytes = "exe"}});
  int probes = 0;
  settings_.free_space_probe = [&](const std::string&) {
    ++probes;
    return std::optional<std::int64_t>(0);
  };
  UpdateCheck check = CheckOf(built, std::set<std::string>{});
  check.pointer.sequence = 40;
  check.pointer.release_id = "r40";

  const UpdateResult result = Apply(check);

  EXPECT_EQ(result, (UpdateResult{"r40", 40, 0, 0, 0, result.elapsed}));
  EXPECT_EQ(probes, 0);
  // Saved after the floor, the downloads and at the end; the save after the downloads
  // (there were none) would write what is there already, so it writes nothing.
  EXPECT_EQ(faults_->Calls(FileCall::Rename), 2)
      << "the floor, then the release; not the downloads";
  EXPECT_EQ(faults_->Calls(FileCall::Fsync), 4) << "file and folder of each save that wrote";
  EXPECT_EQ(State()->highest_sequence, 40);
  EXPECT_TRUE(PackRanges(mirror_a_).empty());
}

TEST_F(ReleaseApplyTest, RefusesAReleaseForANewerLauncherBeforeTouchingAnything) {
  ChannelOptions options;
  options.min_launcher_version = "1.0.1";
  const UpdateException error =
      ApplyFails(CheckOf(Publish({{.path = "wn6.exe", .bytes = "x"}}, options)));
  EXPECT_EQ(error.Kind(), UpdateErrorKind::LauncherTooOld);
  EXPECT_EQ(error.Message(), "this release needs launcher 1.0.1 or newer");
  EXPECT_FALSE(fs::exists(Game()));
}

TEST_F(ReleaseApplyTest, SizesThatWouldWrapAreRefusedBeforeAnythingIsTouched) {
  // Two files of 2^62 bytes: a total that wrapped negative used to pass the free-space
  // check and fail only once the downloads ran.
  UpdateCheck check = CheckOf(Publish({{.path = "a", .bytes = "x"}, {.path = "b", .bytes = "y"}}));
  for (FileEntry& f : check.manifest.files) f.size = std::int64_t{1} << 62;
  const UpdateException error = ApplyFails(check);
  EXPECT_EQ(error.Kind(), UpdateErrorKind::InvalidData);
  EXPECT_EQ(error.Message(), "manifest sizes add up to more than 9223372036854775807 bytes");
  EXPECT_FALSE(fs::exists(Game()));
  EXPECT_TRUE(PackRanges(mirror_a_).empty());
}

TEST_F(ReleaseApplyTest, TooLittleFreeSpaceFailsBeforeAnyDownload) {
  settings_.free_space_probe = [](const std::string&) {
    return std::optional<std::int64_t>(512 * 1024 * 1024);
  };
  const BuiltChannel built = Publish(MixedRelease());
  const UpdateException error = ApplyFails(CheckOf(built));
  EXPECT_EQ(error.Kind(), UpdateErrorKind::DiskSpace);
  EXPECT_EQ(error.Message(), "not enough free space: 515.9 MB needed, 512.0 MB free");
  EXPECT_TRUE(PackRanges(mirror_a_).empty());
  EXPECT_TRUE(FolderContents(Game()).empty());
  EXPECT_FALSE(State()) << "nothing was saved either";
}

TEST_F(ReleaseApplyTest, ARetryAsksOnlyForTheFramesNotYetWritten) {
  // Five small files in one pack make one request of five frames; the first mirror drops
  // the connection in the middle of the fourth.
  std::vector<ChannelFile> files;
  for (int i = 0; i < 5; ++i) {
    files.push_back({.path = "f" + std::to_string(i), .bytes = PatternBytes(i * 1000, 20'000)});
  }
  const BuiltChannel built = Publish(files);
  const publish::BuiltFile& fourth = *built.Find("f3");
  const publish::BuiltFile& last = *built.Find("f4");
  const std::string pack = "/packs/" + fourth.pack + ".pack";
  mirror_a_.SetFault(pack, HttpFault{.drop_after = fourth.offset + fourth.csize / 2});
  settings_.base_urls = {mirror_a_.BaseUrl(), mirror_b_.BaseUrl()};

  const UpdateResult result = Apply(CheckOf(built));

  EXPECT_EQ(FolderContents(Game()), ChannelContents(files));
  EXPECT_EQ(PackRanges(mirror_a_),
            std::vector<std::string>{"bytes=0-" + std::to_string(last.offset + last.csize - 1)});
  EXPECT_EQ(PackRanges(mirror_b_),
            std::vector<std::string>{"bytes=" + std::to_string(fourth.offset) + "-" +
                                     std::to_string(last.offset + last.csize - 1)});
  EXPECT_EQ(result.bytes_downloaded, last.offset + last.csize);
}

TEST_F(ReleaseApplyTest, AFrameCutOffMidwayCountsOnceInTheProgress) {
  std::vector<ChannelFile> files;
  for (int i = 0; i < 5; ++i) {
    files.push_back({.path = "f" + std::to_string(i), .bytes = PatternBytes(i * 1000, 20'000)});
  }
  const BuiltChannel built = Publish(files);
  const publish::BuiltFile& fourth = *built.Find("f3");
  mirror_a_.SetFault("/packs/" + fourth.pack + ".pack",
                     HttpFault{.drop_after = fourth.offset + fourth.csize / 2});
  settings_.base_urls = {mirror_a_.BaseUrl(), mirror_b_.BaseUrl()};
  JobsByHand run(*this, source_, built);
  ASSERT_EQ(run.jobs.size(), 1u);
  std::int64_t frame_bytes = 0;
  for (const Frame& frame : run.jobs[0].frames) frame_bytes += frame.csize;

  const JobResult written = RunJob(run.context, run.jobs[0], {});

  EXPECT_EQ(written.written_bytes, frame_bytes);
  EXPECT_EQ(written.written_files, 5);
  EXPECT_EQ(run.tracker.FilesDone(), 5);
  EXPECT_EQ(run.tracker.BytesDone(), frame_bytes)
      << "the counted part of the cut frame is taken back";
  EXPECT_GT(run.tracker.Transferred(), frame_bytes) << "what crossed the network stays counted";
  EXPECT_EQ(run.state.files.size(), 5u);
}

TEST_F(ReleaseApplyTest, AFrameWhoseCopyFailsOnceCountsItsFilesOnceInTheProgress) {
  // Three files of one content share a frame; the first copy's twin cannot be made at the
  // first try, so the frame is written again from its start.
  const std::string shared = PatternBytes(99, 70'000);
  const std::vector<ChannelFile> files = {
      {.path = "a/shared.bin", .bytes = shared},
      {.path = "b/shared.bin", .bytes = shared},
      {.path = "c/shared.bin", .bytes = shared},
      {.path = "other.bin", .bytes = PatternBytes(5, 20'000)},
  };
  const BuiltChannel built = Publish(files);
  faults_->Fail(FileCall::Open, EACCES, 1, TemporaryGameFile::TwinName("shared.bin"), 1);
  JobsByHand run(*this, source_, built);
  ASSERT_EQ(run.jobs.size(), 1u);
  ASSERT_EQ(run.jobs[0].frames.size(), 2u);

  const JobResult written = RunJob(run.context, run.jobs[0], {});

  EXPECT_EQ(FolderContents(Game()), ChannelContents(files));
  EXPECT_EQ(written.written_files, 4);
  EXPECT_EQ(run.tracker.FilesDone(), 4) << "the files written before the failed copy count once";
}

TEST_F(ReleaseApplyTest, ACopyOfAFileThatChangedOnTheDiskAfterItsCheckIsNotInstalled) {
  // The second file of a shared frame is copied from the first once that is in place. The
  // first one changes on the disk (same size) just before the copy is made.
  const std::string shared = PatternBytes(99, 70'000);
  const std::vector<ChannelFile> files = {
      {.path = "a/shared.bin", .bytes = shared},
      {.path = "b/shared.bin", .bytes = shared},
  };
  const BuiltChannel built = Publish(files);
  int twins = 0;
  faults_->Before(FileCall::Open, [&](std::string_view name) {
    if (name.find(TemporaryGameFile::TwinName("shared.bin")) == std::string_view::npos) return;
    if (++twins != 2) return;
    for (const char* path : {"a/shared.bin", "b/shared.bin"}) {
      const int fd = ::open((Game() / path).c_str(), O_WRONLY | O_CLOEXEC);
      if (fd < 0) continue;
      const std::string other(shared.size(), 'x');
      ASSERT_EQ(::pwrite(fd, other.data(), other.size(), 0), static_cast<ssize_t>(other.size()));
      ::close(fd);
    }
  });

  Apply(CheckOf(built));

  EXPECT_GE(twins, 2) << "the change came before the copy";
  EXPECT_EQ(FolderContents(Game()), ChannelContents(files));
}

TEST_F(ReleaseApplyTest, AnAnswerLongerThanItsRangeEndsAtTheLastFrame) {
  // Mirrors whose ranged answers carry the range and then more, without a Content-Length
  // (one that says the body is longer than the range is refused before the body): some
  // bytes in one piece with the end of the last frame, or a body that never ends.
  struct Case {
    const char* name;
    std::function<void(const std::string& pack, const std::string& bytes)> serve;
  };
  const Case cases[] = {
      {"100 bytes more",
       [&](const std::string& pack, const std::string& bytes) {
         mirror_a_.SetHandler("/packs/" + pack + ".pack", [bytes](const HttpRecordedRequest& r) {
           const std::string range = r.Range().value_or("bytes=0-0");
           const std::size_t dash = range.find('-');
           const std::size_t first = std::stoul(range.substr(6, dash - 6));
           const std::size_t last = std::stoul(range.substr(dash + 1));
           HttpReply reply{.status = 206};
           reply.headers = {{"Content-Range", "bytes " + std::to_string(first) + "-" +
                                                  std::to_string(last) + "/" +
                                                  std::to_string(bytes.size())}};
           reply.body = bytes.substr(first, last - first + 1) + std::string(100, 'x');
           reply.close_delimited = true;
           return reply;
         });
       }},
      {"a body without end",
       [&](const std::string& pack, const std::string&) {
         mirror_a_.SetFault("/packs/" + pack + ".pack",
                            HttpFault{.overrun = std::int64_t{1} << 50});
       }},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Game());
    // Each round its own pack, so the first round's answers stay the first round's.
    std::vector<ChannelFile> files;
    for (int i = 0; i < 3; ++i) {
      files.push_back({.path = "f" + std::to_string(i),
                       .bytes = PatternBytes(round * 10'000 + i * 1000, 2'000)});
    }
    ++round;
    const BuiltChannel built = Publish(files);
    const std::string pack = built.files[0].pack;
    c.serve(pack, ReadFile(Mirror() / "packs" / (pack + ".pack")));
    std::stop_source stop;
    std::future<UpdateResult> applying =
        std::async(std::launch::async, [&] { return Apply(CheckOf(built), stop.get_token()); });

    const bool ended = applying.wait_for(10s) == std::future_status::ready;
    stop.request_stop();

    EXPECT_TRUE(ended) << "the apply waits for ever for the bytes past the last frame to go";
    try {
      EXPECT_EQ(applying.get().files_downloaded, 3);
    } catch (const std::exception& e) {
      if (ended) ADD_FAILURE() << "the apply failed: " << e.what();
    }
    EXPECT_EQ(FolderContents(Game()), ChannelContents(files));
  }
}

TEST_F(ReleaseApplyTest, ALargeFrameBrokenOffMidwayIsFetchedAgainFromItsStart) {
  // A frame of several pieces between two small ones; the first mirror breaks off inside
  // one of its pieces, by closing the connection or by going silent.
  struct Case {
    const char* name;
    HttpFault fault;
  };
  const std::vector<ChannelFile> files = {
      {.path = "a", .bytes = PatternBytes(0, 20'000)},
      {.path = "big", .bytes = NoiseBytes(1, 1'500'000)},
      {.path = "z", .bytes = PatternBytes(7, 20'000)},
  };
  const BuiltChannel built = Publish(files);
  const publish::BuiltFile& big = *built.Find("big");
  const publish::BuiltFile& last = *built.Find("z");
  ASSERT_GT(big.csize, 4 * 256 * 1024);
  const std::int64_t cut = big.offset + 700'000;
  const Case cases[] = {
      {"dropped", HttpFault{.drop_after = cut}},
      {"stalled", HttpFault{.stall_after = cut}},
  };
  net::HttpClientSource impatient("wn6-test", 200ms);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Game());
    HttpTestServer breaking;
    HttpTestServer good;
    breaking.ServeFolder(Mirror());
    good.ServeFolder(Mirror());
    breaking.SetFault("/packs/" + big.pack + ".pack", c.fault);
    settings_.base_urls = {breaking.BaseUrl(), good.BaseUrl()};
    JobsByHand run(*this, impatient, built);
    ASSERT_EQ(run.jobs.size(), 1u);

    const JobResult written = RunJob(run.context, run.jobs[0], {});

    EXPECT_EQ(FolderContents(Game()), ChannelContents(files));
    EXPECT_EQ(written.written_files, 3);
    EXPECT_EQ(run.tracker.BytesDone(), written.written_bytes) << "the cut frame counts once";
    EXPECT_GE(run.tracker.Transferred(), written.written_bytes + (cut - big.offset));
    EXPECT_EQ(PackRanges(good),
              std::vector<std::string>{"bytes=" + std::to_string(big.offset) + "-" +
                                       std::to_string(last.offset + last.csize - 1)});
    EXPECT_TRUE(Twins(Game()).empty());
  }
}

TEST_F(ReleaseApplyTest, ReceivingWaitsForTheDecodersWithinTheirBudget) {
  // One decoder, held on the first file: the connection may only fill the decoders' budget,
  // then its transfer waits, and it goes on once the decoder does.
  const std::vector<ChannelFile> files = {
      {.path = "big0", .bytes = NoiseBytes(2, 10'000'000)},
      {.path = "big1", .bytes = NoiseBytes(3, 10'000'000)},
  };
  const BuiltChannel built = Publish(files);
  settings_.download_parallelism = 1;
  settings_.hash_parallelism = 1;
  InstallFolder folder(Game(), *faults_, 1ms);
  ProgressTracker tracker(nullptr, 5ms);
  std::atomic<std::int64_t> received_while_held{-1};
  faults_->Before(FileCall::Open, [&](std::string_view name) {
    if (name != TemporaryGameFile::TwinName("big0") || received_while_held >= 0) return;
    std::this_thread::sleep_for(300ms);
    received_while_held = tracker.Transferred();
  });
  const ApplyEnvironment environment{settings_, source_, folder, tracker, client_lock_};

  ApplyRelease(environment, CheckOf(built), {});

  EXPECT_EQ(FolderContents(Game()), ChannelContents(files));
  EXPECT_GT(received_while_held, 0);
  EXPECT_LE(received_while_held, DecodePool::kDefaultBudget + DecodePool::kPieceSize);
  EXPECT_GT(built.Find("big0")->csize + built.Find("big1")->csize,
            DecodePool::kDefaultBudget + DecodePool::kPieceSize);
}

TEST_F(ReleaseApplyTest, FramesLandWhileAnEarlierOneIsDecodedAndARetryAsksOnlyForItsBytes) {
  // One download, several decoders: the decoder of f1 is held until f4 has landed, so the
  // frames after it are decoded beside it, and f1 then never verifies.
  std::vector<ChannelFile> files;
  for (int i = 0; i < 5; ++i) {
    files.push_back({.path = "f" + std::to_string(i), .bytes = PatternBytes(i * 1000, 20'000)});
  }
  const BuiltChannel built = Publish(files);
  UpdateCheck check = CheckOf(built);
  for (FileEntry& file : check.manifest.files) {
    if (file.path == "f1") file.sha256 = std::string(64, 'e');
  }
  settings_.download_parallelism = 1;
  settings_.hash_parallelism = 4;
  std::mutex mutex;
  std::condition_variable changed;
  bool f4_landed = false;
  // The names are matched whole: the game folder's own path, which the root is opened by,
  // has random letters that may spell "f1" or "f4".
  faults_->Before(FileCall::Rename, [&](std::string_view name) {
    if (name != "f4") return;
    std::lock_guard lock(mutex);
    f4_landed = true;
    changed.notify_all();
  });
  faults_->Before(FileCall::Open, [&](std::string_view name) {
    if (name != TemporaryGameFile::TwinName("f1")) return;
    std::unique_lock lock(mutex);
    EXPECT_TRUE(changed.wait_for(lock, 10s, [&] { return f4_landed; }))
        << "f4 is decoded only after f1";
  });

  const UpdateException error = ApplyFails(check);

  EXPECT_EQ(error.Kind(), UpdateErrorKind::CorruptDownload);
  EXPECT_TRUE(error.Message().ends_with("'f1' does not match its sha256")) << error.Message();
  const publish::BuiltFile& f1 = *built.Find("f1");
  const publish::BuiltFile& f4 = *built.Find("f4");
  std::vector<std::string> expected{"bytes=0-" + std::to_string(f4.offset + f4.csize - 1)};
  expected.resize(
      8, "bytes=" + std::to_string(f1.offset) + "-" + std::to_string(f1.offset + f1.csize - 1));
  EXPECT_EQ(PackRanges(mirror_a_), expected) << "the frames in place are not fetched again";
  std::map<std::string, std::string> installed = ChannelContents(files);
  installed.erase("f1");
  EXPECT_EQ(FolderContents(Game()), installed);
  const std::optional<InstallState> state = State();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->files.size(), 4u);
  EXPECT_FALSE(state->files.contains("f1"));
}

TEST_F(ReleaseApplyTest, AMirrorThatRefusesEverythingSteersLaterJobsToTheNext) {
  // Three packs, one job each, run one at a time: the first job finds mirror A refusing and
  // moves on; the jobs after it start on mirror B.
  ChannelOptions options;
  options.pack_count = 3;
  const BuiltChannel built = Publish({{.path = "a", .bytes = PatternBytes(1, 5000)},
                                      {.path = "b", .bytes = PatternBytes(2, 6000)},
                                      {.path = "c", .bytes = PatternBytes(3, 7000)}},
                                     options);
  for (const auto& pack : built.packs) {
    mirror_a_.SetFault("/packs/" + pack.id + ".pack", HttpFault{.status = 404});
  }
  settings_.base_urls = {mirror_a_.BaseUrl(), mirror_b_.BaseUrl()};
  settings_.download_parallelism = 1;

  Apply(CheckOf(built));

  EXPECT_EQ(PackRanges(mirror_a_).size(), 1u);
  EXPECT_EQ(PackRanges(mirror_b_).size(), 3u);
}

TEST_F(ReleaseApplyTest, DataThatNeverVerifiesEndsAsACorruptDownload) {
  struct Case {
    const char* name;
    bool wrong_digest;  // else the pack bytes themselves are damaged
    const char* message_end;
  };
  for (const Case& c : {Case{"digest differs", true, "'data.bin' does not match its sha256"},
                        Case{"frame damaged", false, ""}}) {
    SCOPED_TRACE(c.name);
    TempDir run_dir;
    fs::remove_all(Mirror());
    fs::remove_all(Game());
    const BuiltChannel built = Publish({{.path = "data.bin", .bytes = PatternBytes(5, 100'000)}});
    UpdateCheck check = CheckOf(built);
    if (c.wrong_digest) {
      check.manifest.files[check.to_download[0]].sha256 = std::string(64, 'e');
    } else {
      const fs::path pack = Mirror() / "packs" / (built.files[0].pack + ".pack");
      std::string bytes = ReadFile(pack);
      bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x55);
      WriteFile(pack, bytes);
    }
    settings_.base_urls = {mirror_a_.BaseUrl(), mirror_b_.BaseUrl()};
    const std::size_t requests_before = PackRanges(mirror_a_).size() + PackRanges(mirror_b_).size();

    const UpdateException error = ApplyFails(check);

    EXPECT_EQ(error.Kind(), UpdateErrorKind::CorruptDownload);
    EXPECT_TRUE(error.Message().starts_with("downloaded data keeps failing verification: "))
        << error.Message();
    EXPECT_TRUE(error.Message().ends_with(c.message_end)) << error.Message();
    EXPECT_EQ(PackRanges(mirror_a_).size() + PackRanges(mirror_b_).size() - requests_before, 8u)
        << "MaxTries attempts, alternating mirrors";
    EXPECT_FALSE(fs::exists(Game() / "data.bin"));
    EXPECT_TRUE(Twins(Game()).empty());
  }
}

TEST_F(ReleaseApplyTest, AnUnreachableMirrorEndsAsUnavailableAfterTheTries) {
  const testing::ClosedLoopbackPort unreachable;
  settings_.base_urls = {unreachable.Url()};
  settings_.max_tries = 3;
  const UpdateException error = ApplyFails(CheckOf(Publish({{.path = "x", .bytes = "bytes"}})));
  EXPECT_EQ(error.Kind(), UpdateErrorKind::Unavailable);
  EXPECT_TRUE(error.Message().starts_with("download failed after 3 tries: ")) << error.Message();
  EXPECT_TRUE(error.Inner());
}

TEST_F(ReleaseApplyTest, RetryDelaysGrowPerRoundOfMirrorsUpToTheCap) {
  struct Case {
    int tries;
    int mirrors;
    std::chrono::milliseconds delay;
  };
  const Case cases[] = {{1, 2, 1000ms},  {2, 2, 1000ms},  {3, 2, 2000ms}, {4, 2, 2000ms},
                        {5, 2, 4000ms},  {7, 2, 8000ms},  {1, 1, 1000ms}, {5, 1, 16000ms},
                        {6, 1, 20000ms}, {40, 1, 20000ms}};
  for (const Case& c : cases) {
    EXPECT_EQ(RetryDelayAfter(1000ms, c.tries, c.mirrors), c.delay)
        << c.tries << " tries, " << c.mirrors << " mirrors";
  }
  EXPECT_EQ(RetryDelayAfter(0ms, 3, 1), 0ms);
}

TEST_F(ReleaseApplyTest, LocalWriteFailuresAreTheDisksNotTheMirrors) {
  // The disk fills up once the downloads have begun: every write fails, or only the close
  // that would flush the last bytes. Either way the job retries on the same mirror and ends
  // with kind LocalWrite; the old file stays whole and no twin is left.
  struct Case {
    const char* name;
    FileCall call;
    int error;
    const char* reason;
  };
  for (const Case& c : {Case{"write", FileCall::Write, ENOSPC, "No space left on device"},
                        Case{"close", FileCall::Close, EIO, "Input/output error"}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Game());
    fs::remove_all(Mirror());
    WriteFile(Game() / "game.dat", "the old content");
    const BuiltChannel built = Publish({{.path = "game.dat", .bytes = PatternBytes(3, 300'000)}});
    settings_.base_urls = {mirror_a_.BaseUrl(), mirror_b_.BaseUrl()};
    const std::size_t before = PackRanges(mirror_a_).size();
    faults_ = std::make_unique<FaultyFileOperations>();
    std::atomic<bool> failing = false;
    on_progress_ = [&](const UpdateProgress& p) {
      if (p.phase == UpdatePhase::Downloading && !failing.exchange(true)) {
        faults_->Fail(c.call, c.error);
        // With the disk full, the state on the disk changes behind the client's back (a
        // blank is still valid JSON), so the forced save after the failed download must
        // write it anew and fails too.
        if (c.call == FileCall::Write) {
          const fs::path state = InstallFolder(Game()).StatePath();
          WriteFile(state, ReadFile(state) + " ");
        }
      }
    };

    const UpdateException error = ApplyFails(CheckOf(built));

    EXPECT_EQ(error.Kind(), UpdateErrorKind::LocalWrite);
    EXPECT_EQ(error.Message(),
              "cannot write '" + (Game() / "game.dat.wn6tmp").string() + "': " + c.reason);
    EXPECT_EQ(PackRanges(mirror_a_).size() - before, 3u) << "three tries, all on the same mirror";
    EXPECT_TRUE(PackRanges(mirror_b_).empty());
    EXPECT_EQ(ReadFile(Game() / "game.dat"), "the old content");
    EXPECT_TRUE(Twins(Game()).empty());
    EXPECT_TRUE(State()) << "the state on disk is still a valid one";
  }
  // With the disk full the forced save after the downloads failed too: the download's
  // error is the one reported, the save's went to the diagnostics.
  std::lock_guard lock(mutex_);
  ASSERT_EQ(diagnostics_.size(), 1u);
  EXPECT_TRUE(diagnostics_[0].starts_with(
      "cannot save the install state after a failed download: cannot save launcher state: "))
      << diagnostics_[0];
}

TEST_F(ReleaseApplyTest, ARepairFetchesOnlyTheFramesOfDamagedAndMissingFiles) {
  const std::vector<ChannelFile> files = MixedRelease();
  const BuiltChannel built = Publish(files);
  Apply(CheckOf(built));
  WriteFile(Game() / "data/a.pak", "damaged");
  fs::remove(Game() / "copy2/shared.bin");
  const std::size_t before = PackRanges(mirror_a_).size();
  settings_.max_gap_bytes = 0;  // so each frame is its own request and the ranges are exact

  const UpdateResult result =
      Apply(CheckOf(built, std::set<std::string>{"data/a.pak", "copy2/shared.bin"}));

  EXPECT_EQ(FolderContents(Game()), ChannelContents(files));
  std::vector<std::string> ranges = PackRanges(mirror_a_);
  ranges.erase(ranges.begin(), ranges.begin() + static_cast<std::ptrdiff_t>(before));
  std::sort(ranges.begin(), ranges.end());
  std::vector<std::string> expected;
  std::int64_t frame_bytes = 0;
  for (const char* path : {"data/a.pak", "copy2/shared.bin"}) {
    const publish::BuiltFile& f = *built.Find(path);
    expected.push_back("bytes=" + std::to_string(f.offset) + "-" +
                       std::to_string(f.offset + f.csize - 1));
    frame_bytes += f.csize;
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(ranges, expected);
  EXPECT_EQ(result.bytes_downloaded, frame_bytes);
  EXPECT_EQ(result.files_downloaded, 2);
}

TEST_F(ReleaseApplyTest, ALinkPlantedAtATwinsNameIsReplacedNotWrittenThrough) {
  TempDir outside;
  WriteFile(outside / "victim", "must stay");
  WriteFile(outside / "victim2", "must stay too");
  fs::create_directories(Game() / "copy2");
  fs::create_symlink(outside / "victim", Game() / "wn6.exe.wn6tmp");
  // The twin of a file copied from its frame's first file gets the same treatment.
  fs::create_symlink(outside / "victim2", Game() / "copy2/shared.bin.wn6tmp");
  fs::create_directories(Game() / "data");
  ASSERT_EQ(::mkfifo((Game() / "data/b.pak.wn6tmp").c_str(), 0644), 0);  // would block an open
  const std::vector<ChannelFile> files = MixedRelease();

  Apply(CheckOf(Publish(files)));

  EXPECT_EQ(ReadFile(outside / "victim"), "must stay");
  EXPECT_EQ(ReadFile(outside / "victim2"), "must stay too");
  EXPECT_EQ(FolderContents(Game()), ChannelContents(files));
  EXPECT_TRUE(Twins(Game()).empty());
  EXPECT_FALSE(fs::is_symlink(Game() / "wn6.exe"));
}

TEST_F(ReleaseApplyTest, ATargetThatStaysLockedFailsAsALocalWriteAfterThreeTries) {
  const BuiltChannel built = Publish({{.path = "game.dat", .bytes = PatternBytes(1, 1000)}});
  faults_->Fail(FileCall::Rename, EBUSY, FaultyFileOperations::kAlways, "game.dat");

  const UpdateException error = ApplyFails(CheckOf(built));

  EXPECT_EQ(error.Kind(), UpdateErrorKind::LocalWrite);
  EXPECT_EQ(error.Message(), "cannot replace '" + (Game() / "game.dat").string() +
                                 "' (is the game running?): Device or resource busy");
  EXPECT_EQ(PackRanges(mirror_a_).size(), 3u);
  EXPECT_TRUE(Twins(Game()).empty());
  EXPECT_FALSE(fs::exists(Game() / "game.dat"));
}

TEST_F(ReleaseApplyTest, CancellingSavesWhatWasInstalledAndARerunCompletes) {
  // Content that does not compress, so every frame takes many drips and the download is
  // still running when the second file lands, however fast or loaded the machine is.
  std::mt19937 random(7);
  std::vector<ChannelFile> files;
  for (int i = 0; i < 8; ++i) {
    std::string bytes(40'000, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    files.push_back({.path = "part" + std::to_string(i), .bytes = std::move(bytes)});
  }
  ChannelOptions options;
  options.pack_count = 8;  // eight jobs, one at a time
  const BuiltChannel built = Publish(files, options);
  for (const auto& pack : built.packs) {
    mirror_a_.SetFault("/packs/" + pack.id + ".pack",
                       HttpFault{.drip_interval = 2ms, .drip_bytes = 1000});
  }
  settings_.download_parallelism = 1;
  std::stop_source stop;
  on_progress_ = [&](const UpdateProgress& p) {
    if (p.phase == UpdatePhase::Downloading && p.files_done >= 2) stop.request_stop();
  };

  EXPECT_THROW(Apply(CheckOf(built), stop.get_token()), OperationCanceled);

  EXPECT_TRUE(Twins(Game()).empty()) << "the frame in progress leaves nothing behind";
  const InstallState state = State().value();
  EXPECT_GE(state.files.size(), 2u);
  EXPECT_LT(state.files.size(), files.size());
  EXPECT_EQ(state.release_id, "") << "the release is not recorded as installed";
  std::set<std::string> missing;
  for (const auto& f : built.files) {
    if (state.files.contains(f.path)) {
      EXPECT_EQ(ReadFile(Game() / f.path), ChannelContents(files)[f.path])
          << "recorded means whole";
    } else {
      missing.insert(f.path);
    }
  }

  on_progress_ = nullptr;
  const UpdateResult result = Apply(CheckOf(built, missing));
  EXPECT_EQ(FolderContents(Game()), ChannelContents(files));
  EXPECT_EQ(result.files_downloaded, static_cast<std::int32_t>(missing.size()));
  EXPECT_EQ(State()->release_id, "r1");
}

TEST_F(ReleaseApplyTest, TheFirstFailingJobStopsTheOthersAtOnce) {
  // Two jobs stall forever (a source that never gives up on a stall), the third fails on
  // the local disk. The apply can only end if the failure stops the stalled ones.
  ChannelOptions options;
  options.pack_count = 3;
  const BuiltChannel built = Publish({{.path = "slow1", .bytes = PatternBytes(1, 300'000)},
                                      {.path = "slow2", .bytes = PatternBytes(2, 300'000)},
                                      {.path = "blocked/file", .bytes = PatternBytes(3, 100)}},
                                     options);
  for (const char* slow : {"slow1", "slow2"}) {
    mirror_a_.SetFault("/packs/" + built.Find(slow)->pack + ".pack",
                       HttpFault{.stall_after = 1000});
  }
  WriteFile(Game() / "blocked", "a file where a folder must go");
  net::HttpClientSource patient("wn6-test", std::chrono::hours(1));
  InstallFolder folder(Game(), *faults_, 1ms);
  ProgressTracker tracker(nullptr, 5ms);
  const ApplyEnvironment environment{settings_, patient, folder, tracker, client_lock_};

  try {
    ApplyRelease(environment, CheckOf(built), {});
    ADD_FAILURE() << "the apply succeeded";
  } catch (const UpdateException& e) {
    EXPECT_EQ(e.Kind(), UpdateErrorKind::LocalWrite);
    EXPECT_EQ(e.Message(),
              "a file is in the way of folder '" + (Game() / "blocked").string() + "'");
  }
  EXPECT_FALSE(fs::exists(Game() / "slow1"));
  EXPECT_FALSE(fs::exists(Game() / "slow2"));
  EXPECT_TRUE(Twins(Game()).empty());
}

}  // namespace
}  // namespace wn6::update
