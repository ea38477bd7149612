/*
 * Tests the marker parser on lines held in memory, then the search for a process's log on disk.
 * The parser tests compare whole reports, so a field set by mistake fails as surely as one that is
 * missing. The disk tests set modification times by hand, because a log is chosen by its name, its
 * process number and its time relative to start_.
 */
#include "launcher/core/launch/client_gfx_report.h"

#include <QDateTime>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testing/temp_dir.h"
#include "update/base/errors.h"

namespace wn6::launcher::launch {
namespace {

namespace fs = std::filesystem;

TEST(ClientGfxReportTest, ParsesEveryMarker) {
  // The quality line has to stay last, since Parse reads nothing after it. The timestamp and the
  // trailing blanks check that text around a value is dropped.
  const QStringList lines = {
      "12:00:01 SystemInfo.graphicsDeviceName: NVIDIA GeForce RTX 3060  ",
      "SystemInfo.graphicsDeviceVendor: NVIDIA",
      "SystemInfo.graphicsDeviceVersion: Direct3D 11.0 [level 11.1]",
      "SystemInfo.graphicsMemorySize: 8192   ",
      "[PCGpuTierDetector] => Tier2 for GPU NVIDIA GeForce RTX 3060",
      "[Streaming] GPU Uploader Fallback active",
      "World streaming compatible mode is enabled",
      "DevicesLevel.GetQualityLevel: 3",
  };
  const ClientGfxReport report = ClientGfxReport::Parse(lines);
  // The values follow the declaration order of the struct's fields, where the two flags come
  // before memory and quality; reordering the fields breaks this line.
  EXPECT_EQ(report, (ClientGfxReport{"NVIDIA GeForce RTX 3060", "NVIDIA",
                                     "Direct3D 11.0 [level 11.1]", "Tier2", true, true, 8192, 3}));
  EXPECT_EQ(
      report.ToString(),
      "device=\"NVIDIA GeForce RTX 3060\" vendor=NVIDIA version=\"Direct3D 11.0 [level 11.1]\" "
      "vram=8192mb tier=Tier2 quality=3 uploader_fallback=True compat_mode=True");
}

TEST(ClientGfxReportTest, EmptyReportPrintsPlaceholders) {
  EXPECT_EQ(ClientGfxReport{}.ToString(),
            "device=\"\" vendor= version=\"\" vram=?mb tier=? quality=? uploader_fallback=False "
            "compat_mode=False");
}

TEST(ClientGfxReportTest, MarkerRules) {
  struct Case {
    const char* name;
    QStringList lines;
    ClientGfxReport expected;
  };
  // Each expected report starts empty and sets only the field its case should fill.
  ClientGfxReport memory_na;
  memory_na.tier = "T";  // a memory line that is not a number goes on to the later markers
  ClientGfxReport tier_whole;
  tier_whole.tier = "Tier3";
  ClientGfxReport memory_signed;
  memory_signed.memory_mb = -1;
  ClientGfxReport later_wins;
  later_wins.device = "second";
  ClientGfxReport quality_bad;
  quality_bad.device = "after";
  ClientGfxReport first_marker;
  first_marker.device = "SystemInfo.graphicsDeviceVendor: V";
  // 2147483648 is one more than a 32-bit integer holds, so that case expects an empty report. In
  // the last case the name marker is tested first and takes the rest of the line, so the vendor
  // stays unset.
  const std::vector<Case> cases = {
      {"memory n/a", {"SystemInfo.graphicsMemorySize: n/a [PCGpuTierDetector] => T"}, memory_na},
      {"memory too large", {"SystemInfo.graphicsMemorySize: 2147483648"}, {}},
      {"memory with sign", {"SystemInfo.graphicsMemorySize: -1"}, memory_signed},
      {"tier without suffix", {"[PCGpuTierDetector] => Tier3"}, tier_whole},
      {"later line overwrites",
       {"SystemInfo.graphicsDeviceName: first", "SystemInfo.graphicsDeviceName: second"},
       later_wins},
      {"quality not a number is ignored",
       {"DevicesLevel.GetQualityLevel: high", "SystemInfo.graphicsDeviceName: after"},
       quality_bad},
      {"first marker decides the line",
       {"SystemInfo.graphicsDeviceName: SystemInfo.graphicsDeviceVendor: V"},
       first_marker},
  };
  for (const auto& c : cases) EXPECT_EQ(ClientGfxReport::Parse(c.lines), c.expected) << c.name;
}

TEST(ClientGfxReportTest, ReadsNoLineAfterQualityAndAtMost4000) {
  int read = 0;
  // Makes a line source that counts its calls in read and delivers a quality line on call number
  // quality_at. The counter is shared, so it has to be reset before each new source.
  auto source = [&read](int quality_at) {
    return [&read, quality_at]() -> std::optional<QString> {
      ++read;
      if (read == quality_at) return QStringLiteral("DevicesLevel.GetQualityLevel: 2");
      // Ends the text eventually, so a parser that ignored the limit would fail the count below
      // instead of looping forever.
      if (read > 10'000) return std::nullopt;
      return QStringLiteral("noise");
    };
  };
  EXPECT_EQ(ClientGfxReport::Parse(source(3)).quality, 2);
  EXPECT_EQ(read, 3);
  read = 0;
  // The quality line sits one past the limit of 4,000, so it is never requested and the counter
  // stops at 4000.
  EXPECT_EQ(ClientGfxReport::Parse(source(4001)).quality, std::nullopt);
  EXPECT_EQ(read, 4000);
}

class PlayerLogTest : public ::testing::Test {
 protected:
  fs::path Logs() const { return dir_ / "Logs"; }
  QString Root() const { return QString::fromStdString(dir_.path().string()); }

  void Write(const std::string& name, const std::string& text, const QDateTime& written) {
    const fs::path file = Logs() / name;
    testing::WriteFile(file, text);
    // The first entry is the access time, the second the modification time. Fractions of a second
    // are dropped, so a file may appear slightly older than asked for.
    const struct timeval times[2] = {{written.toSecsSinceEpoch(), 0},
                                     {written.toSecsSinceEpoch(), 0}};
    ASSERT_EQ(::utimes(file.c_str(), times), 0);
  }

  testing::TempDir dir_;
  // One minute in the past, so that times a few seconds after the start still do not lie in the
  // future.
  const QDateTime start_ = QDateTime::currentDateTimeUtc().addSecs(-60);
};

TEST_F(PlayerLogTest, NoLogsFolderOrNoFittingLogGivesNone) {
  // Nothing has been written yet, so this covers the missing Logs folder.
  EXPECT_EQ(ClientGfxReport::TryRead(Root(), 77, start_), std::nullopt);
  // Each of these three files fails for one reason: written 6 s before the start when 5 s is the
  // limit, another process number, and a name that goes on after ".log".
  Write("wn6_P77_Player.log", "DevicesLevel.GetQualityLevel: 1\n", start_.addSecs(-6));
  Write("wn6_P78_Player.log", "DevicesLevel.GetQualityLevel: 1\n", start_);
  Write("wn6_P77_Player.log.bak", "DevicesLevel.GetQualityLevel: 1\n", start_);
  EXPECT_EQ(ClientGfxReport::TryRead(Root(), 77, start_), std::nullopt);
  // Without a start time any log of the process will do.
  EXPECT_EQ(ClientGfxReport::TryRead(Root(), 77, std::nullopt)->quality, 1);
}

TEST_F(PlayerLogTest, ReadsTheNewestLogOfTheProcessWhileTheGameWritesIt) {
  Write("old_P77_Player.log", "DevicesLevel.GetQualityLevel: 1\n", start_.addSecs(-5));
  // A byte order mark precedes the marker and a carriage return follows the value; neither may
  // show up in the parsed name.
  Write("new_P77_Player.log", "\xEF\xBB\xBFSystemInfo.graphicsDeviceName: GPU\r\n",
        start_.addSecs(3));
  fs::create_directories(Logs() / "sub_P77_Player.log");             // a folder is no log
  std::ofstream game(Logs() / "new_P77_Player.log", std::ios::app);  // the game keeps it open
  // Without the flush the line could still sit in the stream's buffer when the log is read, as the
  // stream stays open.
  game << "DevicesLevel.GetQualityLevel: 4\r\n" << std::flush;
  const auto written = start_.addSecs(3);
  const struct timeval times[2] = {{written.toSecsSinceEpoch(), 0},
                                   {written.toSecsSinceEpoch(), 0}};
  // Appending moved the modification time to the present, so it is set back to 3 s after the
  // start.
  ASSERT_EQ(::utimes((Logs() / "new_P77_Player.log").c_str(), times), 0);

  const auto report = ClientGfxReport::TryRead(Root(), 77, start_);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->device, "GPU");
  // The older log says 1, so a 4 proves both that the newer file was chosen and that the appended
  // line was read.
  EXPECT_EQ(report->quality, 4);
}

TEST_F(PlayerLogTest, LinkOrFifoInPlaceOfTheLogIsNotRead) {
  testing::WriteFile(dir_ / "elsewhere.txt", "DevicesLevel.GetQualityLevel: 1\n");
  fs::create_directories(Logs());
  // Both names would fit process 77, so only the kind of entry can rule them out.
  fs::create_symlink(dir_ / "elsewhere.txt", Logs() / "a_P77_Player.log");
  ASSERT_EQ(::mkfifo((Logs() / "b_P77_Player.log").c_str(), 0600), 0);
  // With no start time, age cannot be the reason for the refusal. The result is nullopt and not an
  // IOException, so the search itself passes over both entries before any attempt to open them.
  EXPECT_EQ(ClientGfxReport::TryRead(Root(), 77, std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace wn6::launcher::launch
