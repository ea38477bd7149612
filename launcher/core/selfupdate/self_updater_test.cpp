/*
 * Exercises the launcher's self-replacement on real files in a temporary folder, from the version
 * check through download and swap to rollback and clean-up. The fixture plants small texts such as
 * "build 1" as executables, so reading a file tells which build now bears which name. A fake feed
 * supplies the announcement and the bytes, and coroutines are run to their end on a single-thread
 * pump. File operations go through a wrapper that can fail a chosen call or run a hook just before
 * it, which is how crashes, locked files and planted files are staged. Updaters share the
 * fixture's feed, log and folder, so tests that loop over cases reset the files they depend on.
 */
#include "launcher/core/selfupdate/self_updater.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "launcher/core/async/single_thread_pump.h"
#include "launcher/core/qt_print_test_support.h"
#include "testing/faulty_file_operations.h"
#include "testing/memory_streams.h"
#include "testing/temp_dir.h"
#include "update/base/errors.h"
#include "update/crypto/sha256.h"

namespace wn6::launcher::selfupdate {
namespace {

namespace fs = std::filesystem;
using async::SingleThreadPump;
using testing::FaultyFileOperations;
using testing::FileCall;
using testing::ReadFile;
using testing::WriteFile;
using update::LauncherInfo;

// Ignores the info it is asked to open and serves `bytes` as they stand, so a test can announce
// one build and deliver another.
class FakeFeed final : public ILauncherFeed {
 public:
  QCoro::Task<std::optional<LauncherInfo>> GetLatestAsync(std::stop_token) override {
    // A copy spelled out: GCC 12 moves from a member named in co_return.
    co_return std::optional<LauncherInfo>(latest);
  }
  QCoro::Task<std::unique_ptr<update::ReadStream>> OpenExeAsync(LauncherInfo,
                                                                std::stop_token) override {
    // Thrown inside the coroutine, the error surfaces where DownloadAsync awaits the task, before
    // there is any stream to copy.
    if (open_error) std::rethrow_exception(open_error);
    // Each read yields at most 1,000 bytes, well below the updater's 65,536-byte buffer, so a
    // 2,000-byte build arrives in two chunks and gives two reports.
    co_return std::make_unique<testing::MemoryReadStream>(bytes, 1'000);
  }

  std::optional<LauncherInfo> latest;
  std::string bytes;
  std::exception_ptr open_error;
};

// Collects progress and can cancel the download from within a report. Reports come from the worker
// thread, hence the lock; the tests read `all` without it only after the download has ended.
class DownloadReports final : public async::IProgress<DownloadProgress> {
 public:
  void Report(const DownloadProgress& value) override {
    std::lock_guard lock(mutex);
    all.push_back(value);
    // Repeated on later reports without effect: a stop source keeps its first request. The copy
    // loop looks at the token before its next read, so the chunk just reported is already written.
    if (stop) stop->request_stop();
  }
  std::mutex mutex;
  std::vector<DownloadProgress> all;
  std::stop_source* stop = nullptr;
};

// Size and digest are computed from `bytes`, so the result describes a build that passes
// verification. A test that wants a mismatch alters a field or has the feed serve something else.
LauncherInfo InfoOf(const std::string& version, const std::string& bytes) {
  return LauncherInfo{.version = version,
                      .path = "launcher/hWN6Launcher-" + version,
                      .sha256 = update::Sha256Hex(bytes),
                      .size = static_cast<std::int64_t>(bytes.size())};
}

std::string Upper(std::string text) {
  // The cast matters: toupper is undefined for a negative char other than EOF.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Holds one installed launcher, version 1.4.2, in a folder of its own. `exe_` is built from
// `temp_`, so `temp_` has to stay declared before it. The updaters keep references to `feed_` and
// the file operations, and their log sink captures the fixture, so none may outlive it.
class SelfUpdaterTest : public ::testing::Test {
 public:
  SelfUpdaterTest() {
    // The mode set next is 0750 because it differs from 0755, the fallback when the executable
    // cannot be examined; a build carrying 0750 proves that the bits were really copied.
    WriteFile(exe_, "build 1");
    ::chmod(exe_.c_str(), 0750);
  }

  SelfUpdater Updater() { return Updater(faults_); }
  // Takes the file operations as an argument so that a test looping over cases can give each one
  // its own faults and call counts.
  SelfUpdater Updater(update::IFileOperations& files) {
    return SelfUpdater(
        feed_, [this](const QString& line) { log_.push_back(line); },
        QString::fromStdString(exe_.string()), update::SemVersion(1, 4, 2), files);
  }

  fs::path Side(const char* suffix) const { return fs::path(exe_).concat(suffix); }
  QString SideText(const char* suffix) const {
    return QString::fromStdString(Side(suffix).string());
  }

  std::optional<LauncherInfo> Check(SelfUpdater& updater) {
    return SingleThreadPump::Run([&] { return updater.CheckAsync({}); });
  }
  void Download(SelfUpdater& updater, const LauncherInfo& info,
                std::shared_ptr<async::IProgress<DownloadProgress>> progress = nullptr,
                std::stop_token token = {}) {
    SingleThreadPump::Run([&] { return updater.DownloadAsync(info, progress, token); });
  }

  testing::TempDir temp_{"wn6-self"};
  fs::path exe_ = temp_ / "hWN6Launcher";
  FakeFeed feed_;
  FaultyFileOperations faults_;
  std::vector<QString> log_;
};

TEST_F(SelfUpdaterTest, DecidesWhetherThePublishedBuildIsWanted) {
  const std::string digest = update::Sha256Hex("build 2");
  const QString latest_line = "self-update: latest 1.5.0, this 1.4.2";
  struct Case {
    const char* name;
    // No value means the feed publishes nothing at all, not a build without a version.
    std::optional<std::string> version;
    std::optional<std::string> skip;
    bool offered;
    std::vector<QString> log;
  };
  // The pre-release row relies on semantic version order, where 1.4.2-rc.1 comes before 1.4.2. The
  // rolled-back row stores the digest in upper case with a line end, so it is recognised only if
  // the record is trimmed and compared without regard to case.
  const Case cases[] = {
      {"nothing published",
       std::nullopt,
       std::nullopt,
       false,
       {"self-update: no launcher published"}},
      {"not a version", "banana", std::nullopt, false, {"self-update: bad version 'banana'"}},
      {"the same version", "1.4.2", std::nullopt, false, {"self-update: latest 1.4.2, this 1.4.2"}},
      {"an older version", "1.4.1", std::nullopt, false, {"self-update: latest 1.4.1, this 1.4.2"}},
      {"a pre-release of this one",
       "1.4.2-rc.1",
       std::nullopt,
       false,
       {"self-update: latest 1.4.2-rc.1, this 1.4.2"}},
      {"a newer version with a v", "v1.5.0", std::nullopt, true, {latest_line}},
      {"the rolled back build",
       "1.5.0",
       Upper(digest) + "\r\n",
       false,
       {latest_line,
        "self-update: 1.5.0 was rolled back before (it did not start), skipped until another "
        "build is published"}},
      {"another build was rolled back", "1.5.0", update::Sha256Hex("build 3"), true, {latest_line}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.clear();
    fs::remove(Side(".skip"));
    if (c.skip) WriteFile(Side(".skip"), *c.skip);
    feed_.latest.reset();
    if (c.version) {
      // The digest stays that of "build 2" whatever the version says, because the skip decision
      // rests on the digest and not on the version.
      feed_.latest = InfoOf("1.5.0", "build 2");
      feed_.latest->version = *c.version;
    }
    SelfUpdater updater = Updater();
    const std::optional<LauncherInfo> offered = Check(updater);
    EXPECT_EQ(offered.has_value(), c.offered);
    if (offered) {
      // The announcement comes back unchanged: "v1.5.0" keeps its v here, while the log line shows
      // the parsed form, 1.5.0.
      EXPECT_EQ(*offered, *feed_.latest);
    }
    EXPECT_EQ(log_, c.log);
  }
}

// The skip record is read up to its bound and only from a regular file: a record padded to
// the bound still counts, a longer one is none, and a FIFO at its name neither holds the check
// nor counts.
TEST_F(SelfUpdaterTest, TheSkipRecordIsReadWithinItsBound) {
  const std::string digest = update::Sha256Hex("build 2");
  constexpr std::size_t kBound = 4'096;  // a skip record's
  // A SHA-256 in hexadecimal has 64 characters, so 4,096 bytes means the digest and 4,032 spaces,
  // which trimming removes. `size` must be at least 64, or the subtraction wraps around.
  const auto padded = [&](std::size_t size) { return digest + std::string(size - 64, ' '); };
  struct Case {
    const char* name;
    std::function<void()> make;
    bool skipped;
  };
  const Case cases[] = {
      {"padded to the bound", [&] { WriteFile(Side(".skip"), padded(kBound)); }, true},
      {"a byte over", [&] { WriteFile(Side(".skip"), padded(kBound + 1)); }, false},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(Side(".skip").c_str(), 0600), 0); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(Side(".skip"));
    c.make();
    feed_.latest = InfoOf("1.5.0", "build 2");
    SelfUpdater updater = Updater();
    // A record that is not accepted counts as no record, so the newer build is offered.
    EXPECT_EQ(Check(updater).has_value(), !c.skipped);
    EXPECT_EQ(updater.ReadSkip().has_value(), c.skipped);
  }
}

TEST_F(SelfUpdaterTest, ADownloadIsKeptOnlyWhenSizeAndDigestMatch) {
  const std::string build = std::string(2'000, 'b');
  struct Case {
    const char* name;
    std::string served;
    LauncherInfo info;
    std::optional<std::string> error;
  };
  LauncherInfo wrong_digest = InfoOf("1.5.0", build);
  wrong_digest.sha256 = update::Sha256Hex("something else");
  LauncherInfo upper_digest = InfoOf("1.5.0", build);
  upper_digest.sha256 = Upper(upper_digest.sha256);
  // With 1,000-byte reads, the oversized build of 2,005 bytes fails at its third chunk, when the
  // total passes 2,000. The short one fails only once the stream has ended. The wrong digest
  // passes both size checks and is caught by the hash alone, and the last row shows that an
  // upper-case digest is accepted.
  const Case cases[] = {
      {"more bytes than announced", build + "extra", InfoOf("1.5.0", build),
       "launcher download is larger than announced"},
      {"fewer bytes", build.substr(0, 1'000), InfoOf("1.5.0", build),
       "launcher download size 1000 != 2000"},
      {"the announced size with another digest", build, wrong_digest,
       "launcher download sha256 mismatch"},
      {"the exact build over an older one", build, upper_digest, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both leftovers are planted for each case: the older verified build must survive a failed
    // download, while the stale part must go either way.
    WriteFile(Side(".new"), "an older verified build");
    WriteFile(Side(".new.part"), "a stale part");
    feed_.bytes = c.served;
    log_.clear();
    SelfUpdater updater = Updater();
    auto reports = std::make_shared<DownloadReports>();
    if (c.error) {
      try {
        Download(updater, c.info, reports);
        FAIL() << "no error";
      } catch (const update::InvalidDataException& e) {
        EXPECT_EQ(e.Message(), *c.error);
      }
      // E.new is deleted only after the size, the digest and the flush have all succeeded, so a
      // refused download never touches it.
      EXPECT_EQ(ReadFile(Side(".new")), "an older verified build");
      EXPECT_FALSE(updater.Pending());
      EXPECT_TRUE(log_.empty());
      // The size check comes before the write and the report, so the excess chunk is never
      // reported: the counts stop at 2,000 although 2,005 bytes were served.
      for (const DownloadProgress& p : reports->all) EXPECT_LE(p.done, c.info.size);
    } else {
      Download(updater, c.info, reports);
      EXPECT_EQ(ReadFile(Side(".new")), build);
      struct stat info {};
      ASSERT_EQ(::stat(Side(".new").c_str(), &info), 0);
      // The bits must hold whatever the umask is. Under 077, for example, open alone would create
      // the file as 0700; the fchmod that follows restores 0750.
      EXPECT_EQ(info.st_mode & 0777, 0750u) << "the running build's bits, execute included";
      EXPECT_EQ(updater.Pending(), c.info);
      EXPECT_EQ(log_, std::vector<QString>{"self-update: 1.5.0 downloaded and verified"});
      EXPECT_EQ(reports->all.back(), (DownloadProgress{2'000, 2'000}));
      EXPECT_EQ(reports->all.size(), 2u);
      // The cases share `faults_`, yet the count is that of this case alone: the refused downloads
      // throw before they reach the flush.
      EXPECT_EQ(faults_.Calls(FileCall::Fsync), 2) << "the build, then its folder";
    }
    EXPECT_FALSE(fs::exists(Side(".new.part")));
  }
}

TEST_F(SelfUpdaterTest, EveryOtherFailureRemovesThePartFileToo) {
  const std::string build(5'000, 'b');
  const LauncherInfo info = InfoOf("1.5.0", build);
  feed_.bytes = build;
  SelfUpdater updater = Updater();

  // Cancelled after the first chunk.
  std::stop_source stop;
  auto reports = std::make_shared<DownloadReports>();
  reports->stop = &stop;
  // The first report, at 1,000 of 5,000 bytes, requests the stop, and the copy gives up before
  // reading the second chunk.
  EXPECT_THROW(Download(updater, info, reports, stop.get_token()), update::OperationCanceled);
  EXPECT_FALSE(fs::exists(Side(".new.part")));
  EXPECT_FALSE(fs::exists(Side(".new")));

  // No mirror served the build: a part left by an earlier run goes too.
  WriteFile(Side(".new.part"), "a stale part");
  feed_.open_error =
      std::make_exception_ptr(update::IOException("no launcher download location answered"));
  EXPECT_THROW(Download(updater, info), update::IOException);
  EXPECT_FALSE(fs::exists(Side(".new.part")));
  feed_.open_error = nullptr;

  // A file planted at the verified name after the old one was deleted is not overwritten.
  faults_.Before(FileCall::RenameNoReplace, [&] { WriteFile(Side(".new"), "planted"); });
  // The hook runs after the old E.new is deleted and before the move, the one gap in which another
  // file can take the name. The move refuses to replace it, and the guard in DownloadAsync then
  // removes the part.
  EXPECT_THROW(Download(updater, info), update::LocalFileException);
  EXPECT_EQ(ReadFile(Side(".new")), "planted");
  EXPECT_FALSE(fs::exists(Side(".new.part")));
  EXPECT_FALSE(updater.Pending());
}

// Some file systems cannot flush a folder at all (EINVAL): a verified build is then as
// durable as it gets there, which is no reason to throw it away.
TEST_F(SelfUpdaterTest, AFolderThatCannotBeFlushedDoesNotFailTheDownload) {
  const LauncherInfo info = InfoOf("1.5.0", "build 2");
  feed_.bytes = "build 2";
  faults_.Fail(FileCall::Fsync, EINVAL, 1, "", 1);  // the folder's flush, after the build's own
  SelfUpdater updater = Updater();
  Download(updater, info);
  EXPECT_EQ(ReadFile(Side(".new")), "build 2");
  EXPECT_EQ(updater.Pending(), info);
  // The failed flush is counted too, so 2 shows that the folder's flush was attempted and its
  // EINVAL tolerated.
  EXPECT_EQ(faults_.Calls(FileCall::Fsync), 2);
}

TEST_F(SelfUpdaterTest, SwapAndRollBack) {
  SelfUpdater updater = Updater();
  // Swap looks for E.new before it changes anything, so a missing build leaves E in place and
  // creates no E.old.
  try {
    updater.InstallPending();
    FAIL() << "no error";
  } catch (const update::FileNotFoundException& e) {
    EXPECT_EQ(e.Message(), "no verified launcher to install");
    EXPECT_EQ(e.FileName(), Side(".new").string());
  }
  EXPECT_EQ(ReadFile(exe_), "build 1");
  EXPECT_FALSE(fs::exists(Side(".old")));

  // A download sets the pending build, whose digest a rollback records.
  feed_.bytes = "build 2";
  const LauncherInfo info = InfoOf("1.5.0", "build 2");
  Download(updater, info);
  // An E.old from an earlier update occupies the name the running build is about to take; Swap has
  // to delete it first, since its moves do not overwrite.
  WriteFile(Side(".old"), "build 0");
  updater.InstallPending();
  EXPECT_EQ(ReadFile(exe_), "build 2");
  EXPECT_EQ(ReadFile(Side(".old")), "build 1");
  EXPECT_FALSE(fs::exists(Side(".new")));

  updater.Rollback();
  EXPECT_EQ(ReadFile(exe_), "build 1");
  EXPECT_EQ(ReadFile(Side(".bad")), "build 2");
  EXPECT_FALSE(fs::exists(Side(".old")));
  EXPECT_EQ(ReadFile(Side(".skip")), info.sha256) << "the digest alone, no line end";
  EXPECT_EQ(updater.ReadSkip(), QString::fromStdString(info.sha256));

  // Nothing to restore: only the record is written; and without a pending build, none.
  fs::remove(Side(".skip"));
  // A rollback does not clear the pending build, so the second call writes the digest again and
  // then returns, as there is no E.old.
  updater.Rollback();
  EXPECT_EQ(ReadFile(exe_), "build 1");
  EXPECT_EQ(ReadFile(Side(".skip")), info.sha256);
  // A new updater has downloaded nothing and so has no digest to record, but it still restores
  // E.old. The E.bad left by the first rollback is deleted to make room for "build 1".
  SelfUpdater fresh = Updater();
  fs::remove(Side(".skip"));
  WriteFile(Side(".old"), "build 0");
  fresh.Rollback();
  EXPECT_EQ(ReadFile(exe_), "build 0");
  EXPECT_EQ(ReadFile(Side(".bad")), "build 1");
  EXPECT_FALSE(fs::exists(Side(".skip")));
}

TEST_F(SelfUpdaterTest, SwapMovesALockedOldBuildAside) {
  WriteFile(Side(".new"), "build 2");
  WriteFile(Side(".old"), "build 0");
  // One refused deletion of E.old stands for a build that is still running. Swap then renames it
  // to E.old.<hex>, which frees the name for "build 1".
  faults_.Fail(FileCall::Unlink, ETXTBSY, 1, ".old");
  Updater().InstallPending();
  EXPECT_EQ(ReadFile(exe_), "build 2");
  EXPECT_EQ(ReadFile(Side(".old")), "build 1");
  std::vector<std::string> aside;
  // The suffix comes from the clock and cannot be predicted, so the file is found by its prefix,
  // the same one Cleanup searches for.
  for (const auto& entry : fs::directory_iterator(temp_.path())) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("hWN6Launcher.old.")) aside.push_back(name);
  }
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(ReadFile(temp_ / aside[0]), "build 0");
  const std::string hex = aside[0].substr(std::string("hWN6Launcher.old.").size());
  EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos) << hex;
}

// Where the file system lets two names trade places, the new build takes E's in one step:
// before and after every call the swap and the rollback make, a launcher is at E, so a
// crash at any of them leaves one. (Elsewhere the two moves leave a moment without.)
TEST_F(SelfUpdaterTest, NoMomentOfTheSwapOrTheRollbackLeavesNoLauncher) {
  WriteFile(Side(".new"), "build 2");
  WriteFile(Side(".old"), "build 0");
  int checked = 0;
  // The hooks run before each call, so the state one call leaves behind is checked ahead of the
  // next; the reads of E after the swap and the rollback cover the last call of each.
  for (const FileCall call : {FileCall::Exchange, FileCall::RenameNoReplace, FileCall::Unlink}) {
    faults_.Before(call, [&] {
      ++checked;
      EXPECT_TRUE(fs::exists(exe_)) << "nothing at E before call " << checked;
    });
  }
  SelfUpdater updater = Updater();
  updater.InstallPending();
  EXPECT_EQ(ReadFile(exe_), "build 2");
  EXPECT_EQ(ReadFile(Side(".old")), "build 1");
  EXPECT_FALSE(fs::exists(Side(".new")));

  updater.Rollback();
  EXPECT_EQ(ReadFile(exe_), "build 1");
  EXPECT_EQ(ReadFile(Side(".bad")), "build 2");
  EXPECT_FALSE(fs::exists(Side(".old")));
  // Three calls each for the swap and the rollback: unlink (E.old, then E.bad), exchange, move.
  // The unlink of E.bad counts although no such file exists.
  EXPECT_EQ(checked, 6);
}

TEST_F(SelfUpdaterTest, AFailedFinalMovePutsTheRunningBuildBack) {
  struct Case {
    bool exchange;
    // The closing quote is part of the text, so "hWN6Launcher'" matches only E itself and not a
    // side file such as E.old.
    const char* failed_target;  // of the last move
  };
  for (const Case& c : {Case{true, ".old'"}, Case{false, "hWN6Launcher'"}}) {
    SCOPED_TRACE(c.exchange ? "names traded in one step" : "two moves");
    WriteFile(exe_, "build 1");
    WriteFile(Side(".new"), "build 2");
    WriteFile(Side(".old"), "build 0");
    FaultyFileOperations faults;
    // With the exchange refused, Swap falls back to two moves.
    if (!c.exchange) faults.Fail(FileCall::Exchange, EINVAL);
    // Traded in one step, the last move (the build before, on to E.old) is the only one; in
    // two, it is the second (E.new to E, after E to E.old).
    faults.Fail(FileCall::RenameNoReplace, EIO, 1, "", c.exchange ? 0 : 1);
    try {
      Updater(faults).InstallPending();
      FAIL() << "no error";
    } catch (const update::LocalFileException& e) {
      EXPECT_NE(e.Message().find("Input/output error"), std::string::npos) << e.Message();
      EXPECT_NE(e.Message().find(c.failed_target + std::string(": ")), std::string::npos)
          << e.Message();
    }
    // The undo differs by case: a second exchange when names were traded, or a move of E.old back
    // to E. Only one move is set to fail, so the latter succeeds.
    EXPECT_EQ(ReadFile(exe_), "build 1");
    EXPECT_EQ(ReadFile(Side(".new")), "build 2");
    // "build 0" was deleted before the names changed and is not brought back by the undo, so E.old
    // is absent.
    EXPECT_FALSE(fs::exists(Side(".old")));
  }
}

TEST_F(SelfUpdaterTest, AFailedRestoreOfTheOldBuildLeavesALauncherInPlace) {
  WriteFile(exe_, "build 2");
  WriteFile(Side(".old"), "build 1");
  // Where the file system cannot trade names: the second move (E.old to E, after E to
  // E.bad) fails.
  faults_.Fail(FileCall::Exchange, EINVAL);
  faults_.Fail(FileCall::RenameNoReplace, EIO, 1, "", 1);
  try {
    Updater().Rollback();
    FAIL() << "no error";
  } catch (const update::LocalFileException& e) {
    EXPECT_NE(e.Message().find("Input/output error"), std::string::npos) << e.Message();
    // The error passed on is that of the failed restore, which names E.old as its source, and not
    // anything from the undo that follows it.
    EXPECT_NE(e.Message().find(".old'"), std::string::npos) << e.Message();
  }
  EXPECT_EQ(ReadFile(exe_), "build 2");
  EXPECT_EQ(ReadFile(Side(".old")), "build 1");
  EXPECT_FALSE(fs::exists(Side(".bad")));
}

// Traded in one step, the previous build is back at once; a failed build that then cannot
// be named E.bad stays at E.old, which the next start's clean-up takes too.
TEST_F(SelfUpdaterTest, ARollbackThatCannotNameTheFailedBuildStillBringsThePreviousBack) {
  WriteFile(exe_, "build 2");
  WriteFile(Side(".old"), "build 1");
  // The exchange has already put "build 1" at E when this move fails, so Rollback swallows the
  // error and still flushes the folder.
  faults_.Fail(FileCall::RenameNoReplace, EIO, 1);
  Updater().Rollback();
  EXPECT_EQ(ReadFile(exe_), "build 1");
  EXPECT_EQ(ReadFile(Side(".old")), "build 2");
  EXPECT_FALSE(fs::exists(Side(".bad")));
}

// A power cut right after the hand-over must not bring the old names back: the folder is
// flushed once the builds have traded names, and once a rollback has. A swap that cannot be
// made to last is undone, so the old launcher it reports kept is the one at E.
TEST_F(SelfUpdaterTest, TheFolderReachesTheDiskAfterTheSwapAndTheRollback) {
  struct Case {
    bool exchange;
    std::vector<std::string> swap;
    std::vector<std::string> rollback;
  };
  // The fallback rows also begin with an exchange, because the hook records the attempt before the
  // fault refuses it. Moves and exchanges are listed by the name they put a build at.
  const Case cases[] = {
      {true,
       {"exchange hWN6Launcher", "move hWN6Launcher.old", "flush folder"},
       {"exchange hWN6Launcher", "move hWN6Launcher.bad", "flush folder"}},
      {false,
       {"exchange hWN6Launcher", "move hWN6Launcher.old", "move hWN6Launcher", "flush folder"},
       {"exchange hWN6Launcher", "move hWN6Launcher.bad", "move hWN6Launcher", "flush folder"}},
  };
  // Resolved through any symbolic links for comparison with the name the flush hook receives; the
  // exception further down names the folder as the test wrote it.
  const std::string folder = fs::canonical(temp_.path()).string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exchange ? "names traded in one step" : "two moves");
    WriteFile(exe_, "build 1");
    WriteFile(Side(".new"), "build 2");
    fs::remove(Side(".bad"));
    FaultyFileOperations faults;
    if (!c.exchange) faults.Fail(FileCall::Exchange, EINVAL);
    std::vector<std::string> calls;
    const auto record = [&calls](const char* what) {
      return [&calls, what](std::string_view name) {
        calls.push_back(std::string(what) + " " + fs::path(name).filename().string());
      };
    };
    faults.Before(FileCall::Exchange, record("exchange"));
    faults.Before(FileCall::RenameNoReplace, record("move"));
    faults.Before(FileCall::Fsync, [&](std::string_view name) {
      // A flush of anything but the folder is recorded under its full name, so an unexpected one
      // makes the comparison fail.
      calls.push_back("flush " + (name == folder ? std::string("folder") : std::string(name)));
    });
    SelfUpdater updater = Updater(faults);
    updater.InstallPending();
    EXPECT_EQ(calls, c.swap);
    calls.clear();
    // Nothing was downloaded, so there is no pending digest and no writing of E.skip among the
    // recorded calls.
    updater.Rollback();
    EXPECT_EQ(calls, c.rollback);
    EXPECT_EQ(ReadFile(exe_), "build 1");

    fs::remove(Side(".bad"));
    WriteFile(Side(".new"), "build 2");
    // Swap flushes nothing but the folder, so this fault strikes after both builds have their new
    // names. The undo must then take "build 1" from E.old back to E and "build 2" back to E.new.
    faults.Fail(FileCall::Fsync, EIO, 1);
    try {
      updater.InstallPending();
      FAIL() << "no error";
    } catch (const update::LocalFileException& e) {
      EXPECT_EQ(e.Message(),
                "cannot flush folder '" + temp_.path().string() + "': Input/output error");
    }
    EXPECT_EQ(ReadFile(exe_), "build 1");
    EXPECT_EQ(ReadFile(Side(".new")), "build 2");
    EXPECT_FALSE(fs::exists(Side(".old")));
  }
}

TEST_F(SelfUpdaterTest, AFilePlantedAtAMoveTargetIsNeverOverwritten) {
  WriteFile(Side(".new"), "build 2");
  // The file appears after Swap has looked for E.old and traded the names. The move on to E.old is
  // refused, and a second exchange returns both builds to where they were.
  faults_.Before(FileCall::RenameNoReplace, [&] { WriteFile(Side(".old"), "planted"); });
  EXPECT_THROW(Updater().InstallPending(), update::LocalFileException);
  EXPECT_EQ(ReadFile(exe_), "build 1");
  EXPECT_EQ(ReadFile(Side(".old")), "planted");
  EXPECT_EQ(ReadFile(Side(".new")), "build 2");
}

TEST_F(SelfUpdaterTest, CleanupRemovesLeftoversOnly) {
  // "hWN6Launcher.old." has nothing after its last dot but still begins with the prefix, so it is
  // deleted; "hWN6Launcher.older" lacks that dot and stays.
  for (const char* suffix : {".old", ".new.part", ".bad", ".old.1a2b", ".old.", ".new", ".skip",
                             ".older", ".old.ffff"}) {
    WriteFile(Side(suffix), suffix);
  }
  WriteFile(temp_ / "HWN6LAUNCHER.old.1", "another name");
  WriteFile(temp_ / "other.old.1", "another program");
  WriteFile(temp_ / "sub/hWN6Launcher.old.1", "below the folder");
  faults_.Fail(FileCall::Unlink, EACCES, 1, ".old.ffff");  // still in use: stays, no error
  SelfUpdater::Cleanup(QString::fromStdString(exe_.string()), faults_);

  std::vector<std::string> left;
  for (const auto& entry : fs::recursive_directory_iterator(temp_.path())) {
    if (entry.is_regular_file()) left.push_back(fs::relative(entry.path(), temp_.path()).string());
  }
  // Folder iteration has no fixed order. Sorted by byte value, the upper-case name comes first.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"HWN6LAUNCHER.old.1", "hWN6Launcher",
                                            "hWN6Launcher.new", "hWN6Launcher.old.ffff",
                                            "hWN6Launcher.older", "hWN6Launcher.skip",
                                            "other.old.1", "sub/hWN6Launcher.old.1"}));
}

}  // namespace
}  // namespace wn6::launcher::selfupdate
