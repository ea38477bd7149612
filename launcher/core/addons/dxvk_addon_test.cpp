/*
 * Runs the add-on against real files in a temporary game folder and checks what is left there. The
 * fixture routes its moves and deletions through operations that can fail a chosen call or run a
 * hook before it, and feeds it from a source that writes prepared bytes in place of a download. A
 * pump drives each coroutine to its end, so a test sees its result or exception as from an
 * ordinary call. Bytes have to be served before an enable that should succeed.
 */
#include "launcher/core/addons/dxvk_addon.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "launcher/core/addons/dxvk_test_support.h"
#include "launcher/core/async/single_thread_pump.h"
#include "launcher/core/qt_print_test_support.h"
#include "testing/faulty_file_operations.h"
#include "testing/http_test_server.h"
#include "testing/temp_dir.h"
#include "update/base/ascii.h"
#include "update/base/errors.h"

namespace wn6::launcher::addons {
namespace {

namespace fs = std::filesystem;
using async::SingleThreadPump;
using testing::ReadFile;
using testing::WriteFile;

std::set<std::string> Entries(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// Serves the files of the versions it is given by name; may fail a chosen file.
class FakeSource final : public IAddonSource {
 public:
  // Keyed by the file's path in the index, not by its name. A path nobody served makes at() throw,
  // so a forgotten Serve cannot pass as an empty library.
  std::map<std::string, std::string> bytes_by_path;
  std::string fail_path;
  std::vector<std::string> destinations;

  QCoro::Task<std::optional<update::AddonIndex>> GetIndexAsync(std::stop_token) override {
    co_return std::nullopt;
  }
  // Notes the destination before it can fail, so an empty list proves that no download was tried.
  // It ignores the token: a requested stop is noticed only by EnableAsync itself.
  QCoro::Task<void> DownloadAsync(update::AddonFile file, QString destination,
                                  std::stop_token) override {
    destinations.push_back(fs::path(destination.toStdString()).filename().string());
    if (file.path == fail_path) throw update::IOException(file.name + " download failed");
    WriteFile(destination.toStdString(), bytes_by_path.at(file.path));
    co_return;
  }
};

class DxvkAddonTest : public ::testing::Test {
 public:
  QString Game() const { return QString::fromStdString(game_.string()); }
  void Put(const std::string& name, const std::string& bytes) { WriteFile(game_ / name, bytes); }
  void PutBuild(const FakeBuild& build) {
    Put("d3d11.dll", build.d3d11);
    Put("dxgi.dll", build.dxgi);
  }

  DxvkStatus Enable(const update::AddonVersion& version) {
    return SingleThreadPump::Run(
        [&] { return addon_.EnableAsync(Game(), version, source_, std::nullopt, {}); });
  }

  // Compares without regard to case because a test may respell the names; any other name gets the
  // dxgi.dll bytes.
  void Serve(const update::AddonVersion& version, const FakeBuild& build) {
    for (const update::AddonFile& file : version.files) {
      const bool d3d11 = update::EqualsIgnoreCaseAscii(file.name, "d3d11.dll");
      source_.bytes_by_path[file.path] = d3d11 ? build.d3d11 : build.dxgi;
    }
  }

  testing::TempDir temp_{"wn6-dxvk"};
  fs::path game_ = temp_ / "Game";
  // Declared before addon_, which keeps a reference to it: members are destroyed in reverse order,
  // so this one outlives the add-on.
  testing::FaultyFileOperations operations_;
  DxvkAddon addon_{FakeBuiltinBuilds(), operations_};
  FakeSource source_;

  void SetUp() override { fs::create_directories(game_); }
};

// Inspect wants both files to match one 64-bit build, while IsOurs judges each file alone, so the
// two can disagree: d3d11.dll of 3.0.2 beside dxgi.dll of 1.10.3 is Manual yet ours, and goes
// without force. A file that matches no known build, or has no digest, makes Remove ask first.
TEST_F(DxvkAddonTest, InspectIsOursAndRemoveOverWhatLiesNextToTheGame) {
  const fs::path elsewhere = temp_ / "elsewhere.dll";
  WriteFile(elsewhere, kBuild302.d3d11);
  struct Case {
    const char* name;
    std::function<void()> fill;
    DxvkStatus status;
    bool ours;
    DxvkRemoveResult removed;  // not forced
  };
  const DxvkStatus manual{DxvkKind::Manual};
  const Case cases[] = {
      {"nothing", [] {}, DxvkStatus::Off(), true, DxvkRemoveResult::NothingThere},
      {"a known build", [&] { PutBuild(kBuild302); }, DxvkStatus{DxvkKind::Installed, "3.0.2"},
       true, DxvkRemoveResult::Removed},
      {"another known build", [&] { PutBuild(kBuild1103); },
       DxvkStatus{DxvkKind::Installed, "1.10.3"}, true, DxvkRemoveResult::Removed},
      {"only dxgi.dll", [&] { Put("dxgi.dll", kBuild302.dxgi); },
       DxvkStatus{DxvkKind::Manual, std::nullopt, false, true}, true, DxvkRemoveResult::Removed},
      {"a 32-bit build", [&] { PutBuild(kBuild173x32); },
       DxvkStatus{DxvkKind::Manual, std::nullopt, true, false}, true, DxvkRemoveResult::Removed},
      {"files of two builds",
       [&] {
         Put("d3d11.dll", kBuild302.d3d11);
         Put("dxgi.dll", kBuild1103.dxgi);
       },
       manual, true, DxvkRemoveResult::Removed},
      {"unknown files",
       [&] {
         Put("d3d11.dll", PeImage(kX64, "someone's"));
         Put("dxgi.dll", PeImage(kX64, "else's"));
       },
       manual, false, DxvkRemoveResult::NeedsConfirmation},
      {"not PE images of a known build's size",
       [&] {
         PutBuild({"", "MZ", "PE"});
       },
       manual, false, DxvkRemoveResult::NeedsConfirmation},
      {"the names in other letter case",
       [&] {
         Put("D3D11.dll", kBuild302.d3d11);
         Put("DXGI.DLL", kBuild302.dxgi);
       },
       DxvkStatus{DxvkKind::Installed, "3.0.2"}, true, DxvkRemoveResult::Removed},
      {"a second spelling with other contents",
       [&] {
         // Two digests for one managed name count as unreadable in Inspect, so no build matches.
         // Each spelling is known by itself, so the files are still ours.
         PutBuild(kBuild302);
         Put("D3D11.dll", kBuild1103.d3d11);
       },
       manual, true, DxvkRemoveResult::Removed},
      {"a second spelling of unknown contents",
       [&] {
         PutBuild(kBuild302);
         Put("D3d11.DLL", PeImage(kX64, "someone's"));
       },
       manual, false, DxvkRemoveResult::NeedsConfirmation},
      {"a link to a known file",
       [&] {
         fs::create_symlink(elsewhere, game_ / "d3d11.dll");
         Put("dxgi.dll", kBuild302.dxgi);
       },
       manual, false, DxvkRemoveResult::NeedsConfirmation},
      // Unreadable: its digest is unknown, and the built-in row whose digest is unknown
      // does not take it for its own.
      {"a FIFO",
       [&] {
         ASSERT_EQ(::mkfifo((game_ / "d3d11.dll").c_str(), 0644), 0);
         Put("dxgi.dll", kBuild302.dxgi);
       },
       manual, false, DxvkRemoveResult::NeedsConfirmation},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(game_);
    fs::create_directories(game_);
    Put("wn6.exe", "game");
    c.fill();
    // Shows that a refused removal deletes nothing, not even a known file beside an unknown one.
    const std::set<std::string> before = Entries(game_);
    EXPECT_EQ(addon_.Inspect(Game(), std::nullopt), c.status);
    EXPECT_EQ(addon_.IsOurs(Game(), std::nullopt), c.ours);
    EXPECT_EQ(addon_.Remove(Game(), std::nullopt, false), c.removed);
    if (c.removed == DxvkRemoveResult::Removed) {
      EXPECT_EQ(Entries(game_), std::set<std::string>{"wn6.exe"});
    } else {
      EXPECT_EQ(Entries(game_), before);
    }
    if (c.removed == DxvkRemoveResult::NeedsConfirmation) {
      EXPECT_EQ(addon_.Remove(Game(), std::nullopt, true), DxvkRemoveResult::Removed);
      EXPECT_EQ(Entries(game_), std::set<std::string>{"wn6.exe"});
      EXPECT_EQ(addon_.Inspect(Game(), std::nullopt), DxvkStatus::Off());
    }
  }
  // A link goes as the link.
  EXPECT_EQ(ReadFile(elsewhere), kBuild302.d3d11);
}

// The same bytes are known twice, as "a" in the index and as 3.0.2 built in. Inspect returns the
// first match, so the index's label wins while there is an index.
TEST_F(DxvkAddonTest, IndexVersionsComeFirstAndForcedRemovalTakesReadOnlyFiles) {
  PutBuild(kBuild302);
  const update::AddonIndex index = IndexOf({VersionOf(kBuild302, "a")});
  EXPECT_EQ(addon_.Inspect(Game(), index), (DxvkStatus{DxvkKind::Installed, "a"}));
  EXPECT_EQ(addon_.Inspect(Game(), std::nullopt), (DxvkStatus{DxvkKind::Installed, "3.0.2"}));
  EXPECT_EQ(addon_.KnownBuilds(index).size(), 5u);

  // Unknown contents make this removal depend on force. Mode 0444 does not stop it, because
  // unlinking needs write permission on the folder, not on the file.
  Put("d3d11.dll", "unknown");
  ::chmod((game_ / "d3d11.dll").c_str(), 0444);
  ::chmod((game_ / "dxgi.dll").c_str(), 0444);
  EXPECT_EQ(addon_.Remove(Game(), index, true), DxvkRemoveResult::Removed);
  EXPECT_TRUE(fs::is_empty(game_));
}

TEST_F(DxvkAddonTest, MachineAndDigestOfOneFile) {
  struct Case {
    const char* name;
    std::string bytes;
    std::uint16_t machine;
  };
  // Bytes 60 to 63 hold the little-endian offset of the PE header. Pointing it five bytes before
  // the end leaves room for the four-byte signature but not for the two-byte machine field after
  // it.
  std::string offset_past_end = PeImage(kX64, "");
  offset_past_end[60] = static_cast<char>(offset_past_end.size() - 5);
  // Byte 63 is the highest of the offset, so 0x80 sets the sign bit when it is read as a signed
  // number.
  std::string negative_offset = PeImage(kX64, "");
  negative_offset[63] = static_cast<char>(0x80);
  const Case cases[] = {
      {"x86", PeImage(kX86, "tag"), kX86},
      {"x64", PeImage(kX64, "tag"), kX64},
      {"short", "MZ", 0},
      {"no MZ", "ZM" + PeImage(kX64, "").substr(2), 0},
      {"header offset too far", offset_past_end, 0},
      {"negative header offset", negative_offset, 0},
      {"no PE signature", std::string(64, 'M').replace(1, 1, "Z") + "PX\0\0\x4c\x01", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Put("x.dll", c.bytes);
    const QString path = QString::fromStdString((game_ / "x.dll").string());
    EXPECT_EQ(DxvkAddon::PeMachine(path), c.machine);
    EXPECT_EQ(DxvkAddon::Sha256Hex(path), update::Sha256Hex(c.bytes));
  }
  EXPECT_THROW(DxvkAddon::Sha256Hex(QString::fromStdString((game_ / "none").string())),
               update::LocalFileException);
}

// The index's order is kept but its spelling is not: dxgi.dll is downloaded and swapped first, and
// "D3D11.DLL" is written as d3d11.dll. The old D3D11.dll goes aside as D3D11.dll.hwn6old, which
// the closing clean-up finds in any letter case and deletes, because d3d11.dll is live by then.
TEST_F(DxvkAddonTest, EnableSwapsAVersionInAndMovesEveryOldSpellingAside) {
  Put("wn6.exe", "game");
  Put("D3D11.dll", kBuild1103.d3d11);
  Put("dxgi.dll", kBuild1103.dxgi);
  Put("d3d11.dll.hwn6new.wn6tmp", "stale download");
  // The index spells the names its own way; the files are written as the game expects.
  update::AddonVersion version = VersionOf(kBuild302, "3.0.2");
  version.files[0].name = "D3D11.DLL";
  std::swap(version.files[0], version.files[1]);
  Serve(version, kBuild302);

  EXPECT_EQ(Enable(version), (DxvkStatus{DxvkKind::Installed, "3.0.2"}));
  EXPECT_EQ(source_.destinations,
            (std::vector<std::string>{"dxgi.dll.hwn6new", "d3d11.dll.hwn6new"}));
  EXPECT_EQ(Entries(game_), (std::set<std::string>{"d3d11.dll", "dxgi.dll", "wn6.exe"}));
  EXPECT_EQ(ReadFile(game_ / "d3d11.dll"), kBuild302.d3d11);
}

// Both refusals come before the first clean-up, so even the leftover download has to survive. Two
// entries that both mean d3d11.dll have the right count, but the second finds its name taken and
// the version is refused.
TEST_F(DxvkAddonTest, RefusalsBeforeAnythingIsTouched) {
  struct Case {
    const char* name;
    std::function<void(update::AddonVersion&)> change;
    bool game;
    std::string message;
  };
  const update::AddonFile extra{"d3d9.dll", "addons/gfx/1.10.3/d3d9.dll", 1, std::string(64, 'a')};
  const Case cases[] = {
      {"three files", [&](update::AddonVersion& v) { v.files.push_back(extra); }, true,
       "graphics mode B in the index has unexpected files"},
      {"one file", [](update::AddonVersion& v) { v.files.pop_back(); }, true,
       "graphics mode B in the index has unexpected files"},
      {"one name twice", [](update::AddonVersion& v) { v.files[1].name = "D3D11.dll"; }, true,
       "graphics mode B in the index has unexpected files"},
      {"another name", [&](update::AddonVersion& v) { v.files[1] = extra; }, true,
       "graphics mode B in the index has unexpected files"},
      {"no game", [](update::AddonVersion&) {}, false, "wn6.exe not found in the install folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(game_);
    fs::create_directories(game_);
    if (c.game) Put("wn6.exe", "game");
    PutBuild(kBuild302);
    Put("dxgi.dll.hwn6new", "leftover");
    const std::set<std::string> before = Entries(game_);
    update::AddonVersion version = VersionOf(kBuild1103, "1.10.3");
    c.change(version);
    Serve(VersionOf(kBuild1103, "1.10.3"), kBuild1103);
    try {
      Enable(version);
      FAIL() << "no error";
    } catch (const update::InvalidDataException& e) {
      EXPECT_TRUE(c.game);
      EXPECT_EQ(e.Message(), c.message);
    } catch (const update::FileNotFoundException& e) {
      EXPECT_FALSE(c.game);
      EXPECT_EQ(e.Message(), c.message);
      EXPECT_EQ(e.FileName(), (game_ / "wn6.exe").string());
    }
    EXPECT_EQ(Entries(game_), before);
    EXPECT_TRUE(source_.destinations.empty());
  }
}

// Whatever fails, 1.10.3 stays and no download, backup or mark remains. A failure inside the swap
// returns placed files to their download names and the backups to their live names; the closing
// clean-up then deletes the downloads.
TEST_F(DxvkAddonTest, AFailedEnableLeavesThePreviousFiles) {
  struct Case {
    const char* name;
    std::function<void()> fault;
    const char* error_type;
  };
  const update::AddonVersion version = VersionOf(kBuild302, "3.0.2");
  std::stop_source stop;
  // The rename faults hit the second file on purpose: when dxgi.dll cannot be placed, d3d11.dll is
  // already new and both old files are aside, so one file must be taken out and two brought back.
  // The last flush comes after the mark is gone, and its failure is rolled back all the same. The
  // stop is requested before the enable starts and takes effect at the check just before the swap.
  const Case cases[] = {
      {"the second download fails", [&] { source_.fail_path = version.files[1].path; },
       "IOException"},
      {"the first file is placed, the second cannot be",
       [&] { operations_.Fail(testing::FileCall::RenameNoReplace, EIO, 1, "dxgi.dll"); },
       "LocalFileException"},
      {"the second cannot be moved aside",
       [&] { operations_.Fail(testing::FileCall::Rename, EACCES, 1, "dxgi.dll.hwn6old"); },
       "LocalFileException"},
      {"the mark cannot be made to last",
       [&] { operations_.Fail(testing::FileCall::Fsync, EIO, 1); }, "LocalFileException"},
      {"the placed files cannot be made to last",
       [&] { operations_.Fail(testing::FileCall::Fsync, EIO, 1, "", 1); }, "LocalFileException"},
      {"stopped during the downloads", [&] { stop.request_stop(); }, "OperationCanceledException"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(game_);
    fs::create_directories(game_);
    Put("wn6.exe", "game");
    PutBuild(kBuild1103);
    // Clears the failing path of an earlier case. The fault is set only after this and after the
    // new stop source, or it would be wiped out.
    source_ = FakeSource();
    Serve(version, kBuild302);
    // A requested stop cannot be withdrawn, so each case needs a new source; the row's lambda
    // refers to the variable and acts on the new one.
    stop = std::stop_source();
    c.fault();
    try {
      SingleThreadPump::Run([&] {
        return addon_.EnableAsync(Game(), version, source_, std::nullopt, stop.get_token());
      });
      FAIL() << "no error";
    } catch (...) {
      EXPECT_EQ(update::TypeNameOf(std::current_exception()), c.error_type);
    }
    EXPECT_EQ(Entries(game_), (std::set<std::string>{"d3d11.dll", "dxgi.dll", "wn6.exe"}));
    EXPECT_EQ(addon_.Inspect(Game(), std::nullopt), (DxvkStatus{DxvkKind::Installed, "1.10.3"}));
  }
}

// A switch reported done, or the layer reported off, must survive a power cut right after:
// the folder is flushed once the mark is there, before anything moves, and once every file
// is placed and the mark is gone; a removal flushes its deletions.
TEST_F(DxvkAddonTest, TheFolderReachesTheDiskAroundTheMovesAndAfterARemoval) {
  Put("wn6.exe", "game");
  PutBuild(kBuild1103);
  const update::AddonVersion version = VersionOf(kBuild302, "3.0.2");
  Serve(version, kBuild302);
  const std::string folder = fs::canonical(game_).string();
  std::vector<std::string> calls;
  // The hook copies its two settings, which end with this call, but refers to the list, which must
  // outlive every recorded operation. Deletions are narrowed to the mark at first, because the
  // clean-up also deletes the backups.
  const auto record = [&calls](const char* what, bool mark_only) {
    return [&calls, what, mark_only](std::string_view name) {
      if (!mark_only || name == "hwn6gfx.swap") calls.push_back(what + std::string(name));
    };
  };
  operations_.Before(testing::FileCall::Open, record("create ", true));
  operations_.Before(testing::FileCall::Unlink, record("delete ", true));
  operations_.Before(testing::FileCall::Rename, record("move aside ", false));
  operations_.Before(testing::FileCall::RenameNoReplace, record("place ", false));
  operations_.Before(testing::FileCall::Fsync, [&](std::string_view name) {
    calls.push_back(name == folder ? "flush the folder" : "flush " + std::string(name));
  });

  EXPECT_EQ(Enable(version), (DxvkStatus{DxvkKind::Installed, "3.0.2"}));
  EXPECT_EQ(calls, (std::vector<std::string>{
                       "create hwn6gfx.swap",
                       "flush the folder",
                       "move aside d3d11.dll.hwn6old",
                       "place d3d11.dll",
                       "move aside dxgi.dll.hwn6old",
                       "place dxgi.dll",
                       "delete hwn6gfx.swap",
                       "flush the folder",
                   }));

  calls.clear();
  // Widened to every deletion: a removal makes no mark, and both libraries must go before the
  // flush.
  operations_.Before(testing::FileCall::Unlink, record("delete ", false));
  EXPECT_EQ(addon_.Remove(Game(), std::nullopt, false), DxvkRemoveResult::Removed);
  EXPECT_EQ(calls,
            (std::vector<std::string>{"delete d3d11.dll", "delete dxgi.dll", "flush the folder"}));

  // A removal whose deletions cannot be made to last says so.
  PutBuild(kBuild302);
  // The libraries are already deleted when this flush fails; the exception keeps the caller from
  // reporting a removal that a power cut could undo.
  operations_.Fail(testing::FileCall::Fsync, EIO, 1);
  try {
    addon_.Remove(Game(), std::nullopt, false);
    FAIL() << "no error";
  } catch (const update::LocalFileException& e) {
    EXPECT_EQ(e.Message(), "cannot flush folder '" + game_.string() + "': Input/output error");
  }
}

TEST_F(DxvkAddonTest, ABackupLeftBetweenTheTwoMovesComesBack) {
  // A crash after the live file went aside and before the new one came in.
  Put("wn6.exe", "game");
  // Without a mark, each backup is judged by its live file alone. d3d11.dll has none, so cutting
  // the 8 characters of ".hwn6old" from the 17 of the backup's name gives the name it returns to.
  // dxgi.dll is live, so its backup and its waiting download are both deleted.
  Put("d3d11.dll.hwn6old", kBuild1103.d3d11);
  Put("dxgi.dll", kBuild1103.dxgi);
  Put("dxgi.dll.hwn6old", "older still");
  Put("dxgi.dll.hwn6new", kBuild302.dxgi);
  const update::AddonVersion version = VersionOf(kBuild302, "3.0.2");
  // Ends the enable before any swap, so what remains is the work of the clean-up.
  source_.fail_path = version.files[0].path;
  EXPECT_THROW(Enable(version), update::IOException);
  EXPECT_EQ(Entries(game_), (std::set<std::string>{"d3d11.dll", "dxgi.dll", "wn6.exe"}));
  EXPECT_EQ(addon_.Inspect(Game(), std::nullopt), (DxvkStatus{DxvkKind::Installed, "1.10.3"}));
}

TEST_F(DxvkAddonTest, AnEnableCutShortAnywhereIsUndoneOrFinishedWhole) {
  // The folder as a crash just before each move, deletion or creation of the enable (and of
  // its roll-back) leaves it; the next clean-up must bring back one whole build, never a mix.
  struct Case {
    const char* name;
    std::optional<FakeBuild> before;
    bool second_cannot_be_placed;
  };
  const Case cases[] = {
      {"over another build", kBuild1103, false},
      {"into a folder without one", {}, false},
      {"rolled back over another build", kBuild1103, true},
      {"rolled back in a folder without one", {}, true},
  };
  const update::AddonVersion version = VersionOf(kBuild302, "3.0.2");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(game_);
    fs::create_directories(game_);
    Put("wn6.exe", "game");
    if (c.before) PutBuild(*c.before);
    source_ = FakeSource();
    Serve(version, kBuild302);
    // Kept apart from the fixture's operations: these hooks append to the list of copies, which
    // must not happen while addon_ cleans those copies up in the loop over them.
    testing::FaultyFileOperations operations;
    std::vector<fs::path> crashes;
    // The crash just before the mark goes: every file placed, so the switch is finished.
    std::optional<fs::path> all_placed;
    for (testing::FileCall call : {testing::FileCall::Rename, testing::FileCall::RenameNoReplace,
                                   testing::FileCall::Unlink, testing::FileCall::Open}) {
      // Runs before the call takes effect, so a copy has every earlier step done and this one not.
      // In a folder without a build, the copy made before dxgi.dll is placed holds the mark,
      // d3d11.dll and dxgi.dll.hwn6new; d3d11.dll has no waiting download, so the clean-up takes
      // it out and only wn6.exe stays.
      operations.Before(call, [&, call](std::string_view name) {
        crashes.push_back(temp_ / (std::string(c.name) + " " + std::to_string(crashes.size())));
        fs::copy(game_, crashes.back(), fs::copy_options::recursive);
        // Only the first deletion of the mark counts. In a rolled-back run it comes after the
        // placed file went back, so that copy is no finished switch and the check on it is
        // skipped.
        if (call == testing::FileCall::Unlink && name.ends_with("hwn6gfx.swap") && !all_placed) {
          all_placed = crashes.back();
        }
      });
    }
    if (c.second_cannot_be_placed) {
      operations.Fail(testing::FileCall::RenameNoReplace, EIO, 1, "dxgi.dll");
    }
    const DxvkAddon addon(FakeBuiltinBuilds(), operations);
    try {
      SingleThreadPump::Run(
          [&] { return addon.EnableAsync(Game(), version, source_, std::nullopt, {}); });
      EXPECT_FALSE(c.second_cannot_be_placed);
    } catch (const update::LocalFileException&) {
      EXPECT_TRUE(c.second_cannot_be_placed);
    }
    // With no copies, the loop over them would check nothing and pass.
    ASSERT_GE(crashes.size(), 2u);

    const std::set<std::string> whole = {"d3d11.dll", "dxgi.dll", "wn6.exe"};
    for (const fs::path& crash : crashes) {
      SCOPED_TRACE(crash.filename().string());
      const QString folder = QString::fromStdString(crash.string());
      addon_.CleanupTemp(folder);
      const DxvkStatus status = addon_.Inspect(folder, std::nullopt);
      if (crash == all_placed && !c.second_cannot_be_placed) {
        EXPECT_EQ(status, (DxvkStatus{DxvkKind::Installed, "3.0.2"})) << "finished, not undone";
      }
      // A copy may end as the new build or as the earlier state, depending on how far the switch
      // had come. A mix would show as Manual, and a leftover file would show in the entries.
      if (status == DxvkStatus{DxvkKind::Installed, "3.0.2"}) {
        EXPECT_EQ(Entries(crash), whole);
      } else if (c.before) {
        EXPECT_EQ(status, (DxvkStatus{DxvkKind::Installed, "1.10.3"}));
        EXPECT_EQ(Entries(crash), whole);
      } else {
        EXPECT_EQ(status, DxvkStatus::Off());
        EXPECT_EQ(Entries(crash), (std::set<std::string>{"wn6.exe"}));
      }
    }
  }
}

TEST_F(DxvkAddonTest, WaitUntilFreeTriesEveryQuarterSecondUpToTheLimit) {
  PutBuild(kBuild302);
  std::vector<std::chrono::milliseconds> waits;
  // Returns at once and notes the length asked for, so ten seconds of waiting take no real time
  // and can be counted.
  DxvkAddon::DelayFunction record = [&](std::chrono::milliseconds d) -> QCoro::Task<void> {
    waits.push_back(d);
    co_return;
  };
  auto wait = [&] {
    return SingleThreadPump::Run(
        [&] { return addon_.WaitUntilFreeAsync(Game(), std::chrono::seconds(10), record); });
  };
  {
    const FileHolder game(game_ / "dxgi.dll");
    // Waits until the holder really has the file open; otherwise the first attempt could find it
    // free and return true.
    ASSERT_TRUE(testing::Eventually([&] { return game.Holds(game_ / "dxgi.dll"); }));
    // The limit is checked after a busy attempt and before the next wait: 40 waits of 250 ms make
    // 10,000 ms, the attempt after them is still busy, and no 41st wait is asked for.
    EXPECT_FALSE(wait());
    // 41 attempts: after 0, 250, ..., 10,000 ms of requested waiting.
    EXPECT_EQ(waits, std::vector<std::chrono::milliseconds>(40, std::chrono::milliseconds(250)));
  }
  waits.clear();
  EXPECT_TRUE(wait());
  EXPECT_TRUE(waits.empty());
}

}  // namespace
}  // namespace wn6::launcher::addons
