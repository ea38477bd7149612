/*
 * Runs InstallFolder on real temporary folders to pin down its path rules, folder creation,
 * locking, state saving and loading, and the replacing and deleting of files. A fixture gives each
 * test a game folder and, beside it, a folder that planted links point to, so a write through a
 * link shows up as a change outside the game folder. Failures a disk will not produce on request
 * come through the IFileOperations seam handed to the constructor, either FaultyFileOperations or
 * the WriteBackModel defined among the state tests. Most messages are compared whole, so a changed
 * wording in the library has to be changed here too.
 */
#include "update/folder/install_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "testing/faulty_file_operations.h"
#include "testing/lock_held_elsewhere.h"
#include "testing/peak_memory.h"
#include "testing/temp_dir.h"
#include "update/base/errors.h"
#include "update/base/unique_fd.h"
#include "update/format/update_json.h"

namespace wn6::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FaultyFileOperations;
using testing::FileCall;
using testing::PeakMemory;
using testing::ReadFile;
using testing::ResetPeakMemory;
using testing::TempDir;
using testing::WriteFile;

constexpr const char* kBusy = "another launcher is already working on this game folder";

// Runs the action and gives back the kind of the UpdateException it throws, with its text in
// `message` when asked. Another exception type passes through and fails the test. With no
// exception the failure is recorded, `message` stays as it was, and Unavailable comes back, a kind
// no test here expects, so the caller's comparison fails as well.
UpdateErrorKind KindOf(const std::function<void()>& action, std::string* message = nullptr) {
  try {
    action();
  } catch (const UpdateException& e) {
    if (message) *message = e.Message();
    return e.Kind();
  }
  ADD_FAILURE() << "no UpdateException";
  return UpdateErrorKind::Unavailable;
}

// The counterpart of KindOf for calls that report a LocalFileException, which has a text to
// compare here but no kind. The empty text returned when nothing was thrown comes with a recorded
// failure.
std::string LocalFileMessage(const std::function<void()>& action) {
  try {
    action();
  } catch (const LocalFileException& e) {
    return e.Message();
  }
  ADD_FAILURE() << "no LocalFileException";
  return {};
}

// symlink_status looks at the entry itself, so a link counts as one even when its target is
// missing.
bool IsLink(const fs::path& p) { return fs::is_symlink(fs::symlink_status(p)); }

// The ASSERT leaves only this helper when mkfifo fails; the calling test records the failure and
// goes on.
void MakeFifo(const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }

// A state with exactly one record. The record matters: a state without any skips the volume flush,
// so the tests that inject a failed SyncFileSystem depend on it. No test creates data/a.bin, which
// shows that a save does not look for the files it records.
InstallState SampleState(std::string release) {
  InstallState state;
  state.channel = "live";
  state.release_id = std::move(release);
  state.sequence = 7;
  state.highest_sequence = 7;
  state.files["data/a.bin"] = InstalledFile{3, 638000000000000000, std::string(64, 'a')};
  return state;
}

struct FolderTest : ::testing::Test {
  TempDir temp;
  // Built from `temp`, as is `outside`, so `temp` has to stay declared above them: members are
  // initialised in the order of their declaration.
  fs::path root = temp / "game";
  // Where links point: outside the game folder.
  fs::path outside = temp / "outside";
  // Handed to an InstallFolder by the tests that inject a failure or count calls. As a member of
  // the fixture it outlives every folder object local to a test body, which the constructor
  // requires.
  FaultyFileOperations faults;

  void SetUp() override {
    fs::create_directories(root);
    fs::create_directories(outside);
  }
};

// ---- paths ---------------------------------------------------------------------------

TEST_F(FolderTest, ResolveJoinsReleasePathsBelowTheRoot) {
  // A slash at the end of the root must make no difference to the paths built from it.
  InstallFolder folder(root.string() + "/");
  EXPECT_EQ(folder.Resolve("data/file.bin"), root / "data" / "file.bin");
  EXPECT_EQ(folder.StatePath(), root / ".hwn6" / "state.json");

  fs::path previous = fs::current_path();
  // The working directory belongs to the whole process, so it is changed only while the folder is
  // built from a relative name and is put back before the check. The root read in between must
  // already be a full path.
  fs::current_path(temp.path());
  fs::path relative_root = InstallFolder("game").Root();
  fs::current_path(previous);
  EXPECT_EQ(relative_root, root);
}

TEST_F(FolderTest, ResolveRefusesPathsThatBreakTheRules) {
  InstallFolder folder(root);
  struct Case {
    const char* path;
    const char* message;
  } cases[] = {
      {"data/../../x", "bad path 'data/../../x': dot segment"},
      {"/etc/passwd", "bad path '/etc/passwd': absolute"},
      {".hwn6/state.json", "bad path '.hwn6/state.json': launcher state folder"},
      {"", "bad path '': empty"},
  };
  for (const auto& c : cases) {
    std::string message;
    // Resolve, NoLinkOnPath and EnsureParentFolders must refuse the same paths. The refusal comes
    // from the text of the path: "data/../../x" fails for its dot segment, before the question of
    // where it would lead.
    EXPECT_EQ(KindOf([&] { folder.Resolve(c.path); }, &message), UpdateErrorKind::InvalidData);
    EXPECT_EQ(message, c.message);
    EXPECT_EQ(KindOf([&] { folder.NoLinkOnPath(c.path); }), UpdateErrorKind::InvalidData);
    EXPECT_EQ(KindOf([&] { folder.EnsureParentFolders(c.path); }), UpdateErrorKind::InvalidData);
  }
}

// The answer is only about links. "plain/file.bin" gives true although a file stands where a
// folder should be; EnsureParentFolders is what complains about that.
// "real/linked/missing/file.bin" gives false because the link comes before the missing folder on
// the way.
TEST_F(FolderTest, NoLinkOnPathLooksAtEveryFolderOnTheWay) {
  fs::create_directories(root / "real" / "deeper");
  fs::create_directory_symlink(outside, root / "linked");
  fs::create_directory_symlink(outside, root / "real" / "linked");
  WriteFile(outside / "file.bin", "x");
  fs::create_symlink(outside / "file.bin", root / "real" / "file.bin");
  WriteFile(root / "plain", "x");
  struct Case {
    const char* path;
    bool no_link;
  } cases[] = {
      {"top.bin", true},
      {"real/deeper/file.bin", true},
      {"real/file.bin", true},  // the file itself is not examined here
      {"missing/deeper/file.bin", true},
      {"linked/file.bin", false},
      {"real/linked/file.bin", false},
      {"real/linked/missing/file.bin", false},
      {"plain/file.bin", true},
  };
  InstallFolder folder(root);
  for (int pass = 0; pass < 2; ++pass) {  // the second pass answers from the cache
    for (const auto& c : cases) EXPECT_EQ(folder.NoLinkOnPath(c.path), c.no_link) << c.path;
  }
}

// Needs a file system that tells case apart: elsewhere "Data" would already occupy the name, and
// creating the link "data" would throw.
TEST_F(FolderTest, FoldersDifferingOnlyInCaseAreDifferentFolders) {
  fs::create_directories(root / "Data");
  fs::create_directory_symlink(outside, root / "data");
  InstallFolder folder(root);
  EXPECT_TRUE(folder.NoLinkOnPath("Data/file.bin"));
  EXPECT_FALSE(folder.NoLinkOnPath("data/file.bin"));
  folder.EnsureParentFolders("Data/sub/file.bin");
  EXPECT_NE(LocalFileMessage([&] { folder.EnsureParentFolders("data/sub/file.bin"); }), "");
  // "sub" would appear here if the folder had been created through the link.
  EXPECT_FALSE(fs::exists(outside / "sub"));
}

TEST_F(FolderTest, EnsureParentFoldersCreatesTheRootAndTheFoldersOnTheWay) {
  fs::path fresh = temp / "new" / "game";
  InstallFolder folder(fresh);
  // A file directly below the root has no folder of its own, so this call creates only the root,
  // here together with its missing parent "new".
  folder.EnsureParentFolders("top.bin");
  EXPECT_TRUE(fs::is_directory(fresh));
  EXPECT_TRUE(fs::is_empty(fresh));

  folder.EnsureParentFolders("a/b/c/file.bin");
  EXPECT_TRUE(fs::is_directory(fresh / "a" / "b" / "c"));
  EXPECT_FALSE(fs::exists(fresh / "a" / "b" / "c" / "file.bin"));
}

// The walk stops at the first folder it cannot enter and names that one: for
// "real/linked/sub/file.bin" the message is about "real/linked", and "sub" is never created. A
// FIFO in the way is reported like a plain file.
TEST_F(FolderTest, EnsureParentFoldersNeverWritesThroughALinkOrPastAFile) {
  fs::create_directories(root / "real");
  fs::create_directory_symlink(outside, root / "real" / "linked");
  WriteFile(root / "plain", "x");
  MakeFifo(root / "pipe");
  const std::string r = root.string();
  struct Case {
    const char* path;
    std::string message;
  } cases[] = {
      {"real/linked/sub/file.bin",
       "'" + r + "/real/linked' is a link; the launcher does not write through links"},
      {"plain/file.bin", "a file is in the way of folder '" + r + "/plain'"},
      {"pipe/file.bin", "a file is in the way of folder '" + r + "/pipe'"},
  };
  InstallFolder folder(root);
  for (const auto& c : cases) {
    EXPECT_EQ(LocalFileMessage([&] { folder.EnsureParentFolders(c.path); }), c.message);
  }
  EXPECT_TRUE(fs::is_empty(outside));
}

TEST_F(FolderTest, EnsureParentFoldersReportsAFolderItCannotCreate) {
  WriteFile(root / "plain", "x");
  // A name longer than this file system allows, yet within the release path rules.
  const std::string long_name(300, 'n');
  // In the first case the root itself lies below a plain file, so creating the root fails and the
  // message names the root, although "file.bin" has no folder part. In the second the root is fine
  // and the folder below it is the one named.
  struct Case {
    fs::path root;
    std::string path;
    std::string folder;  // the one named in the message
  } cases[] = {
      {root / "plain" / "game", "file.bin", (root / "plain" / "game").string()},
      {root, long_name + "/file.bin", (root / long_name).string()},
  };
  for (const auto& c : cases) {
    InstallFolder folder(c.root);
    try {
      folder.EnsureParentFolders(c.path);
      ADD_FAILURE() << c.folder << ": created";
    } catch (const LocalFileException& e) {
      EXPECT_TRUE(e.Message().starts_with("cannot create folder '" + c.folder + "': "))
          << e.Message();
      // The underlying error must travel with the exception, not only its text in the message.
      EXPECT_TRUE(e.Inner()) << e.Message();
    }
  }
}

TEST_F(FolderTest, ParallelJobsCreateTheSameFoldersWithoutError) {
  InstallFolder folder(root);
  std::vector<std::thread> jobs;
  std::atomic<int> failures{0};
  for (int j = 0; j < 8; ++j) {
    // Eight jobs go through the same five folders in the same order, ten times each (50 rounds, i
    // % 5), so they meet at the first creation of each one. Exceptions are caught inside the job,
    // because one leaving a thread's function would end the whole process.
    jobs.emplace_back([&, j] {
      try {
        for (int i = 0; i < 50; ++i) {
          folder.EnsureParentFolders("shared/" + std::to_string(i % 5) + "/f" + std::to_string(j));
          if (!folder.NoLinkOnPath("shared/" + std::to_string(i % 5) + "/x")) ++failures;
        }
      } catch (...) {
        ++failures;
      }
    });
  }
  for (auto& job : jobs) job.join();
  EXPECT_EQ(failures, 0);
  EXPECT_TRUE(fs::is_directory(root / "shared" / "4"));
}

// ---- lock ----------------------------------------------------------------------------

TEST_F(FolderTest, SecondLockInTheSameProcessIsRefusedUntilTheFirstEnds) {
  // Two objects on one root stand for two launchers. A flock belongs to the opened file and not to
  // the process, so the second open of the lock file is refused even within one process.
  InstallFolder first(root);
  InstallFolder second(root);
  {
    FolderLock held = first.AcquireLock();
    EXPECT_TRUE(fs::is_regular_file(root / ".hwn6" / "lock"));
    std::string message;
    EXPECT_EQ(KindOf([&] { second.AcquireLock(); }, &message), UpdateErrorKind::Busy);
    EXPECT_EQ(message, kBusy);
  }
  // Letting go also deletes the lock file, and this deletion is what makes the race tested further
  // down possible.
  EXPECT_FALSE(fs::exists(root / ".hwn6" / "lock"));
  FolderLock again = second.AcquireLock();
  EXPECT_TRUE(again.Held());
}

TEST_F(FolderTest, LockHeldByAnotherProcess) {
  fs::create_directories(root / ".hwn6");
  testing::LockHeldElsewhere other(root / ".hwn6" / "lock");

  InstallFolder folder(root);
  EXPECT_EQ(KindOf([&] { folder.AcquireLock(); }), UpdateErrorKind::Busy);

  EXPECT_TRUE(other.Release());  // the child exits, and its lock ends with it
  EXPECT_TRUE(folder.AcquireLock().Held());
}

TEST_F(FolderTest, LockFileDeletedAndRecreatedByTheReleasingHolderIsNotTrusted) {
  InstallFolder first(root);
  // Held in an optional so that the hook below can end the lock at a chosen moment. This folder
  // uses the system operations, so its own flock is neither hooked nor counted.
  std::optional<FolderLock> held(first.AcquireLock());
  // The second launcher opens the file while the first still holds it; the first lets go
  // (deleting the file) just before the second's flock, which then locks an orphan.
  bool once = true;
  faults.Before(FileCall::Flock, [&] {
    // The exchange makes the hook act on the first flock only; the second attempt then runs
    // undisturbed.
    if (std::exchange(once, false)) held.reset();
  });
  InstallFolder second(root, faults);
  FolderLock lock = second.AcquireLock();
  // The first flock succeeds, but on a file that no longer has a name and so keeps nobody out. The
  // folder has to notice this, open the name again and lock the new file, which makes two calls.
  EXPECT_EQ(faults.Calls(FileCall::Flock), 2);

  struct stat by_handle {
  }, by_name{};
  ASSERT_EQ(::fstat(lock.NativeHandle(), &by_handle), 0);
  ASSERT_EQ(::stat((root / ".hwn6" / "lock").c_str(), &by_name), 0);
  // The locked descriptor and the name must lead to the same file. Otherwise a third launcher
  // would open another file by that name and lock it as well; the next check tries exactly that.
  EXPECT_EQ(by_handle.st_ino, by_name.st_ino);
  EXPECT_EQ(KindOf([&] { InstallFolder(root).AcquireLock(); }), UpdateErrorKind::Busy);
}

TEST_F(FolderTest, ReleaseLeavesALockFileThatIsNoLongerOurs) {
  InstallFolder folder(root);
  fs::path lock_path = root / ".hwn6" / "lock";
  {
    FolderLock lock = folder.AcquireLock();
    // The lock's descriptor keeps the deleted file alive, so the file written next cannot get the
    // same inode number. That lets the release tell the two apart and leave the new one in place.
    fs::remove(lock_path);
    WriteFile(lock_path, "someone else's");
  }
  EXPECT_EQ(ReadFile(lock_path), "someone else's");
}

TEST_F(FolderTest, LockHandleIsNotInheritedByStartedPrograms) {
  // The lock is taken through a temporary InstallFolder and goes on after that object is gone. A
  // started program that inherited the descriptor would share the flock and could keep the folder
  // busy after the launcher has ended, hence FD_CLOEXEC.
  FolderLock lock = InstallFolder(root).AcquireLock();
  int flags = ::fcntl(lock.NativeHandle(), F_GETFD);
  ASSERT_GE(flags, 0);
  EXPECT_TRUE(flags & FD_CLOEXEC);
}

TEST_F(FolderTest, LockFailuresMapToBusyOrLocalWrite) {
  struct Case {
    int error;
    UpdateErrorKind kind;
    std::string message;
  } cases[] = {
      {EIO, UpdateErrorKind::Busy, kBusy},
      {EACCES, UpdateErrorKind::LocalWrite, "no permission to write in '" + root.string() + "'"},
  };
  for (const auto& c : cases) {
    FaultyFileOperations ops;
    // Fails a single flock, so the second AcquireLock on the same folder object gets through and
    // shows that the failed attempt left no descriptor or lock in its way.
    ops.Fail(FileCall::Flock, c.error, 1);
    InstallFolder folder(root, ops);
    std::string message;
    EXPECT_EQ(KindOf([&] { folder.AcquireLock(); }, &message), c.kind);
    EXPECT_EQ(message, c.message);
    EXPECT_TRUE(folder.AcquireLock().Held());  // nothing was left behind
  }
}

TEST_F(FolderTest, ALockOrStateFolderThatIsNotWhatItShouldBeIsTheDisksProblem) {
  // Nobody holds such a lock: calling it busy would refuse every run, forever, with a text
  // the player cannot act on.
  const fs::path state = root / ".hwn6";
  const fs::path lock = state / "lock";
  WriteFile(outside / "file", "outside");
  struct Case {
    const char* what;
    std::function<void()> plant;
    std::string message;
  } cases[] = {
      {"a FIFO at the lock", [&] { MakeFifo(lock); },
       "'" + lock.string() + "' is not a regular file"},
      {"a link at the lock", [&] { fs::create_symlink(outside / "file", lock); },
       "'" + lock.string() + "' is not a regular file"},
      {"a folder at the lock", [&] { fs::create_directory(lock); },
       "'" + lock.string() + "' is not a regular file"},
      {"a linked state folder",
       [&] {
         // The loop has just made a real state folder, and it must go before a link or a file can
         // take its name.
         fs::remove_all(state);
         fs::create_directory_symlink(outside, state);
       },
       "'" + state.string() + "' is not a folder"},
      {"a file at the state folder",
       [&] {
         fs::remove_all(state);
         WriteFile(state, "x");
       },
       "'" + state.string() + "' is not a folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(state);
    fs::create_directories(state);
    c.plant();
    std::string message;
    EXPECT_EQ(KindOf([&] { InstallFolder(root).AcquireLock(); }, &message),
              UpdateErrorKind::LocalWrite);
    EXPECT_EQ(message, c.message);
    // remove_all deletes a link itself and not what it points to, so clearing the linked state
    // folder leaves `outside` as it was for the checks after the loop.
    fs::remove_all(state);
    EXPECT_TRUE(InstallFolder(root).AcquireLock().Held()) << "once it is cleared away";
  }
  EXPECT_EQ(ReadFile(outside / "file"), "outside");
  const std::vector<fs::path> in_outside{fs::directory_iterator(outside), fs::directory_iterator()};
  EXPECT_EQ(in_outside, std::vector<fs::path>{outside / "file"}) << "nothing made through a link";
}

// ---- state ---------------------------------------------------------------------------

TEST_F(FolderTest, StateRoundTripsAndIsWrittenCompactWithoutATwinLeft) {
  InstallFolder folder(root);
  InstallState state = SampleState("r1");
  folder.SaveState(state);
  EXPECT_EQ(folder.LoadState(), state);
  // The file must hold exactly the bytes of UpdateJson::WriteState, so the text SaveState writes
  // and the text WriteState returns have to stay identical.
  EXPECT_EQ(ReadFile(folder.StatePath()), UpdateJson::WriteState(state));
  EXPECT_FALSE(fs::exists(root / ".hwn6" / "state.json.tmp"));

  // A twin left by a crash is overwritten by the next save.
  WriteFile(root / ".hwn6" / "state.json.tmp", "stale");
  folder.SaveState(SampleState("r2"));
  EXPECT_EQ(folder.LoadState()->release_id, "r2");
  EXPECT_FALSE(fs::exists(root / ".hwn6" / "state.json.tmp"));
}

TEST_F(FolderTest, ALargeStateIsSavedAndComparedInPieces) {
  InstallState state = SampleState("r1");
  // The digests alone come to 5000 × 64 = 320,000 characters, enough for the text to be written in
  // more than one piece, which the write failing midway below relies on.
  for (int i = 0; i < 5000; ++i) {
    state.files["data/file" + std::to_string(i) + ".bin"] =
        InstalledFile{i, 638000000000000000 + i, std::string(64, 'b')};
  }
  InstallFolder(root).SaveState(state);
  EXPECT_EQ(InstallFolder(root).LoadState(), state);
  EXPECT_EQ(ReadFile(InstallFolder(root).StatePath()), UpdateJson::WriteState(state));

  // The same state again writes nothing: no flush, no write.
  {
    FaultyFileOperations ops;
    // Without a count every such call fails, so a save that flushed or wrote anything at all would
    // throw.
    ops.Fail(FileCall::SyncFileSystem, EIO);
    ops.Fail(FileCall::Write, EIO);
    EXPECT_NO_THROW(InstallFolder(root, ops).SaveState(state));
  }
  // A state that differs only in its last record, or that has one record more, is written;
  // a write failing in the middle of the text leaves the old state whole.
  InstallState changed = state;
  // Names compare character by character, so "file999.bin" comes after "file4999.bin" ('9' is
  // greater than '4') and after "file99.bin" ('9' is greater than '.'). A comparison with the file
  // on disk that stopped early would miss this change.
  changed.files["data/file999.bin"].sha256 = std::string(64, 'c');  // last in ordinal order
  InstallState grown = state;
  // Sorts after every "data/file..." name, so the old and the new state agree on all the old
  // records and differ only in what follows them.
  grown.files["data/zzz.bin"] = InstalledFile{1, 1, std::string(64, 'd')};
  for (const InstallState* next : {&changed, &grown}) {
    {
      FaultyFileOperations ops;
      ops.Fail(FileCall::Write, ENOSPC, 1, "", 1);
      EXPECT_EQ(KindOf([&] { InstallFolder(root, ops).SaveState(*next); }),
                UpdateErrorKind::LocalWrite);
      EXPECT_EQ(InstallFolder(root).LoadState(), state);
      EXPECT_FALSE(fs::exists(root / ".hwn6" / "state.json.tmp"));
    }
    InstallFolder(root).SaveState(*next);
    EXPECT_EQ(InstallFolder(root).LoadState(), *next);
    // Puts the first state back, because the next round expects it on disk after its failed write.
    InstallFolder(root).SaveState(state);
  }
}

TEST_F(FolderTest, MissingUnreadableOrInvalidStateCountsAsNone) {
  InstallFolder folder(root);
  EXPECT_FALSE(folder.LoadState());
  EXPECT_FALSE(fs::exists(root / ".hwn6"));  // loading creates nothing

  folder.SaveState(SampleState("r1"));
  std::string valid = ReadFile(folder.StatePath());
  // Copies of a valid state are used behind the links, so a refusal can only come from the link
  // and not from the content.
  WriteFile(outside / "state.json", valid);
  struct Case {
    const char* what;
    std::function<void()> plant;
  } cases[] = {
      {"truncated", [&] { WriteFile(folder.StatePath(), valid.substr(0, valid.size() / 2)); }},
      {"other schema", [&] { WriteFile(folder.StatePath(), R"({"schema":"x/1"})"); }},
      {"fifo", [&] { MakeFifo(folder.StatePath()); }},
      {"folder", [&] { fs::create_directory(folder.StatePath()); }},
      {"link to a valid state",
       [&] { fs::create_symlink(outside / "state.json", folder.StatePath()); }},
  };
  for (const auto& c : cases) {
    // Clears whatever the previous case planted, be it a file, a FIFO, a folder or a link, so that
    // the next one finds the name free.
    fs::remove_all(folder.StatePath());
    c.plant();
    EXPECT_FALSE(folder.LoadState()) << c.what;
  }

  fs::path other = temp / "other";
  fs::create_directories(outside / "linked_state");
  WriteFile(outside / "linked_state" / "state.json", valid);
  fs::create_directories(other);
  // Here the state file is a regular one and only its folder is reached through a link; that alone
  // makes it count as no state.
  fs::create_directory_symlink(outside / "linked_state", other / ".hwn6");
  EXPECT_FALSE(InstallFolder(other).LoadState());
}

TEST_F(FolderTest, AnOversizedStateIsNoStateAndCostsNoMemory) {
  InstallFolder folder(root);
  folder.SaveState(SampleState("r1"));
  struct Case {
    const char* what;
    std::int64_t size;
  } cases[] = {
      {"one byte over the largest manifest", InstallFolder::kMaxStateBytes + 1},
      {"a gigabyte", std::int64_t{1} << 30},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Sparse: the size without the disk space.
    const UniqueFd file(::open(folder.StatePath().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
    ASSERT_TRUE(file);
    ASSERT_EQ(::ftruncate(file.Get(), c.size), 0);
    // The peak only grows, so one reached earlier in the process could hide what this load takes.
    ResetPeakMemory();
    const std::int64_t before = PeakMemory();

    // A file of zeros is no valid state anyway, so this result alone does not show that the size
    // was looked at; the memory check below does.
    EXPECT_FALSE(folder.LoadState());

    // 16 << 20 is 16,777,216, a sixteenth of kMaxStateBytes, so reading or reserving even the
    // smaller file goes far over it while ordinary allocations stay below.
    EXPECT_LT(PeakMemory() - before, 16 << 20) << "the file was read or its size reserved";
  }
  folder.SaveState(SampleState("r2"));  // and a save replaces it
  EXPECT_EQ(folder.LoadState()->release_id, "r2");
}

TEST_F(FolderTest, FailedSaveLeavesTheOldStateIntact) {
  struct Case {
    FileCall call;
    // The cases follow the steps of a save: flush the volume, write the twin, flush the twin,
    // rename it. Up to the rename the old file is untouched, so a failure at any of them must
    // leave it readable and the twin removed.
    int error;
  } cases[] = {{FileCall::SyncFileSystem, EIO},
               {FileCall::Write, ENOSPC},
               {FileCall::Fsync, EIO},
               {FileCall::Rename, EIO}};
  for (const auto& c : cases) {
    // Saved through a folder without faults, so the one injected failure hits only the save under
    // test.
    InstallFolder(root).SaveState(SampleState("old"));
    FaultyFileOperations ops;
    ops.Fail(c.call, c.error, 1);
    InstallFolder folder(root, ops);
    std::string message;
    EXPECT_EQ(KindOf([&] { folder.SaveState(SampleState("new")); }, &message),
              UpdateErrorKind::LocalWrite);
    EXPECT_EQ(message.rfind("cannot save launcher state: ", 0), 0u) << message;
    EXPECT_EQ(folder.LoadState()->release_id, "old");
    EXPECT_FALSE(fs::exists(root / ".hwn6" / "state.json.tmp"));
  }
}

TEST_F(FolderTest, AFailedFlushOfTheFolderFailsEverySaveAfterIt) {
  // The volume reports a failed write-back once; every later save of this operation would
  // record files whose data may be lost.
  InstallFolder(root).SaveState(SampleState("old"));
  // Fails once only. The refusal of the second save therefore has to come from the error the
  // folder object remembers, and the call count of 1 shows that it does not even ask the volume
  // again.
  faults.Fail(FileCall::SyncFileSystem, EIO, 1);
  InstallFolder folder(root, faults);
  const std::string expected = "cannot save launcher state: cannot flush the game files in '" +
                               root.string() + "' to the disk: Input/output error";
  for (const char* release : {"new", "newer"}) {
    std::string message;
    EXPECT_EQ(KindOf([&] { folder.SaveState(SampleState(release)); }, &message),
              UpdateErrorKind::LocalWrite);
    EXPECT_EQ(message, expected);
  }
  EXPECT_EQ(faults.Calls(FileCall::SyncFileSystem), 1);
  EXPECT_EQ(folder.LoadState()->release_id, "old");
  // The next operation starts afresh.
  InstallFolder(root, faults).SaveState(SampleState("new"));
  EXPECT_EQ(folder.LoadState()->release_id, "new");
}

TEST_F(FolderTest, AStateWithoutRecordsWaitsForNoFlushOfTheVolume) {
  // A fresh install saves before its downloads, when the state names no file yet: nothing it
  // records needs the volume on the disk. The flushes that follow still report a failed
  // write-back, and once one has failed even a state without records is refused.
  InstallState empty = SampleState("fresh");
  empty.files.clear();
  faults.Fail(FileCall::SyncFileSystem, EIO, 1);
  InstallFolder folder(root, faults);

  folder.SaveState(empty);
  EXPECT_EQ(faults.Calls(FileCall::SyncFileSystem), 0);
  EXPECT_EQ(folder.LoadState(), empty);

  std::string message;
  EXPECT_EQ(KindOf([&] { folder.SaveState(SampleState("r1")); }, &message),
            UpdateErrorKind::LocalWrite);
  EXPECT_EQ(message, "cannot save launcher state: cannot flush the game files in '" +
                         root.string() + "' to the disk: Input/output error");
  // A new release id makes the text differ from the file on disk, so the refusal cannot be mixed
  // up with a save that had nothing to write.
  empty.release_id = "later";
  EXPECT_EQ(KindOf([&] { folder.SaveState(empty); }), UpdateErrorKind::LocalWrite);
  EXPECT_EQ(faults.Calls(FileCall::SyncFileSystem), 1);
  EXPECT_EQ(folder.LoadState()->release_id, "fresh");
}

// The kernel reports a failed write-back of a volume to syncfs through every descriptor that
// was open on it at that moment, once each, and to none opened afterwards: once another
// descriptor's syncfs (the background flusher's) has seen it, a later one never learns of
// it. This seam stands for that: a failure reaches the descriptors of the root open now.
class WriteBackModel final : public IFileOperations {
 public:
  explicit WriteBackModel(const fs::path& root) : root_(root) {}

  // Finds the descriptors now open on the root by going through the process's own descriptor list,
  // where each entry's name is a number, and comparing device and inode. A descriptor opened after
  // this call is not in the list and will never report the failure, so the moment of the call
  // decides what a test proves.
  void FailWriteBack() {
    struct stat root {};
    ASSERT_EQ(::stat(root_.c_str(), &root), 0);
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
      const int fd = std::stoi(entry.path().filename().string());
      struct stat info {};
      if (::fstat(fd, &info) == 0 && info.st_dev == root.st_dev && info.st_ino == root.st_ino) {
        failed_.push_back(fd);
      }
    }
  }

  int SyncFileSystem(int fd) override {
    // Erasing the number as the failure is reported gives each descriptor the error once; its next
    // flush goes to the real call.
    if (std::erase(failed_, fd) > 0) return EIO;
    return real_.SyncFileSystem(fd);
  }
  int RenameAt(int a, const char* b, int c, const char* d) override {
    return real_.RenameAt(a, b, c, d);
  }
  int RenameNoReplaceAt(int a, const char* b, int c, const char* d) override {
    return real_.RenameNoReplaceAt(a, b, c, d);
  }
  int ExchangeAt(int a, const char* b, int c, const char* d) override {
    return real_.ExchangeAt(a, b, c, d);
  }
  int UnlinkAt(int dir, const char* name) override { return real_.UnlinkAt(dir, name); }
  int RemoveFolderAt(int dir, const char* name) override { return real_.RemoveFolderAt(dir, name); }
  int OpenAt(int dir, const char* name, int flags, mode_t mode, int& fd) override {
    return real_.OpenAt(dir, name, flags, mode, fd);
  }
  int MkdirAt(int dir, const char* name, mode_t mode) override {
    return real_.MkdirAt(dir, name, mode);
  }
  int Write(int fd, std::span<const char> data) override { return real_.Write(fd, data); }
  int Fsync(int fd) override { return real_.Fsync(fd); }
  int SyncData(int fd) override { return real_.SyncData(fd); }
  int Flock(int fd, int operation) override { return real_.Flock(fd, operation); }
  int Close(int fd) override { return real_.Close(fd); }

 private:
  fs::path root_;
  std::vector<int> failed_;
  PosixFileOperations real_;
};

TEST_F(FolderTest, AWriteBackFailureAfterASaveThatWroteNothingFailsTheNextSave) {
  // An update resumed after an interruption starts with a save of the very state on disk,
  // which writes nothing; then it writes files while the background flusher runs. A failed
  // write-back of one of them must still fail the save that would record it.
  InstallFolder(root).SaveState(SampleState("r1"));
  WriteBackModel ops(root);
  InstallFolder folder(root, ops);
  // Nothing is written, yet this save must already open the root's descriptor. Were it opened only
  // by the later save, it would come after the failed write-back, the flush would succeed, and a
  // record of a lost file would be saved.
  folder.SaveState(SampleState("r1"));

  fs::create_directories(root / "data");
  WriteFile(root / "data" / "b.bin", "bbb");
  // Has to stand between the two saves: the descriptor of the first must be open, and the second
  // must be the one to meet the error.
  ops.FailWriteBack();
  InstallState recorded = SampleState("r1");
  recorded.files["data/b.bin"] = InstalledFile{3, 638000000000000001, std::string(64, 'b')};
  std::string message;
  EXPECT_EQ(KindOf([&] { folder.SaveState(recorded); }, &message), UpdateErrorKind::LocalWrite);
  EXPECT_EQ(message, "cannot save launcher state: cannot flush the game files in '" +
                         root.string() + "' to the disk: Input/output error");
  EXPECT_EQ(folder.LoadState(), SampleState("r1"));
}

TEST_F(FolderTest, SaveNeverWritesThroughWhatIsPlantedInTheStateFolder) {
  InstallFolder folder(root);
  fs::create_directories(root / ".hwn6");
  WriteFile(outside / "victim", "untouched");
  // Opening the twin's name for writing in the ordinary way would follow this link and overwrite
  // the victim.
  fs::create_symlink(outside / "victim", root / ".hwn6" / "state.json.tmp");
  folder.SaveState(SampleState("r1"));
  EXPECT_EQ(ReadFile(outside / "victim"), "untouched");
  EXPECT_EQ(folder.LoadState()->release_id, "r1");

  MakeFifo(root / ".hwn6" / "state.json.tmp");  // would block an open for writing
  folder.SaveState(SampleState("r2"));
  EXPECT_EQ(folder.LoadState()->release_id, "r2");

  // Now both names are links to the victim. The twin has to be made anew, and the rename has to
  // replace the link at the state file's name instead of following it.
  fs::create_symlink(outside / "victim", root / ".hwn6" / "state.json.tmp");
  fs::remove(folder.StatePath());
  fs::create_symlink(outside / "victim", folder.StatePath());
  folder.SaveState(SampleState("r3"));
  EXPECT_FALSE(IsLink(folder.StatePath()));
  EXPECT_EQ(ReadFile(outside / "victim"), "untouched");

  fs::path other = temp / "other";
  fs::create_directories(other);
  fs::create_directory_symlink(outside, other / ".hwn6");
  EXPECT_EQ(KindOf([&] { InstallFolder(other).SaveState(SampleState("r1")); }),
            UpdateErrorKind::LocalWrite);
  // This is where the state would have landed had the linked state folder been followed.
  EXPECT_FALSE(fs::exists(outside / "state.json"));
}

TEST_F(FolderTest, AFolderAtTheStateFileIsNamedItself) {
  fs::create_directories(root / ".hwn6" / "state.json");
  std::string message;
  EXPECT_EQ(KindOf([&] { InstallFolder(root).SaveState(SampleState("r1")); }, &message),
            UpdateErrorKind::LocalWrite);
  EXPECT_EQ(message, "cannot save launcher state: '" + (root / ".hwn6" / "state.json").string() +
                         "' is not a regular file");
  EXPECT_FALSE(fs::exists(root / ".hwn6" / "state.json.tmp"));
}

// ---- replace and delete --------------------------------------------------------------

TEST_F(FolderTest, ReplaceMovesTheNewFileOverAReadOnlyTargetOrALink) {
  WriteFile(root / "a.bin", "old");
  // A rename needs write permission on the folder and not on the file it replaces, so a read-only
  // target is no obstacle.
  fs::permissions(root / "a.bin", fs::perms::owner_read);
  WriteFile(root / "a.bin.wn6tmp", "new");
  // The empty braces give a default stop token, for which no stop can ever be requested.
  InstallFolder::Replace(root / "a.bin.wn6tmp", root / "a.bin", {});
  EXPECT_EQ(ReadFile(root / "a.bin"), "new");
  EXPECT_FALSE(fs::exists(root / "a.bin.wn6tmp"));

  WriteFile(outside / "victim", "untouched");
  fs::create_symlink(outside / "victim", root / "b.bin");
  WriteFile(root / "b.bin.wn6tmp", "new");
  InstallFolder::Replace(root / "b.bin.wn6tmp", root / "b.bin", {});
  EXPECT_FALSE(IsLink(root / "b.bin"));
  EXPECT_EQ(ReadFile(root / "b.bin"), "new");
  EXPECT_EQ(ReadFile(outside / "victim"), "untouched");
}

TEST_F(FolderTest, ReplaceRetriesWithGrowingWaits) {
  WriteFile(root / "a.bin.wn6tmp", "new");
  // Two failures and then success make three calls, with waits of 1 ms and 2 ms between them.
  faults.Fail(FileCall::Rename, EBUSY, 2);
  InstallFolder::Replace(root / "a.bin.wn6tmp", root / "a.bin", {}, faults, 1ms);
  EXPECT_EQ(faults.Calls(FileCall::Rename), 3);
  EXPECT_EQ(ReadFile(root / "a.bin"), "new");
}

TEST_F(FolderTest, ReplaceGivesUpAfterFourAttempts) {
  WriteFile(root / "a.bin.wn6tmp", "new");
  faults.Fail(FileCall::Rename, EBUSY);
  auto start = std::chrono::steady_clock::now();
  std::string message = LocalFileMessage(
      [&] { InstallFolder::Replace(root / "a.bin.wn6tmp", root / "a.bin", {}, faults, 5ms); });
  // The waits follow attempts 1, 2 and 3 and last 5, 10 and 15 ms, so at least 30 ms in all; after
  // the fourth attempt the error is reported without another wait.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 5ms * (1 + 2 + 3));
  EXPECT_EQ(faults.Calls(FileCall::Rename), 4);
  EXPECT_EQ(message, "cannot replace '" + (root / "a.bin").string() +
                         "' (is the game running?): Device or resource busy");
}

TEST_F(FolderTest, CancellationEndsAReplaceWait) {
  faults.Fail(FileCall::Rename, EBUSY);
  // Declared before the thread that uses it: the jthread joins when it is destroyed, and that
  // happens before the stop source goes.
  std::stop_source stop;
  std::jthread canceller([&] {
    std::this_thread::sleep_for(20ms);
    stop.request_stop();
  });
  auto start = std::chrono::steady_clock::now();
  // With a step of one hour the first wait would last an hour, so ending within a minute shows
  // that the stop request cut it short. No twin is needed, since the seam fails the rename in any
  // case.
  EXPECT_THROW(InstallFolder::Replace(root / "a.tmp", root / "a.bin", stop.get_token(), faults, 1h),
               OperationCanceled);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1min);
  EXPECT_EQ(faults.Calls(FileCall::Rename), 1);
}

TEST_F(FolderTest, DeleteReleaseFileRemovesOnlyFilesReachedThroughRealFolders) {
  fs::create_directories(root / "real" / "sub");
  WriteFile(root / "real" / "file.bin", "x");
  WriteFile(outside / "victim", "untouched");
  fs::create_symlink(outside / "victim", root / "real" / "link.bin");
  fs::create_directory_symlink(outside, root / "linked");
  MakeFifo(root / "real" / "pipe.bin");
  // The order of the cases matters: the first deletes "real/file.bin" and the second finds it
  // gone. The FIFO is deleted because only links and folders are spared at the end of the path,
  // while "linked/victim" names an existing file and is left alone for the link on the way.
  struct Case {
    const char* path;
    bool removed;
  } cases[] = {
      {"real/file.bin", true},     {"real/file.bin", false},  // already gone
      {"real/sub", false},         {"real/link.bin", false}, {"linked/victim", false},
      {"missing/file.bin", false}, {"real/pipe.bin", true},
  };
  InstallFolder folder(root);
  for (const auto& c : cases) EXPECT_EQ(folder.DeleteReleaseFile(c.path), c.removed) << c.path;
  EXPECT_TRUE(IsLink(root / "real" / "link.bin"));
  EXPECT_TRUE(fs::is_directory(root / "real" / "sub"));
  EXPECT_EQ(ReadFile(outside / "victim"), "untouched");
}

TEST_F(FolderTest, FailedDeleteIsALocalWriteError) {
  WriteFile(root / "a" / "b.bin", "x");
  faults.Fail(FileCall::Unlink, EBUSY);
  InstallFolder folder(root, faults);
  std::string message;
  EXPECT_EQ(KindOf([&] { folder.DeleteReleaseFile("a/b.bin"); }, &message),
            UpdateErrorKind::LocalWrite);
  // The message names the release path as it was given and not the full path on disk.
  EXPECT_EQ(message, "cannot delete 'a/b.bin' (is the game running?): Device or resource busy");
  EXPECT_TRUE(fs::exists(root / "a" / "b.bin"));
}

TEST_F(FolderTest, TryDeleteIgnoresWhatItCannotDelete) {
  WriteFile(outside / "victim", "untouched");
  fs::create_symlink(outside / "victim", root / "link");
  fs::create_directories(root / "folder");
  // None of these calls returns a result to check; an exception from one of them would fail the
  // test.
  InstallFolder::TryDelete(root / "missing");
  InstallFolder::TryDelete(root / "folder");
  InstallFolder::TryDelete(root / "link");
  EXPECT_TRUE(fs::is_directory(root / "folder"));
  // Asked through symlink_status, because a plain exists would look at the link's target and not
  // at the link.
  EXPECT_FALSE(fs::exists(fs::symlink_status(root / "link")));
  EXPECT_EQ(ReadFile(outside / "victim"), "untouched");
}

}  // namespace
}  // namespace wn6::update
