/*
 * Runs the updater end to end against a local HTTP server that serves a published mirror folder,
 * and checks what a caller sees: states, progress, errors and log lines. The fixture builds an
 * updater with a callback that shortens retries, routes file work through injectable faults and
 * notes the options of the clients it builds. A typical test publishes a release, drives a check
 * or a run on this thread, then compares the outcome with the files on disk, the recorded reports
 * and the log. Reports are posted to this thread, so they can be counted only after its events
 * have been handled.
 */
#include "launcher/core/updater/engine_game_updater.h"

#include <QCoreApplication>
#include <QObject>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "launcher/core/async/progress.h"
#include "launcher/core/async/single_thread_pump.h"
#include "launcher/core/async/spin_until_test_support.h"
#include "launcher/core/log.h"
#include "launcher/core/qt_print_test_support.h"
#include "testing/channel_fixture.h"
#include "testing/faulty_file_operations.h"
#include "testing/http_test_server.h"
#include "update/base/errors.h"
#include "update/net/http_client_source.h"

namespace wn6::launcher::updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using async::SingleThreadPump;
using async::test::SpinUntil;
using publish::ChannelFile;
using publish::ChannelOptions;
using testing::FaultyFileOperations;
using testing::FileCall;
using testing::PatternBytes;
using update::UpdateErrorKind;
using update::UpdateException;

// Keeps the reports a run posts to this (the owner's) thread.
class ProgressRecord : public QObject {
 public:
  // The object passes itself as the context of the posting, so the vector is filled on its own
  // thread and needs no lock. The record must outlive the run that reports to it.
  UpdateProgressReceiver Receiver() {
    return std::make_shared<async::PostingProgress<UpdateProgress>>(
        this, [this](const UpdateProgress& p) { reports.push_back(p); });
  }
  int Count(UpdateStep step) const {
    return static_cast<int>(std::count_if(reports.begin(), reports.end(),
                                          [&](const UpdateProgress& p) { return p.step == step; }));
  }
  std::vector<UpdateProgress> reports;
};

// Follows the options of every client the updater builds: how many, and which still live.
struct ClientWatch {
  // Borrowed pointers: the options belong to their client, so an entry may be read only while that
  // client still lives.
  std::vector<update::UpdateClientOptions*> options;
  // Same index as the options. An entry expires when the last copy of its client's diagnostics
  // wrapper is destroyed, which shows the client's end without touching the client.
  std::vector<std::weak_ptr<int>> alive;
  bool Alive(std::size_t i) const { return !alive.at(i).expired(); }
};

class EngineGameUpdaterTest : public testing::ChannelFixture {
 public:
  // The log goes into the test's own temporary folder, where LogLines reads it back.
  EngineGameUpdaterTest() {
    server_.ServeFolder(mirror_);
    Log::Init(QString::fromStdString(temp_.path().string()), QStringLiteral("launcher.log"));
  }

  // The launcher version 1.4.2 matters to the tests: a release that asks for 1.0.0 is accepted,
  // one that asks for 2.0.0 is too new for it. The callback runs once for each client built, so
  // the length of the watch list is the number of clients.
  std::unique_ptr<EngineGameUpdater> MakeUpdater() {
    return std::make_unique<EngineGameUpdater>(
        std::vector<update::Uri>{server_.BaseUrl()}, http_, update::SemVersion(1, 4, 2),
        [this](update::UpdateClientOptions& options) {
          // The only strong reference that outlasts this callback is the one captured by the
          // diagnostics wrapper below; the watch list holds a weak one.
          auto alive = std::make_shared<int>();
          watch_.options.push_back(&options);
          watch_.alive.push_back(alive);
          options.Edit([&](update::UpdateClientSettings& s) {
            s.launcher_key_pem = key_.PublicPem();
            // A short interval lets even small downloads report progress, and the short delay with
            // two tries keeps the failing cases quick.
            s.progress_interval = 10ms;
            s.retry_delay = 1ms;
            s.max_tries = 2;
            s.file_operations = &faults_;
            // The options own this wrapper: it goes when they go, with their client.
            s.diagnostics = [inner = s.diagnostics, alive](std::string_view what,
                                                           const std::exception_ptr& e) {
              inner(what, e);
            };
            // Wraps the updater's own handler and still calls it, or no report would reach the
            // receiver. The flag is set first, so it is already up when the inner handler runs.
            s.progress = [inner = s.progress, this](const update::UpdateProgress& p) {
              if (p.phase == update::UpdatePhase::Downloading) downloading_ = true;
              inner(p);
            };
          });
        });
  }

  // Pumps this thread until the check is done; an exception from the task comes out of this call.
  // The empty stop token means that nothing cancels the check from here.
  GameCheck Check(EngineGameUpdater& updater, const fs::path& root) {
    return SingleThreadPump::Run(
        [&] { return updater.CheckAsync(QString::fromStdString(root.string()), {}); });
  }

  // The receiver lives on this thread, so the reports still queued when the task ends are handled
  // before returning; otherwise a count of Finished reports could come out too low.
  void Run(EngineGameUpdater& updater, UpdateAction action, const fs::path& root,
           ProgressRecord& record, UpdateOptions options = {}) {
    SingleThreadPump::Run([&] {
      return updater.RunAsync(action, QString::fromStdString(root.string()), options,
                              record.Receiver(), {});
    });
    QCoreApplication::processEvents();  // the last posted reports
  }

  // The log's lines of one level, without their time stamps.
  std::vector<std::string> LogLines(const std::string& level) const {
    std::vector<std::string> lines;
    const std::string text = testing::ReadFile(temp_ / "launcher.log");
    const std::string marker = " " + level + " ";
    std::size_t start = 0;
    while (start < text.size()) {
      // A last line without a line break runs to the end of the text; start then lands past the
      // end and the loop stops.
      std::size_t end = text.find("\r\n", start);
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(start, end - start);
      // The level must stand at column 23, right behind the time stamp, so a level word inside a
      // message does not match. For INFO the marker with its two spaces is 6 long, and the message
      // starts at column 29.
      if (const auto at = line.find(marker); at != std::string::npos && at == 23) {
        lines.push_back(line.substr(at + marker.size()));
      }
      start = end + 2;
    }
    return lines;
  }

  // The bytes a full install has to download: the sum of the compressed sizes, not of the sizes on
  // disk.
  static std::int64_t Compressed(const publish::BuiltChannel& built) {
    std::int64_t total = 0;
    for (const auto& f : built.files) total += f.csize;
    return total;
  }

  // Members are destroyed in reverse order, so the HTTP client goes before the server it talks to.
  // An updater made in a test body is a local and goes before all of them, which keeps the
  // references it holds valid.
  testing::HttpTestServer server_;
  update::net::HttpClientSource http_{"hWN6Launcher"};
  FaultyFileOperations faults_;
  ClientWatch watch_;
  // Atomic because the progress and file hooks may run on other threads than the test. It is set
  // once and not cleared, so it means that a download has begun in this test.
  std::atomic<bool> downloading_ = false;
};

// Bytes zstd cannot shrink, so a pack of them is as long on the wire as on disk.
std::string Incompressible(std::size_t size) {
  // The fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937_64 random(7);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

const std::vector<ChannelFile> kRelease1 = {
    {.path = "wn6.exe", .bytes = "game v1"},
    {.path = "data/a.bin", .bytes = PatternBytes(1, 200'000)},
    {.path = "data/old.bin", .bytes = "dropped in r2"},
};
// Against the first release, wn6.exe changes, data/a.bin stays the same and data/old.bin is gone.
// An update between them therefore fetches 1 file and removes 1, the numbers the tests below
// expect.
const std::vector<ChannelFile> kRelease2 = {
    {.path = "wn6.exe", .bytes = "game v2"},
    {.path = "data/a.bin", .bytes = PatternBytes(1, 200'000)},
};

// Walks one updater through the four states by changing only what is published and installed, so
// it also shows that an answer is not kept from an earlier check.
TEST_F(EngineGameUpdaterTest, ChecksMapTheLibrarysAnswer) {
  auto updater = MakeUpdater();
  const auto built = Publish(kRelease1);
  // The whole struct is compared, so a field that is filled without being listed here, such as the
  // installed release, fails the test too.
  EXPECT_EQ(Check(*updater, game_), (GameCheck{.state = GameState::NotInstalled,
                                               .latest_release = "r1",
                                               .download_bytes = Compressed(built),
                                               .files_to_fetch = 3,
                                               .entry_point = "wn6.exe",
                                               .min_launcher_version = "1.0.0"}));

  Install(kRelease1);
  EXPECT_EQ(Check(*updater, game_).state, GameState::UpToDate);

  // The entry point is moved away from the default to show that the check passes on the published
  // value instead of a fixed name.
  Publish(kRelease2, {.release_id = "r2", .sequence = 2, .entry_point = "bin/wn6.exe"});
  const GameCheck update = Check(*updater, game_);
  EXPECT_EQ(update.state, GameState::UpdateAvailable);
  EXPECT_EQ(update.installed_release, "r1");
  EXPECT_EQ(update.latest_release, "r2");
  EXPECT_EQ(update.files_to_fetch, 1);
  EXPECT_EQ(update.entry_point, "bin/wn6.exe");

  // The game is still at r1, so an update exists as well; the launcher's age must win over it.
  Publish(kRelease2, {.release_id = "r3", .sequence = 3, .min_launcher_version = "2.0.0"});
  const GameCheck too_old = Check(*updater, game_);
  EXPECT_EQ(too_old.state, GameState::LauncherTooOld);
  EXPECT_EQ(too_old.min_launcher_version, "2.0.0");
  EXPECT_EQ(watch_.options.size(), 1u) << "one folder, one client";
}

TEST_F(EngineGameUpdaterTest, RunsEndWithOneFinishedReportAndASummaryLine) {
  auto updater = MakeUpdater();
  const auto built1 = Publish(kRelease1);
  // A fatal assertion leaves only this lambda, not the test. It has to come first, because back()
  // on an empty vector is undefined.
  const auto expect_run = [&](const ProgressRecord& record, std::int32_t files) {
    ASSERT_FALSE(record.reports.empty());
    EXPECT_EQ(record.Count(UpdateStep::Finished), 1);
    const UpdateProgress& last = record.reports.back();
    EXPECT_EQ(last.step, UpdateStep::Finished);
    EXPECT_EQ(last.files_done, files);
    EXPECT_EQ(last.files_total, files);
    EXPECT_EQ(last.bytes_done, last.bytes_total);
    EXPECT_EQ(last.current_file, std::nullopt);
  };

  ProgressRecord install;
  Run(*updater, UpdateAction::Install, game_, install);
  expect_run(install, 3);
  EXPECT_GT(install.Count(UpdateStep::Downloading), 0);
  EXPECT_EQ(install.reports.back().bytes_done, Compressed(built1));

  // The second release drops data/old.bin, which is what makes the run report a Removing step.
  Publish(kRelease2, {.release_id = "r2", .sequence = 2});
  ProgressRecord update;
  Run(*updater, UpdateAction::Update, game_, update);
  expect_run(update, 1);
  EXPECT_GT(update.Count(UpdateStep::Removing), 0);

  // Only the content is damaged, the file still exists. Repair has to hash the files to find it
  // and then fetch that one file alone.
  testing::WriteFile(game_ / "data/a.bin", "damaged");
  ProgressRecord repair;
  Run(*updater, UpdateAction::Repair, game_, repair);
  expect_run(repair, 1);
  EXPECT_GT(repair.Count(UpdateStep::Hashing), 0);
  EXPECT_EQ(testing::ReadFile(game_ / "data/a.bin"), PatternBytes(1, 200'000));

  // Adopting a folder that holds a client one level down makes that folder the root.
  const fs::path parent = temp_ / "existing";
  // The executable already has the bytes of r2, so data/a.bin is the one file left to fetch.
  testing::WriteFile(parent / "Client/wn6.exe", "game v2");
  ProgressRecord adopt;
  Run(*updater, UpdateAction::Adopt, parent, adopt);
  expect_run(adopt, 1);
  EXPECT_EQ(testing::ReadFile(parent / "Client/data/a.bin"), PatternBytes(1, 200'000));
  // The last client built is the one for the adopted folder; its root shows that the inner folder
  // was taken, not the parent that was passed in.
  EXPECT_EQ(watch_.options.back()->Snapshot().install_root, (parent / "Client").string());

  const std::vector<std::string> info = LogLines("INFO");
  std::vector<std::string> summaries;
  // Other INFO lines may stand between the summaries, so they are picked out by the text they
  // share.
  for (const std::string& line : info) {
    if (line.find(": release r") != std::string::npos) summaries.push_back(line);
  }
  ASSERT_EQ(summaries.size(), 4u);
  // The whole line has to match. Only the seconds are left open, since they depend on the machine;
  // the byte count is the exact compressed size of the three files.
  const std::regex install_line("Install: release r1, 3 files / " +
                                std::to_string(Compressed(built1)) +
                                " bytes downloaded, 0 removed, [0-9]+ s");
  EXPECT_TRUE(std::regex_match(summaries[0], install_line)) << summaries[0];
  const std::regex update_line(
      "Update: release r2, 1 files / [0-9]+ bytes downloaded, 1 removed, [0-9]+ s");
  EXPECT_TRUE(std::regex_match(summaries[1], update_line)) << summaries[1];
  EXPECT_TRUE(summaries[2].starts_with("Repair: release r2, 1 files / ")) << summaries[2];
  EXPECT_TRUE(summaries[3].starts_with("Adopt: release r2, 1 files / ")) << summaries[3];
}

// The limit is 1 to 16: -3 and 0 become 1, while 17 and 1000 become 16. The game is already
// installed, so the runs have no files to fetch and stay short.
TEST_F(EngineGameUpdaterTest, EachRunSetsTheClampedParallelism) {
  auto updater = MakeUpdater();
  Publish(kRelease1);
  Install(kRelease1);
  struct Case {
    std::int32_t asked;
    std::int32_t used;
  };
  for (const Case c :
       {Case{-3, 1}, Case{0, 1}, Case{1, 1}, Case{16, 16}, Case{17, 16}, Case{1000, 16}}) {
    SCOPED_TRACE(c.asked);
    ProgressRecord record;
    Run(*updater, UpdateAction::Update, game_, record, {.parallel_downloads = c.asked});
    // The six runs share one client, so the value has to be set again at each run; setting it only
    // when the client is built would leave the first case's 1 in place.
    ASSERT_EQ(watch_.options.size(), 1u);
    EXPECT_EQ(watch_.options[0]->Snapshot().download_parallelism, c.used);
  }
}

TEST_F(EngineGameUpdaterTest, AnInstallKeepsToTheSpeedLimit) {
  // The pack's ranges are pushed to the decoders through the throttle: 600 kB at 4 MB/s.
  auto updater = MakeUpdater();
  const std::string game = Incompressible(600'000);
  const auto built = Publish({{.path = "wn6.exe", .bytes = game}});
  ProgressRecord record;
  const auto started = std::chrono::steady_clock::now();
  Run(*updater, UpdateAction::Install, game_, record,
      {.parallel_downloads = 4, .speed_limit_bytes_per_second = 4'000'000});
  // The least time the limit allows. For 600,000 bytes it is 600,000 * 1,000 / 4,000,000 = 150 ms.
  // Only this lower bound is tested, because a busy machine may take longer.
  const auto at_least = std::chrono::milliseconds(Compressed(built) * 1'000 / 4'000'000);
  EXPECT_GE(std::chrono::steady_clock::now() - started, at_least);
  EXPECT_EQ(testing::ReadFile(game_ / "wn6.exe"), game);
  EXPECT_EQ(record.Count(UpdateStep::Finished), 1);
}

TEST_F(EngineGameUpdaterTest, TranslatesTheLibrarysKinds) {
  struct Case {
    UpdateErrorKind kind;
    const char* message;
    UpdaterError error;
  };
  // NotAGameFolder is split by its message: text that begins with "no wn6.exe in" means that the
  // folder holds no client, anything else is generic. The capital "No" shows that letter case
  // counts. The value 42 lies outside the named kinds and must fall back to Generic.
  const Case cases[] = {
      {UpdateErrorKind::Unavailable, "no mirror reachable: x", UpdaterError::Offline},
      {UpdateErrorKind::Integrity, "bad signature", UpdaterError::Generic},
      {UpdateErrorKind::InvalidData, "bad path 'x'", UpdaterError::Generic},
      {UpdateErrorKind::Rollback, "rollback", UpdaterError::Generic},
      {UpdateErrorKind::LauncherTooOld, "needs 2.0", UpdaterError::LauncherTooOld},
      {UpdateErrorKind::DiskSpace, "disk", UpdaterError::DiskSpace},
      {UpdateErrorKind::LocalWrite, "cannot write", UpdaterError::LocalFile},
      {UpdateErrorKind::CorruptDownload, "keeps failing", UpdaterError::Generic},
      {UpdateErrorKind::Busy, "an operation is already running", UpdaterError::Busy},
      {UpdateErrorKind::NotAGameFolder, "no wn6.exe in '/games/x'", UpdaterError::NotAClient},
      {UpdateErrorKind::NotAGameFolder, "not a folder", UpdaterError::Generic},
      {UpdateErrorKind::NotAGameFolder, "No wn6.exe in 'x'", UpdaterError::Generic},
      {static_cast<UpdateErrorKind>(42), "unknown", UpdaterError::Generic},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const UpdaterException translated =
        EngineGameUpdater::Translate(UpdateException(c.kind, c.message));
    EXPECT_EQ(translated.Error(), c.error);
    EXPECT_EQ(translated.Message(), c.message);
    // The original exception has to stay reachable inside the translated one, with its type and
    // message unchanged.
    EXPECT_EQ(update::TypeNameOf(translated.Inner()), "UpdateException");
    EXPECT_EQ(update::MessageOf(translated.Inner()), c.message);
  }
}

TEST_F(EngineGameUpdaterTest, LibraryFailuresReachTheCallerTranslated) {
  auto updater = MakeUpdater();  // nothing published: every mirror answers 404
  try {
    Check(*updater, game_);
    FAIL() << "no error";
  } catch (const UpdaterException& e) {
    EXPECT_EQ(e.Error(), UpdaterError::Offline);
    EXPECT_TRUE(e.Message().starts_with("no mirror reachable: ")) << e.Message();
  }
  // A blank folder is a mistake of the caller, so it comes out as an argument error and not as a
  // translated updater error.
  EXPECT_THROW(Check(*updater, "  "), update::ArgumentException) << "never the current folder";
  // An empty mirror list is refused when the updater is constructed, not at the first check.
  EXPECT_THROW(EngineGameUpdater({}, http_, update::SemVersion(1, 0, 0)),
               update::ArgumentException);
}

// An empty game file is written without a download; the library lets its local failure
// pass as a bare LocalFileException, which must read like every other local write failure.
TEST_F(EngineGameUpdaterTest, AnEmptyFilesLocalFailureIsALocalFileError) {
  auto updater = MakeUpdater();
  Publish({{.path = "wn6.exe", .bytes = "game"}, {.path = "blank/empty.txt", .bytes = ""}});
  // The folder of the empty file cannot be created, however often it is tried. Only paths with
  // "blank" in them are hit, so the other file is unaffected.
  faults_.Fail(FileCall::Mkdir, EIO, FaultyFileOperations::kAlways, "blank");
  ProgressRecord record;
  try {
    Run(*updater, UpdateAction::Install, game_, record);
    FAIL() << "no error";
  } catch (const UpdaterException& e) {
    EXPECT_EQ(e.Error(), UpdaterError::LocalFile);
    EXPECT_NE(e.Message().find("blank"), std::string::npos) << e.Message();
    EXPECT_EQ(update::TypeNameOf(e.Inner()), "LocalFileException");
    // The message is passed on word for word, so the path it names reaches the player.
    EXPECT_EQ(update::MessageOf(e.Inner()), e.Message());
  }
  EXPECT_FALSE(fs::exists(game_ / "blank/empty.txt"));
}

// The disk fills up while the game's files are written: the player is told to make room on
// it, whichever write met the full disk; any other refusal stays a local file error.
TEST_F(EngineGameUpdaterTest, AFullDiskDuringARunIsADiskSpaceError) {
  struct Case {
    const char* name;
    FileCall call;
    int error;
    const char* name_part;
    UpdaterError expected;
  };
  // The name part has two uses: it selects the file whose operation fails, and it must appear in
  // the error's message. The cases cover a refusal at open, at write and at close, since a full
  // disk may show only when the data is flushed.
  const Case cases[] = {
      {"a downloaded file", FileCall::Write, ENOSPC, "a.bin", UpdaterError::DiskSpace},
      {"over quota", FileCall::Write, EDQUOT, "a.bin", UpdaterError::DiskSpace},
      {"flushed at close", FileCall::Close, ENOSPC, "a.bin", UpdaterError::DiskSpace},
      {"an empty file", FileCall::Open, ENOSPC, "empty.txt", UpdaterError::DiskSpace},
      {"the install state", FileCall::Write, ENOSPC, "state.json", UpdaterError::DiskSpace},
      {"a failing disk", FileCall::Write, EIO, "a.bin", UpdaterError::LocalFile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from nothing. Files left by the case before could spare this run the very
    // write that is meant to fail.
    fs::remove_all(game_);
    fs::remove_all(mirror_);
    Publish({{.path = "wn6.exe", .bytes = "game"},
             {.path = "data/a.bin", .bytes = PatternBytes(1, 200'000)},
             {.path = "blank/empty.txt", .bytes = ""}});
    // The faults are set to fail always, so the previous case's rule would stay in force beside
    // the new one if it were not cleared.
    faults_.ClearFailures();
    faults_.Fail(c.call, c.error, FaultyFileOperations::kAlways, c.name_part);
    auto updater = MakeUpdater();
    ProgressRecord record;
    try {
      Run(*updater, UpdateAction::Install, game_, record);
      // Records the failure without leaving the test, so the remaining cases still run.
      ADD_FAILURE() << "no error";
    } catch (const UpdaterException& e) {
      EXPECT_EQ(e.Error(), c.expected) << e.Message();
      EXPECT_NE(e.Message().find(c.name_part), std::string::npos) << e.Message();
    }
  }
}

TEST_F(EngineGameUpdaterTest, OneClientPerFolderComparedExactly) {
  auto updater = MakeUpdater();
  Publish(kRelease1);
  const fs::path a = temp_ / "A";
  const fs::path b = temp_ / "B";
  for (const char* folder : {"A", "B", "Game", "other"}) fs::create_directories(temp_ / folder);
  Check(*updater, a);
  Check(*updater, b);
  Check(*updater, a);
  // Only the latest client is kept: B replaces A, and going back to A builds a third one. Both
  // earlier clients are idle and so are freed at once.
  ASSERT_EQ(watch_.options.size(), 3u);
  EXPECT_FALSE(watch_.Alive(0));
  EXPECT_FALSE(watch_.Alive(1));
  EXPECT_TRUE(watch_.Alive(2));

  // The same folder spelled relatively, or with a dot segment, is the same client.
  Check(*updater, fs::relative(a, fs::current_path()));
  Check(*updater, temp_ / "B" / ".." / "A");
  // The count is still 3, so paths are brought to one absolute form before they are compared.
  EXPECT_EQ(watch_.options.size(), 3u);

  // Letter case makes another folder here: never one client updating the wrong one.
  Check(*updater, temp_ / "game");
  Check(*updater, temp_ / "Game");
  ASSERT_EQ(watch_.options.size(), 5u);
  // Read before Dispose, because the options die with their client and the pointer would then
  // dangle.
  EXPECT_EQ(watch_.options[4]->Snapshot().install_root, (temp_ / "Game").string());

  updater->Dispose();
  EXPECT_FALSE(watch_.Alive(4));
}

TEST_F(EngineGameUpdaterTest, PreviewFindsTheClientWithoutTheNetwork) {
  auto updater = MakeUpdater();
  const fs::path parent = temp_ / "existing";
  testing::WriteFile(parent / "Client/wn6.exe", "game");
  auto found = updater->PreviewAdopt(QString::fromStdString(parent.string()));
  // The task is complete as soon as the call returns; looking at the local folder needs no
  // waiting.
  ASSERT_TRUE(found.isReady());
  // The task is moved into the pump, so it can be awaited only once. The -1 values stand for
  // amounts that are not known without asking a server.
  EXPECT_EQ(SingleThreadPump::Run([&] { return std::move(found); }),
            (AdoptPreview{.looks_like_client = true,
                          .files_to_fetch = -1,
                          .download_bytes = -1,
                          .client_folder = QString::fromStdString((parent / "Client").string())}));
  // This folder was never created. A missing folder gives the plain negative answer, not an error.
  auto none = updater->PreviewAdopt(QString::fromStdString((temp_ / "empty").string()));
  EXPECT_EQ(SingleThreadPump::Run([&] { return std::move(none); }),
            (AdoptPreview{.files_to_fetch = -1, .download_bytes = -1}));
  EXPECT_TRUE(watch_.options.empty()) << "no client built";
  EXPECT_EQ(server_.RequestCount(), 0u);
}

TEST_F(EngineGameUpdaterTest, ProgressOfACheckReachesNobody) {
  auto updater = MakeUpdater();
  Publish(kRelease1);
  ProgressRecord record;
  Run(*updater, UpdateAction::Install, game_, record);
  const std::size_t after_run = record.reports.size();

  testing::WriteFile(game_ / "data/a.bin", "damaged");  // a check with something to hash
  // The check uses the same client as the run before it, so this would catch a receiver that stays
  // connected after its run.
  Check(*updater, game_);
  // Stray reports would still be waiting in the event queue, so it is emptied several times before
  // the sizes are compared.
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(record.reports.size(), after_run);
}

TEST_F(EngineGameUpdaterTest, ReplacingAndDisposingDuringARunCancelsItSafely) {
  auto updater = MakeUpdater();
  const auto built = Publish({{.path = "wn6.exe", .bytes = Incompressible(1'000'000)}});
  // The pack trickles in, so the run is still downloading when the cache moves on.
  server_.SetFault("/packs/" + built.packs.at(0).id + ".pack",
                   {.drip_interval = 10ms, .drip_bytes = 16'384});
  ProgressRecord record;
  // The task is kept, not pumped to its end, so that the run is still active while the updater is
  // used for something else.
  auto run = updater->RunAsync(UpdateAction::Install, QString::fromStdString(game_.string()), {},
                               record.Receiver(), {});
  ASSERT_TRUE(SpinUntil([&] { return record.Count(UpdateStep::Downloading) > 0; }));

  // A check of another folder replaces the current client. It must answer normally, not report
  // Busy because of the run still going on the old one.
  EXPECT_EQ(Check(*updater, temp_ / "other").state, GameState::NotInstalled);
  updater->Dispose();
  // A cancelled run ends with the cancellation itself, not with an updater error that would be
  // shown as a failure.
  EXPECT_THROW(SingleThreadPump::Run([&] { return std::move(run); }), update::OperationCanceled);
  EXPECT_EQ(record.Count(UpdateStep::Finished), 0);
  EXPECT_FALSE(watch_.Alive(0)) << "freed once its run returned";
  EXPECT_FALSE(watch_.Alive(1));
}

TEST_F(EngineGameUpdaterTest, AFailedSaveAfterAFailedDownloadIsLoggedOnce) {
  auto updater = MakeUpdater();
  const auto built = Publish({{.path = "wn6.exe", .bytes = "game"},
                              {.path = "data/b.bin", .bytes = PatternBytes(2, 100'000)}},
                             {.pack_count = 2});
  // With both files in one pack the refusal would hit them together, and no game file would be
  // written before the failure.
  ASSERT_EQ(built.packs.size(), 2u);
  // The good pack is written before the other one's refusal arrives.
  server_.SetFault("/packs/" + built.Find("data/b.bin")->pack + ".pack",
                   {.status = 503, .header_delay = 200ms});
  // Once a game file is being written, saving the state fails too.
  std::atomic<bool> armed = false;
  faults_.Before(FileCall::Write, [&] {
    // Writes made before the download begins are let through. The exchange lets only the first
    // later write set the fault, even when several threads write at once.
    if (downloading_ && !armed.exchange(true)) {
      faults_.Fail(FileCall::Rename, EIO, FaultyFileOperations::kAlways, "state.json");
    }
  });

  ProgressRecord record;
  try {
    Run(*updater, UpdateAction::Install, game_, record);
    FAIL() << "no error";
  } catch (const UpdaterException& e) {
    // The caller gets the download's failure, the first cause; the failed save appears only in the
    // log.
    EXPECT_NE(e.Message().find("503"), std::string::npos) << e.Message();
  }
  EXPECT_TRUE(armed);
  EXPECT_EQ(record.Count(UpdateStep::Finished), 0);
  const std::vector<std::string> errors = LogLines("ERROR");
  // Exactly one line: the save's failure must be neither lost nor repeated.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(
      errors[0].starts_with("cannot save the install state after a failed download: "
                            "UpdateException: cannot save launcher state: "))
      << errors[0];
  for (const std::string& line : LogLines("INFO")) {
    EXPECT_EQ(line.find(": release "), std::string::npos) << "no summary for a failed run";
  }
}

}  // namespace
}  // namespace wn6::launcher::updater
