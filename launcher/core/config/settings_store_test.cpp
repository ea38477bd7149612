/*
 * Runs FileSettingsStore against real files in a temporary folder, and MemorySettingsStore on its
 * own. The tests for loading put odd content or odd kinds of file at the settings path and expect
 * normalised defaults or repaired values. The tests for saving make the write fail at different
 * points, then check that the old settings still load and that no ".tmp" twin is left.
 */
#include "launcher/core/config/settings_store.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "launcher/core/config/settings_json.h"
#include "launcher/core/log.h"
#include "launcher/core/qt_print_test_support.h"
#include "testing/faulty_file_operations.h"
#include "testing/temp_dir.h"
#include "update/base/errors.h"

namespace wn6::launcher {
namespace {

namespace fs = std::filesystem;

QString Q(const fs::path& path) { return QString::fromStdString(path.string()); }

class FileSettingsStoreTest : public ::testing::Test {
 protected:
  // Must name the same file as the store's Path(), which the first test checks; the other tests
  // plant their files here.
  fs::path File() const { return dir_ / FileSettingsStore::kFileName; }
  fs::path Temp() const { return File().string() + ".tmp"; }

  // Declared before store_, whose initialiser uses its path; it also outlives the store, as
  // members are destroyed in reverse order.
  testing::TempDir dir_;
  FileSettingsStore store_{Q(dir_.path())};
};

// The values already lie within what Normalize accepts, such as 3 downloads in the range 1 to 16,
// so Load gives back exactly what was saved.
LauncherSettings Changed() {
  LauncherSettings s;
  s.install_root = QStringLiteral("/srv/wn6");
  s.parallel_downloads = 3;
  s.news_seen = {1, 2, 3};
  s.device_id = QStringLiteral("00112233445566778899aabbccddeeff");
  return s;
}

TEST_F(FileSettingsStoreTest, SaveThenLoadAndNoTwinLeft) {
  EXPECT_EQ(store_.Path(), Q(File()));
  store_.Save(Changed());
  EXPECT_EQ(store_.Load(), Changed());
  EXPECT_FALSE(fs::exists(Temp()));
  const std::string text = testing::ReadFile(File());
  EXPECT_EQ(text, SettingsJson::Write(Changed()));
  // The file must not begin with a byte-order mark, although Load accepts one.
  EXPECT_NE(text.substr(0, 3), "\xEF\xBB\xBF");
}

TEST_F(FileSettingsStoreTest, UnusableFilesGiveNormalisedDefaults) {
  LauncherSettings defaults;
  defaults.Normalize();
  const fs::path kept = dir_ / FileSettingsStore::kUnreadableFileName;
  struct Case {
    const char* text;
    bool kept;  // a copy is made before the defaults can be saved over it
  };
  // Malformed text and a wrong kind of value are copied. "null" and the empty file give defaults
  // without a copy, and "{}" after a byte-order mark is simply valid.
  for (const Case& c :
       {Case{"null", false}, Case{"{ not json", true}, Case{"{\"online\": true,}", true},
        Case{"// c\n{}", true}, Case{"{\"parallel_downloads\": \"6\"}", true}, Case{"", false},
        Case{"\xEF\xBB\xBF{}", false}}) {
    SCOPED_TRACE(c.text);
    // Removes the copy left by the row before, so that its presence below speaks for this row
    // alone.
    fs::remove(kept);
    testing::WriteFile(File(), c.text);
    EXPECT_EQ(store_.Load(), defaults);
    EXPECT_EQ(testing::ReadFile(File()), c.text);  // left as it is
    EXPECT_EQ(fs::exists(kept), c.kept);
    if (c.kept) {
      EXPECT_EQ(testing::ReadFile(kept), c.text);
    }
  }
  fs::remove(kept);
  fs::remove(File());
  EXPECT_EQ(store_.Load(), defaults);  // missing
  EXPECT_FALSE(fs::exists(File()));

  // Valid JSON with values out of range is repaired member by member, not replaced by the
  // defaults: 99 becomes 16 and the unknown mode becomes none.
  testing::WriteFile(File(), R"({"parallel_downloads": 99, "dxvk_mode": "x"})");
  const auto repaired = store_.Load();
  EXPECT_EQ(repaired.parallel_downloads, 16);
  EXPECT_EQ(repaired.dxvk_mode, std::nullopt);
}

TEST_F(FileSettingsStoreTest, ReadsTheFileAsText) {
  // A file saved by an editor with a byte-order mark, or with a stray Latin-1 byte, keeps
  // every setting instead of falling back to the defaults.
  struct Case {
    std::string text;
    std::optional<QString> install_root;
  };
  // The bytes F6 and DF are not valid UTF-8, and each becomes one U+FFFD. The literal is split
  // before "e" because that letter would otherwise be read as part of the hex escape.
  const std::vector<Case> cases{
      {"\xEF\xBB\xBF{\"install_root\": \"/srv/wn6\", \"parallel_downloads\": 3}",
       QStringLiteral("/srv/wn6")},
      {"{\"install_root\": \"/srv/Gr\xF6\xDF"
       "e\", \"parallel_downloads\": 3}",
       QStringLiteral("/srv/Gr\uFFFD\uFFFDe")},
  };
  for (const Case& c : cases) {
    testing::WriteFile(File(), c.text);
    const LauncherSettings loaded = store_.Load();
    EXPECT_EQ(loaded.install_root, c.install_root) << c.text;
    EXPECT_EQ(loaded.parallel_downloads, 3) << c.text;
  }
}

TEST_F(FileSettingsStoreTest, LinksFifosAndFoldersAreNotRead) {
  LauncherSettings defaults;
  defaults.Normalize();
  // The link's target holds valid settings that differ from the defaults, so getting defaults
  // shows that the link was not followed.
  testing::WriteFile(dir_ / "elsewhere.json", SettingsJson::Write(Changed()));
  fs::create_symlink(dir_ / "elsewhere.json", File());
  EXPECT_EQ(store_.Load(), defaults);

  // Saving replaces the link itself; the file it pointed to is untouched.
  store_.Save(Changed());
  EXPECT_FALSE(fs::is_symlink(File()));
  EXPECT_EQ(testing::ReadFile(dir_ / "elsewhere.json"), SettingsJson::Write(Changed()));

  fs::remove(File());
  // The FIFO has no writer, so an ordinary blocking open for reading would wait without end.
  ASSERT_EQ(mkfifo(File().c_str(), 0600), 0);
  EXPECT_EQ(store_.Load(), defaults);  // and does not hang
  fs::remove(File());
  // A folder can be opened for reading, so it is the file type check that refuses it. Saving fails
  // too, since a file cannot be renamed over a folder, and the twin has to be cleaned up.
  fs::create_directory(File());
  EXPECT_EQ(store_.Load(), defaults);
  EXPECT_THROW(store_.Save(Changed()), update::LocalFileException);
  EXPECT_FALSE(fs::exists(Temp()));
}

TEST_F(FileSettingsStoreTest, StaleOrLinkedTwinIsReplacedNotFollowed) {
  testing::WriteFile(dir_ / "victim", "keep me");
  // A save that opened the twin's path through the link would overwrite the victim.
  fs::create_symlink(dir_ / "victim", Temp());
  store_.Save(Changed());
  EXPECT_EQ(testing::ReadFile(dir_ / "victim"), "keep me");
  EXPECT_EQ(store_.Load(), Changed());

  // A plain leftover twin must neither block the next save nor mix its bytes into the new file.
  testing::WriteFile(Temp(), "half-written leftovers of a crash");
  LauncherSettings other;
  other.parallel_downloads = 9;
  store_.Save(other);
  EXPECT_EQ(store_.Load(), other);
}

TEST_F(FileSettingsStoreTest, FailedWriteKeepsTheOldFile) {
  store_.Save(Changed());
  const std::string before = testing::ReadFile(File());

  // A file size limit makes the write fail part-way, as a full disk would.
  LauncherSettings big;
  // 5000 numbers of six digits take over 30,000 bytes, far above the 4096 allowed below.
  big.news_seen.assign(5000, 123456);
  rlimit old_limit{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  // Going over the limit raises SIGXFSZ, which ends the process by default; when it is ignored,
  // the write fails with an error that the store can report.
  const auto old_handler = signal(SIGXFSZ, SIG_IGN);
  rlimit small = old_limit;
  // Only the soft limit is lowered, so the process may raise it again afterwards.
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  EXPECT_THROW(store_.Save(big), update::LocalFileException);
  // Limit and handler belong to the whole process, so they are put back before anything else
  // writes a file.
  setrlimit(RLIMIT_FSIZE, &old_limit);
  signal(SIGXFSZ, old_handler);

  EXPECT_EQ(testing::ReadFile(File()), before);
  EXPECT_FALSE(fs::exists(Temp()));
  EXPECT_EQ(store_.Load(), Changed());
}

TEST_F(FileSettingsStoreTest, SavesThroughTheFileOperationsSeam) {
  store_.Save(Changed());
  testing::FaultyFileOperations faults;
  faults.Fail(testing::FileCall::Fsync, EIO, 1);
  // Works on the same folder as store_, which has no faults and can therefore show what is left on
  // disk.
  FileSettingsStore faulty(Q(dir_.path()), faults);
  EXPECT_THROW(faulty.Save(LauncherSettings()), update::LocalFileException);
  EXPECT_EQ(store_.Load(), Changed());
  EXPECT_FALSE(fs::exists(Temp()));
  // No rename was tried after the failed fsync: data that may not have reached the disk does not
  // replace the old file.
  EXPECT_EQ(faults.Calls(testing::FileCall::Rename), 0);
}

TEST(FileSettingsStoreFolderTest, MissingFolderFailsToSave) {
  testing::TempDir dir;
  FileSettingsStore store(Q(dir / "missing"));
  EXPECT_THROW(store.Save(LauncherSettings()), update::LocalFileException);
  // A missing folder is no error for Load; it gives the default of 6 downloads.
  EXPECT_EQ(store.Load().parallel_downloads, 6);
}

TEST(MemorySettingsStoreTest, HoldsTheLastSavedSettingsAndCountsSaves) {
  MemorySettingsStore store(Changed());
  EXPECT_EQ(store.Load(), Changed());
  EXPECT_EQ(store.SaveCount(), 0);
  LauncherSettings other;
  other.speed_limit_mbps = 4;
  store.Save(other);
  // Saving equal settings again still counts, so the total is 2.
  store.Save(other);
  EXPECT_EQ(store.Load(), other);
  EXPECT_EQ(store.SaveCount(), 2);
}

}  // namespace
}  // namespace wn6::launcher
