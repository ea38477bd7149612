// The release check against real folders and channels published with the channel builder,
// read through the file source (folder scan) and the test HTTP server (mirror failures).

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/channel_fixture.h"
#include "testing/http_test_server.h"
#include "update/crypto/sha256.h"
#include "update/engine/manifest_decoder.h"
#include "update/engine/update_client.h"
#include "update/engine/update_client_core.h"
#include "update/folder/file_times.h"
#include "update/folder/install_folder.h"
#include "update/net/http_client_source.h"
#include "update/net/http_source.h"

namespace wn6::update {
namespace {

namespace fs = std::filesystem;
using publish::ChannelFile;
using publish::ChannelOptions;
using testing::CatchUpdateException;

std::vector<std::string> Paths(const std::vector<FileEntry>& entries) {
  std::vector<std::string> paths;
  for (const FileEntry& e : entries) paths.push_back(e.path);
  return paths;
}

// A small release: an executable, two files with the same content (one frame), an empty
// file and a file in a sub-folder.
std::vector<ChannelFile> SmallRelease() {
  return {
      {.path = "wn6.exe", .bytes = "MZ executable of release one"},
      {.path = "data/a.bin", .bytes = std::string(5000, 'a')},
      {.path = "data/copy-of-a.bin", .bytes = std::string(5000, 'a')},
      {.path = "data/empty.txt", .bytes = ""},
      {.path = "readme.txt", .bytes = "read me"},
  };
}

class ReleaseCheckTest : public testing::ChannelFixture {
 protected:
  UpdateCheck Check() {
    UpdateClient client(options_);
    return client.Check({});
  }
  UpdateCheck CheckForced() {
    UpdateClient client(options_);
    return CoreOf(client).Run(
        [&](InstallFolder& folder, ProgressTracker& tracker, const UpdateClientSettings& settings,
            std::stop_token token) {
          return CoreOf(client).CheckCore(folder, tracker, settings, true, token);
        },
        {});
  }
  // Files and bytes the last check hashed.
  std::pair<std::int32_t, std::int64_t> Hashed() const {
    UpdateProgress p = progress_.HashPhase();
    return {p.files_total, p.bytes_total};
  }
};

TEST_F(ReleaseCheckTest, FirstCheckOfAnEmptyFolderFetchesEverythingAndWritesNoState) {
  const publish::BuiltChannel built = Publish(SmallRelease());
  const UpdateCheck check = Check();

  EXPECT_EQ(check.status, CheckStatus::NotInstalled);
  EXPECT_EQ(Paths(check.to_download),
            (std::vector<std::string>{"wn6.exe", "data/a.bin", "data/copy-of-a.bin",
                                      "data/empty.txt", "readme.txt"}));
  EXPECT_EQ(check.install_bytes, 28 + 5000 + 5000 + 0 + 7);
  // The two copies of a share one frame and are fetched once.
  std::int64_t frames = built.Find("wn6.exe")->csize + built.Find("data/a.bin")->csize +
                        built.Find("readme.txt")->csize;
  EXPECT_EQ(check.download_bytes, frames);
  EXPECT_EQ(check.base_url.ToString(), Uri::FromLocalPath(mirror_).ToString() + "/");
  EXPECT_EQ(check.install_root, game_.string());
  EXPECT_EQ(check.installed_release_id, std::nullopt);
  EXPECT_EQ(check.installed_sequence, 0);
  EXPECT_EQ(check.pointer.release_id, "r1");
  EXPECT_EQ(check.manifest.files.size(), 5u);
  EXPECT_TRUE(check.to_remove.empty());
  EXPECT_EQ(Hashed(), std::make_pair(0, std::int64_t{0}));
  EXPECT_FALSE(StateFileExists());

  const std::vector<UpdateProgress> reports = progress_.Reports();
  ASSERT_EQ(reports.size(), 4u);
  EXPECT_EQ(reports[0].phase, UpdatePhase::Checking);
  EXPECT_EQ(reports[1].phase, UpdatePhase::Verifying);
  EXPECT_EQ(reports[1].files_total, 5);
  EXPECT_EQ(reports[2].phase, UpdatePhase::Verifying);
  EXPECT_EQ(reports[3].phase, UpdatePhase::Done);

  // A folder in the state file's place is no state file: with nothing to record, the check
  // neither writes nor fails.
  fs::create_directories(InstallFolder(game_).StatePath());
  EXPECT_EQ(Check().status, CheckStatus::NotInstalled);
  EXPECT_TRUE(fs::is_directory(InstallFolder(game_).StatePath()));
}

TEST_F(ReleaseCheckTest, CopiesAreHashedOnceThenTrustedUntilTheirTimeChanges) {
  Publish(SmallRelease());
  for (const ChannelFile& f : SmallRelease()) testing::WriteFile(game_ / f.path, f.bytes);

  // No state: every non-empty file of the right size is hashed, none fetched blindly.
  UpdateCheck first = Check();
  EXPECT_EQ(first.status, CheckStatus::NotInstalled);
  EXPECT_TRUE(first.to_download.empty());
  EXPECT_EQ(Hashed(), std::make_pair(4, std::int64_t{28 + 5000 + 5000 + 7}));
  InstallState state = LoadState();
  EXPECT_EQ(state.files.size(), 4u);  // the empty file needs no record
  EXPECT_EQ(state.files.at("data/a.bin").sha256, Sha256Hex(std::string(5000, 'a')));
  EXPECT_EQ(state.release_id, "");  // a check never records a release

  // Nothing changed, so the state on the disk is left as it is (a save would replace it).
  auto state_inode = [&] {
    struct stat info {};
    EXPECT_EQ(::stat(InstallFolder(game_).StatePath().c_str(), &info), 0);
    return info.st_ino;
  };
  const ino_t saved = state_inode();
  progress_.Clear();
  Check();
  EXPECT_EQ(Hashed(), std::make_pair(0, std::int64_t{0}));
  EXPECT_EQ(state_inode(), saved);

  progress_.Clear();
  Touch("readme.txt");
  const UpdateCheck touched = Check();
  EXPECT_EQ(Hashed(), std::make_pair(1, std::int64_t{7}));
  EXPECT_TRUE(touched.to_download.empty());
  EXPECT_NE(state_inode(), saved);
  struct stat info {};
  ASSERT_EQ(::stat((game_ / "readme.txt").c_str(), &info), 0);
  EXPECT_EQ(LoadState().files.at("readme.txt").mtime, LastWriteTicks(info));
}

TEST_F(ReleaseCheckTest, StatusOfAnInstalledFolder) {
  struct Case {
    const char* name;
    ChannelOptions offered;
    std::function<void(ReleaseCheckTest&)> change;  // applied to the installed folder
    CheckStatus status;
    std::vector<std::string> to_download;
  };
  ChannelOptions r2;
  r2.release_id = "r2";
  r2.sequence = 2;
  ChannelOptions needs_new_launcher;
  needs_new_launcher.min_launcher_version = "2.0.0";
  const Case cases[] = {
      {"same release", {}, nullptr, CheckStatus::UpToDate, {}},
      {"newer release", r2, nullptr, CheckStatus::UpdateAvailable, {}},
      {"damaged file",
       {},
       [](ReleaseCheckTest& t) {
         testing::WriteFile(t.game_ / "readme.txt", "READ ME");
         t.Touch("readme.txt");
       },
       CheckStatus::UpdateAvailable,
       {"readme.txt"}},
      {"file gone",
       {},
       [](ReleaseCheckTest& t) { fs::remove(t.game_ / "data/a.bin"); },
       CheckStatus::UpdateAvailable,
       {"data/a.bin"}},
      {"launcher too old", needs_new_launcher, nullptr, CheckStatus::LauncherTooOld, {}},
      {"state of another channel",
       {},
       [](ReleaseCheckTest& t) {
         InstallState s = t.LoadState();
         s.channel = "beta";
         t.SaveState(s);
       },
       CheckStatus::UpdateAvailable,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(game_);
    fs::remove_all(mirror_);
    Install(SmallRelease());
    if (c.change) c.change(*this);
    Publish(SmallRelease(), c.offered);
    const UpdateCheck check = Check();
    EXPECT_EQ(check.status, c.status);
    EXPECT_EQ(Paths(check.to_download), c.to_download);
    EXPECT_EQ(check.installed_release_id, std::optional<std::string>("r1"));
    EXPECT_EQ(check.installed_sequence, 1);
  }
}

TEST_F(ReleaseCheckTest, AVouchingRecordOfOtherContentIsFetchedWithoutHashing) {
  Publish(SmallRelease());
  Install(SmallRelease());
  InstallState state = LoadState();
  state.files.at("readme.txt").sha256 = Sha256Hex("something else");
  SaveState(state);

  const UpdateCheck check = Check();
  EXPECT_EQ(Paths(check.to_download), (std::vector<std::string>{"readme.txt"}));
  EXPECT_EQ(Hashed(), std::make_pair(0, std::int64_t{0}));
  EXPECT_EQ(check.status, CheckStatus::UpdateAvailable);
}

TEST_F(ReleaseCheckTest, RepairAndCriticalFilesHashWhateverTheRecordsSay) {
  std::vector<ChannelFile> files = SmallRelease();
  files[0].critical = true;  // wn6.exe
  Publish(files);
  Install(SmallRelease());

  Check();
  EXPECT_EQ(Hashed(), std::make_pair(1, std::int64_t{28}));

  progress_.Clear();
  // A damaged file whose record still vouches for it is only found by hashing.
  testing::WriteFile(game_ / "data/a.bin", std::string(5000, 'b'));
  InstallState state = LoadState();
  struct stat info {};
  ASSERT_EQ(::stat((game_ / "data/a.bin").c_str(), &info), 0);
  state.files.at("data/a.bin").mtime = LastWriteTicks(info);
  SaveState(state);
  const UpdateCheck repair = CheckForced();
  EXPECT_EQ(Hashed(), std::make_pair(4, std::int64_t{28 + 5000 + 5000 + 7}));
  EXPECT_EQ(Paths(repair.to_download), (std::vector<std::string>{"data/a.bin"}));
  EXPECT_EQ(LoadState().files.at("data/a.bin").sha256, Sha256Hex(std::string(5000, 'b')));
}

TEST_F(ReleaseCheckTest, EmptyFilesAreNeverHashedAndFetchedOnlyWhenMissing) {
  Publish({{.path = "empty-here.txt", .bytes = ""}, {.path = "empty-gone.txt", .bytes = ""}});
  testing::WriteFile(game_ / "empty-here.txt", "");
  const UpdateCheck check = Check();
  EXPECT_EQ(Paths(check.to_download), (std::vector<std::string>{"empty-gone.txt"}));
  EXPECT_EQ(check.install_bytes, 0);
  EXPECT_EQ(check.download_bytes, 0);
  EXPECT_EQ(Hashed(), std::make_pair(0, std::int64_t{0}));
  EXPECT_FALSE(StateFileExists());
}

TEST_F(ReleaseCheckTest, LinksAndSpecialFilesInTheFolderAreFetchedNeverRead) {
  // Outside the game folder: identical copies that the links point at, and a FIFO that would
  // block any reader forever.
  const fs::path outside = temp_ / "outside";
  testing::WriteFile(outside / "wn6.exe", "MZ executable of release one");
  testing::WriteFile(outside / "data/a.bin", std::string(5000, 'a'));
  testing::WriteFile(outside / "data/copy-of-a.bin", std::string(5000, 'a'));
  ASSERT_EQ(::mkfifo((outside / "pipe").c_str(), 0600), 0);

  Publish(SmallRelease());
  Install(SmallRelease());
  // The records still vouch for what was there: sizes and times of the planted entries are
  // made to match wherever that is possible.
  fs::remove(game_ / "wn6.exe");
  fs::create_symlink(outside / "wn6.exe", game_ / "wn6.exe");
  fs::remove_all(game_ / "data");
  fs::create_directory_symlink(outside / "data", game_ / "data");
  fs::remove(game_ / "readme.txt");
  ASSERT_EQ(::mkfifo((game_ / "readme.txt").c_str(), 0600), 0);
  fs::create_directories(game_ / "data2");
  InstallState state = LoadState();
  for (const char* path : {"wn6.exe", "data/a.bin", "data/copy-of-a.bin"}) {
    struct stat info {};
    ASSERT_EQ(::stat((game_ / path).c_str(), &info), 0);  // through the link
    state.files.at(path).mtime = LastWriteTicks(info);
  }
  SaveState(state);

  const UpdateCheck check = Check();
  EXPECT_EQ(Paths(check.to_download),
            (std::vector<std::string>{"wn6.exe", "data/a.bin", "data/copy-of-a.bin",
                                      "data/empty.txt", "readme.txt"}));
  EXPECT_EQ(Hashed(), std::make_pair(0, std::int64_t{0}));

  // The same with no records at all: nothing is hashed through a link or from a FIFO.
  fs::remove(InstallFolder(game_).StatePath());
  progress_.Clear();
  const UpdateCheck unrecorded = Check();
  EXPECT_EQ(Paths(unrecorded.to_download), Paths(check.to_download));
  EXPECT_EQ(Hashed(), std::make_pair(0, std::int64_t{0}));

  // An empty entry planted as a FIFO is not an empty file either.
  Publish({{.path = "pipe", .bytes = ""}});
  ASSERT_EQ(::mkfifo((game_ / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(Paths(Check().to_download), (std::vector<std::string>{"pipe"}));
}

TEST_F(ReleaseCheckTest, RemovalList) {
  Install({{.path = "old/stale.txt", .bytes = "stale"},
           {.path = "d3d9.dll", .bytes = "graphics add-on"},
           {.path = "old/gone.bin", .bytes = "gone"},
           {.path = "keep.txt", .bytes = "kept"}});
  fs::remove(game_ / "old/gone.bin");
  // The record of the release's file in other letter case still names it: not a removal.
  InstallState state = LoadState();
  auto keep = state.files.extract("keep.txt");
  keep.key() = "KEEP.TXT";
  state.files.insert(std::move(keep));
  SaveState(state);
  ChannelOptions options;
  options.remove = {"old/stale.txt", "old/missing.txt"};
  Publish({{.path = "keep.txt", .bytes = "kept"}}, options);

  const UpdateCheck check = Check();
  EXPECT_EQ(check.to_remove, (std::vector<std::string>{"old/stale.txt", "old/gone.bin"}));
  // Files to delete alone leave an installed folder up to date.
  EXPECT_EQ(check.status, CheckStatus::UpToDate) << Paths(check.to_download).size();
}

TEST_F(ReleaseCheckTest, AStateThatCannotBeSavedFailsTheCheck) {
  Publish(SmallRelease());
  Install(SmallRelease());
  Touch("readme.txt");  // its record changes, so the state must be saved
  fs::create_directories(fs::path(InstallFolder(game_).StatePath().string() + ".tmp"));
  const UpdateException e = CatchUpdateException([&] { Check(); });
  EXPECT_EQ(e.Kind(), UpdateErrorKind::LocalWrite);
  EXPECT_TRUE(e.Message().starts_with("cannot save launcher state: ")) << e.Message();
}

TEST_F(ReleaseCheckTest, CancelingInTheMiddleOfHashing) {
  std::vector<ChannelFile> files;
  for (char c : {'a', 'b', 'c', 'd'}) {
    files.push_back({.path = std::string("big/") + c + ".bin", .bytes = std::string(32 << 20, c)});
  }
  publish::ChannelOptions channel;
  channel.zstd_level = 1;
  Publish(files, channel);
  for (const ChannelFile& f : files) testing::WriteFile(game_ / f.path, f.bytes);

  options_.Edit([](UpdateClientSettings& s) {
    s.hash_parallelism = 1;
    s.progress_interval = std::chrono::milliseconds(1);
  });
  UpdateClient client(options_);
  std::atomic<std::int64_t> done_at_cancel{-1};
  std::atomic<std::int64_t> total{0};
  client.AddProgressHandler([&](const UpdateClient&, const UpdateProgress& p) {
    if (p.phase == UpdatePhase::Verifying && p.files_total > 0 && p.bytes_done > 0 &&
        done_at_cancel.load() < 0) {
      done_at_cancel = p.bytes_done;
      total = p.bytes_total;
      client.Cancel();
    }
  });
  EXPECT_THROW(client.Check({}), OperationCanceled);
  EXPECT_GT(done_at_cancel.load(), 0);
  EXPECT_LT(done_at_cancel.load(), total.load());
  EXPECT_FALSE(client.IsBusy());
  EXPECT_FALSE(client.RememberedCheck());
  EXPECT_FALSE(StateFileExists());
  EXPECT_FALSE(fs::exists(game_ / ".hwn6/lock"));
  // The client is usable again.
  options_.Edit([&](UpdateClientSettings& s) { s.progress_interval = std::chrono::hours(1); });
  EXPECT_EQ(client.Check({}).to_download.size(), 0u);
}

// --- Mirrors, served over HTTP. ---

class MirrorTest : public testing::ChannelFixture {
 protected:
  MirrorTest() {
    server_.ServeFolder(temp_ / "mirrors");
    // The folder was installed from release 12 of "live".
    InstallState state;
    state.channel = "live";
    state.release_id = "r12";
    state.sequence = 12;
    state.highest_sequence = 12;
    SaveState(state);
  }

  // One mirror folder per kind of answer.
  Uri Mirror(const std::string& kind) {
    const fs::path root = temp_ / "mirrors" / kind;
    const std::vector<ChannelFile> files = {{.path = "wn6.exe", .bytes = "MZ"}};
    ChannelOptions channel;
    channel.release_id = "r13";
    channel.sequence = 13;
    if (kind == "good" || kind == "good2") {
      Publish(files, channel, root);
    } else if (kind == "bad-signature") {
      publish::SigningKey other = publish::SigningKey::Generate();
      publish::BuildChannel(
          files, channel, [&](std::string_view d) { return other.SignatureFile(d); }, root);
    } else if (kind == "rollback") {
      channel.release_id = "r11";
      channel.sequence = 11;
      Publish(files, channel, root);
    } else if (kind == "other-channel") {
      channel.channel = "beta";
      const publish::BuiltChannel built = Publish(files, channel, root);
      publish::PublishDocument(root, "channels/live/release.json", built.pointer_json, Sign());
    } else if (kind == "unreachable") {
      return Uri::Parse("http://127.0.0.1:1/");
    } else if (kind == "silent") {
      // Takes the connection and the request for the pointer, then says nothing.
      Publish(files, channel, root);
      testing::HttpFault silent;
      silent.header_delay = std::chrono::minutes(1);
      server_.SetFault("/silent/channels/live/release.json", silent);
    } else if (kind == "missing") {
      // Nothing published: every document is a 404.
    }
    return server_.Url("/" + kind + "/");
  }

  testing::HttpTestServer server_;
};

TEST_F(MirrorTest, TheMostTellingFailureWins) {
  struct Case {
    std::vector<std::string> mirrors;
    std::optional<UpdateErrorKind> kind;  // none: the check succeeds
    std::string message_start;            // or the mirror that served it
  };
  const std::string host = "127.0.0.1";
  const Case cases[] = {
      {{"bad-signature", "unreachable"},
       UpdateErrorKind::Integrity,
       host + ": release pointer signature is invalid"},
      {{"unreachable", "bad-signature"}, UpdateErrorKind::Integrity, host + ": release pointer"},
      {{"unreachable", "good"}, std::nullopt, "good"},
      {{"missing", "rollback", "good"}, std::nullopt, "good"},
      {{"unreachable", "missing"}, UpdateErrorKind::Unavailable, "no mirror reachable: "},
      {{"other-channel", "rollback"},
       UpdateErrorKind::Rollback,
       host + ": offers release sequence 11, older than 12 already accepted here"},
      {{"rollback", "bad-signature"}, UpdateErrorKind::Integrity, host + ": release pointer"},
      {{"other-channel", "unreachable"},
       UpdateErrorKind::InvalidData,
       host + ": pointer is for channel 'beta' / key 'wn6kinfolk-2026-10'"},
      {{"good", "bad-signature"}, std::nullopt, "good"},
      {{"good2", "good"}, std::nullopt, "good2"},
  };
  for (const Case& c : cases) {
    std::string name;
    std::vector<Uri> urls;
    for (const std::string& m : c.mirrors) {
      name += m + " ";
      urls.push_back(Mirror(m));
    }
    SCOPED_TRACE(name);
    options_.Edit([&](UpdateClientSettings& s) { s.base_urls = urls; });
    if (!c.kind) {
      UpdateCheck check = UpdateClient(options_).Check({});
      EXPECT_EQ(check.base_url, server_.Url("/" + c.message_start + "/"));
      EXPECT_EQ(check.pointer.sequence, 13);
      continue;
    }
    const UpdateException e = CatchUpdateException([&] { UpdateClient(options_).Check({}); });
    EXPECT_EQ(e.Kind(), *c.kind);
    EXPECT_TRUE(e.Message().starts_with(c.message_start)) << e.Message();
  }
}

TEST_F(MirrorTest, NoMirrorReachableNamesTheLastError) {
  options_.Edit([&](UpdateClientSettings& s) {
    s.base_urls = {Mirror("unreachable"), Mirror("missing")};
  });
  const UpdateException e = CatchUpdateException([&] { UpdateClient(options_).Check({}); });
  EXPECT_EQ(e.Kind(), UpdateErrorKind::Unavailable);
  ASSERT_TRUE(e.Inner());
  EXPECT_EQ(e.Message(), "no mirror reachable: " + MessageOf(e.Inner()));
  try {
    std::rethrow_exception(e.Inner());
  } catch (const net::HttpSourceException& inner) {
    EXPECT_EQ(inner.StatusCode(), 404);
  }
}

TEST_F(MirrorTest, ASilentMirrorTimesOutLikeAnUnreachableOne) {
  // Long enough for the good mirror to answer on a loaded machine (sanitizer builds run the
  // suite in parallel), short enough that waiting out the silent one twice stays quick.
  net::HttpClientSource source("hWN6Launcher", std::chrono::milliseconds(250));
  const Uri silent = Mirror("silent");
  const Uri good = Mirror("good");
  options_.Edit([&](UpdateClientSettings& s) { s.base_urls = {silent, good}; });
  EXPECT_EQ(UpdateClient(options_, &source).Check({}).base_url, good);

  options_.Edit([&](UpdateClientSettings& s) { s.base_urls = {silent}; });
  const UpdateException e =
      CatchUpdateException([&] { UpdateClient(options_, &source).Check({}); });
  EXPECT_EQ(e.Kind(), UpdateErrorKind::Unavailable);
  EXPECT_EQ(e.Message(), "no mirror reachable: 127.0.0.1: timed out");
}

TEST_F(MirrorTest, AntiRollbackFollowsTheStateOfTheSameChannel) {
  options_.Edit([&](UpdateClientSettings& s) { s.base_urls = {Mirror("rollback")}; });
  EXPECT_EQ(CatchUpdateException([&] { UpdateClient(options_).Check({}); }).Kind(),
            UpdateErrorKind::Rollback);

  // Same sequence as installed, another release id.
  InstallState state = LoadState();
  state.sequence = 11;
  state.highest_sequence = 11;
  SaveState(state);
  const UpdateException same = CatchUpdateException([&] { UpdateClient(options_).Check({}); });
  EXPECT_EQ(same.Kind(), UpdateErrorKind::Rollback);
  EXPECT_EQ(same.Message(), "127.0.0.1: sequence 11 names a different release");

  // A folder that records another channel imposes nothing.
  state.channel = "beta";
  state.highest_sequence = 12;
  SaveState(state);
  EXPECT_EQ(UpdateClient(options_).Check({}).pointer.sequence, 11);
}

TEST_F(MirrorTest, DocumentSizeLimits) {
  const fs::path root = temp_ / "mirrors" / "limits";
  const publish::BuiltChannel built = Publish({{.path = "wn6.exe", .bytes = "MZ"}}, {}, root);
  options_.Edit([&](UpdateClientSettings& s) { s.base_urls = {server_.Url("/limits/")}; });
  const std::string pointer_url = server_.Url("/limits/channels/live/release.json").ToString();
  const std::string manifest_url = server_.Url("/limits/" + built.manifest_path).ToString();
  InstallFolder(game_).SaveState(InstallState{});

  struct Case {
    const char* name;
    std::function<void()> serve;
    std::string error;  // empty: the check succeeds
  };
  // A pointer padded with white space to exactly `size` bytes, signed.
  auto pointer_of_size = [&](std::size_t size) {
    std::string json = built.pointer_json;
    json.append(size - json.size(), ' ');
    publish::PublishDocument(root, "channels/live/release.json", json, Sign());
  };
  auto signature_of_size = [&](std::size_t size) {
    std::string sig = key_.SignatureFile(built.pointer_json);
    sig.append(size - sig.size(), '\n');
    publish::PublishDocument(root, "channels/live/release.json", built.pointer_json, nullptr);
    testing::WriteFile(root / "channels/live/release.json.sig", sig);
  };
  const std::string manifest = testing::ReadFile(root / built.manifest_path);
  auto serve_manifest = [&](const std::string& bytes) {
    publish::PublishDocument(root, "channels/live/release.json", built.pointer_json, Sign());
    testing::WriteFile(root / built.manifest_path, bytes);
  };
  const Case cases[] = {
      {"pointer of 65536 bytes", [&] { pointer_of_size(65'536); }, ""},
      {"pointer of 65537 bytes", [&] { pointer_of_size(65'537); },
       "no mirror reachable: " + pointer_url + " is larger than 65536 bytes"},
      {"signature of 4096 bytes", [&] { signature_of_size(4'096); }, ""},
      {"signature of 4097 bytes", [&] { signature_of_size(4'097); },
       "no mirror reachable: " + pointer_url + ".sig is larger than 4096 bytes"},
      {"manifest one byte longer", [&] { serve_manifest(manifest + "x"); },
       "no mirror reachable: " + manifest_url + " is longer than expected"},
      {"manifest one byte shorter", [&] { serve_manifest(manifest.substr(1)); },
       "no mirror reachable: " + manifest_url + " ended after "},
      {"manifest altered", [&] { serve_manifest("X" + manifest.substr(1)); },
       "127.0.0.1: manifest does not match the signed pointer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    serve_manifest(manifest);
    c.serve();
    if (c.error.empty()) {
      EXPECT_EQ(UpdateClient(options_).Check({}).pointer.release_id, "r1");
      continue;
    }
    const UpdateException e = CatchUpdateException([&] { UpdateClient(options_).Check({}); });
    EXPECT_TRUE(e.Message().starts_with(c.error)) << e.Message();
  }
}

TEST_F(MirrorTest, ManifestAgainstThePointer) {
  const fs::path root = temp_ / "mirrors" / "manifest";
  const publish::BuiltChannel built = Publish({{.path = "wn6.exe", .bytes = "MZ"}}, {}, root);
  options_.Edit([&](UpdateClientSettings& s) { s.base_urls = {server_.Url("/manifest/")}; });
  InstallFolder(game_).SaveState(InstallState{});
  const std::string path = "manifests/altered.json.zst";

  // Publishes `bytes` as the manifest of a pointer that names them with `size`.
  auto publish = [&](const std::string& bytes, std::int64_t size) {
    publish::PublishDocument(root, path, bytes, nullptr);
    publish::PublishDocument(root, "channels/live/release.json",
                             publish::ReleasePointerJson({}, path, Sha256Hex(bytes), size), Sign());
  };
  struct Case {
    const char* name;
    std::function<void()> serve;
    UpdateErrorKind kind;
    std::string message;
  };
  std::string other_release = built.manifest_json;
  other_release.replace(other_release.find("\"r1\""), 4, "\"r9\"");
  const Case cases[] = {
      {"one byte over 256 MiB", [&] { publish("", kMaxManifestBytes + 1); },
       UpdateErrorKind::InvalidData, "manifest too large"},
      {"not zstd", [&] { publish("{}", 2); }, UpdateErrorKind::InvalidData,
       "manifest is not valid zstd"},
      {"another release",
       [&] {
         const std::string z = publish::ZstdFrame(other_release);
         publish(z, static_cast<std::int64_t>(z.size()));
       },
       UpdateErrorKind::InvalidData, "manifest and pointer name different releases"},
      // Last: the generated body stays in place of the file.
      {"exactly 256 MiB",
       [&] {
         publish("", kMaxManifestBytes);
         server_.SetPatternBody("/manifest/" + path, kMaxManifestBytes);
       },
       UpdateErrorKind::Integrity, "127.0.0.1: manifest does not match the signed pointer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.serve();
    const std::size_t requests_before = server_.RequestCount();
    const UpdateException e = CatchUpdateException([&] { UpdateClient(options_).Check({}); });
    EXPECT_EQ(e.Kind(), c.kind);
    EXPECT_EQ(e.Message(), c.message);
    // Pointer and signature always; the manifest only when its size is allowed.
    const std::size_t expected = c.message == "manifest too large" ? 2 : 3;
    EXPECT_EQ(server_.RequestCount() - requests_before, expected);
  }
}

TEST_F(MirrorTest, ChannelNameIsEscapedInThePointerAddress) {
  const fs::path root = temp_ / "mirrors" / "named";
  ChannelOptions channel;
  channel.channel = "beta test";
  Publish({{.path = "wn6.exe", .bytes = "MZ"}}, channel, root);
  options_.Edit([&](UpdateClientSettings& s) {
    s.base_urls = {server_.Url("/named/")};
    s.channel = "beta test";
  });
  EXPECT_EQ(UpdateClient(options_).Check({}).pointer.channel, "beta test");
  EXPECT_EQ(server_.Requests().front().target, "/named/channels/beta%20test/release.json");
}

}  // namespace
}  // namespace wn6::update
