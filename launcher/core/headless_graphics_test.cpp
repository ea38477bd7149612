/*
 * Runs the graphics modes from argument strings to exit code and printed lines through
 * Headless::Run, with the machine, the probe, the settings store and the user's confirmation
 * supplied by the fixture. The large table resets that shared state for each case, builds a view
 * model, applies the case's own changes and then compares code and output. In the expected lines
 * the versions 3.0.2, 1.10.3 and 1.7.3 appear as the letters A, B and C.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "launcher/core/headless.h"
#include "launcher/core/headless_options.h"
#include "launcher/core/launcher_view_model_graphics_test_support.h"
#include "launcher/core/qt_print_test_support.h"
#include "launcher/core/strings.h"

namespace wn6::launcher {
namespace {

namespace fs = std::filesystem;
using addons::DxvkProbeStatus;
using test::GraphicsFixture;

QString T(const char* key) { return Strings::Get(QString::fromLatin1(key)); }

// Must agree with the GpuInfo that the table's loop sets up. The ids are printed with upper-case
// hex digits here, unlike in the key of the status line.
const QString kGpuLine = QStringLiteral(
    "gpu: Radeon RX 6800 (vendor 0x1002, device 0x73BF, driver 2.0.279, via vulkan) -> AMD");

class HeadlessGraphicsTest : public GraphicsFixture {
 public:
  // The lines are cleared first, so Printed answers for the last run alone. The reply to a
  // confirmation follows "--yes", which lets a case play the refusing or the agreeing user.
  int RunHeadless(const QStringList& args) {
    lines_.clear();
    const std::optional<HeadlessOptions> options = HeadlessOptions::Parse(args);
    EXPECT_TRUE(options);
    platform_.confirm_answer = options->yes;
    return Headless::Run(*options, Vm(), [this](const QString& line) { lines_ << line; }, platform_,
                         {});
  }
  // The lines after "install folder: ...".
  QStringList Printed() const { return lines_.mid(1); }

  QStringList lines_;
};

TEST_F(HeadlessGraphicsTest, EachGraphicsModeEndsWithItsLinesAndCode) {
  const QString probe_a = QStringLiteral("probe A: Ok \"Radeon RX 6800\" 0x1002:0x73BF");
  const QString probe_b = QStringLiteral("probe B: Ok \"Radeon RX 6800\" 0x1002:0x73BF");
  const QString probe_c = QStringLiteral("probe C: Ok \"Radeon RX 6800\" 0x1002:0x73BF");
  // Vendor, device and driver joined, with the ids in lower-case hex without a prefix: 0x1002,
  // 0x73BF and "2.0.279" give "1002:73bf:2.0.279".
  const QString key = QStringLiteral("key 1002:73bf:2.0.279");
  const QString na =
      QStringLiteral("not applicable here: dxgi.dll is not a library for this system");
  struct Case {
    const char* name;
    QStringList args;
    // Called once the view model exists; left empty when the default setup is what the case needs.
    std::function<void(HeadlessGraphicsTest&)> arrange;
    int code;
    QStringList printed;
  };
  const Case cases[] = {
      {"gpu", {"--gpu"}, {}, 0, {kGpuLine}},
      {"gpu without an adapter",
       {"--gpu"},
       [](HeadlessGraphicsTest& t) { t.machine_.gpu.reset(); },
       0,
       {"gpu: unknown"}},
      {"probe sweep over the index",
       {"--gfx-probe"},
       [](HeadlessGraphicsTest& t) {
         // Mode A fails, so the pick moves on to B although C works too.
         t.probe_.status_by_mode[QStringLiteral("3.0.2")] = DxvkProbeStatus::Failed;
       },
       0,
       {kGpuLine, "probe A: Failed \"Radeon RX 6800\" 0x1002:0x73BF", probe_b, probe_c,
        "probe: automatic would pick mode B"}},
      {"probe sweep where nothing works",
       {"--gfx-probe-keep-dozen"},
       [](HeadlessGraphicsTest& t) {
         // A timeout counts as a real try, so the verdict is about the driver. The code stays 0
         // because there are results to report.
         for (const char* mode : {"3.0.2", "1.10.3", "1.7.3"}) {
           t.probe_.status_by_mode[QString::fromLatin1(mode)] = DxvkProbeStatus::Timeout;
         }
       },
       0,
       {kGpuLine, "probe A: Timeout \"Radeon RX 6800\" 0x1002:0x73BF",
        "probe B: Timeout \"Radeon RX 6800\" 0x1002:0x73BF",
        "probe C: Timeout \"Radeon RX 6800\" 0x1002:0x73BF",
        "probe: no mode works (driver update needed)"}},
      {"probe sweep where no build can be tried here",
       {"--gfx-probe"},
       [](HeadlessGraphicsTest& t) {
         // No build is really tried, so the last line must not blame the driver.
         t.probe_.not_applicable = {"3.0.2", "1.10.3", "1.7.3"};
       },
       0,
       {kGpuLine, "probe A: NoAdapter (" + na + ")", "probe B: NoAdapter (" + na + ")",
        "probe C: NoAdapter (" + na + ")", "probe: no mode works (not applicable here)"}},
      {"probe sweep where the builds that can be tried fail",
       {"--gfx-probe"},
       [](HeadlessGraphicsTest& t) {
         // One real failure among builds that cannot be tried is enough to bring back the driver
         // text.
         t.probe_.not_applicable = {"3.0.2", "1.10.3"};
         t.probe_.status_by_mode[QStringLiteral("1.7.3")] = DxvkProbeStatus::Failed;
       },
       0,
       {kGpuLine, "probe A: NoAdapter (" + na + ")", "probe B: NoAdapter (" + na + ")",
        "probe C: Failed \"Radeon RX 6800\" 0x1002:0x73BF",
        "probe: no mode works (driver update needed)"}},
      {"probe sweep where a build that can be tried works",
       {"--gfx-probe"},
       [](HeadlessGraphicsTest& t) { t.probe_.not_applicable = {"3.0.2"}; },
       0,
       {kGpuLine, "probe A: NoAdapter (" + na + ")", probe_b, probe_c,
        "probe: automatic would pick mode B"}},
      {"probe sweep of a folder without builds",
       {"--gfx-probe", "--gfx-from", "EMPTY"},
       [](HeadlessGraphicsTest& t) { fs::create_directories(t.temp_.path() / "builds"); },
       1,
       {kGpuLine, "probe: no mode works (driver update needed)"}},
      {"probe sweep of a folder that is not there",
       {"--gfx-probe", "--gfx-from", "MISSING"},
       {},
       1,
       {kGpuLine, "probe: folder not found: MISSING"}},
      {"probe sweep of a folder, in name order ignoring case",
       {"--gfx-probe", "--gfx-from", "BUILDS"},
       [](HeadlessGraphicsTest& t) {
         // Created out of order on purpose of the check: the sweep must list A, which prints as M,
         // before b and c, and that makes M the pick.
         for (const char* name : {"b", "A", "c"}) {
           fs::create_directories(t.temp_.path() / "builds" / name);
         }
       },
       0,
       {kGpuLine, "probe M: Ok \"Radeon RX 6800\" 0x1002:0x73BF",
        "probe B: Ok \"Radeon RX 6800\" 0x1002:0x73BF",
        "probe C: Ok \"Radeon RX 6800\" 0x1002:0x73BF", "probe: automatic would pick mode M"}},
      {"status with nothing known",
       {"--gfx", "status"},
       [](HeadlessGraphicsTest& t) { t.machine_.gpu.reset(); },
       0,
       {"gpu: unknown",
        "gfx: " + T("GfxNotNeeded") + " [mode off, setting default, pick -, key -]"}},
      {"status applies the automatic default",
       {"--gfx", "status"},
       {},
       0,
       {kGpuLine, "gfx: " + T("GfxActive") + " [mode A, setting default, pick A, " + key + "]"}},
      {"on",
       {"--gfx", "on"},
       {},
       0,
       {kGpuLine, "gfx: " + T("GfxActive") + " [mode A, setting auto, pick A, " + key + "]"}},
      {"a manual mode alone",
       {"--gfx-mode", "c"},
       {},
       0,
       {kGpuLine, "gfx: " + T("GfxOff") + " [mode off, setting c, pick -, " + key + "]"}},
      {"off with foreign files, declined",
       {"--gfx", "off"},
       [](HeadlessGraphicsTest& t) {
         // A dxgi.dll that is not our build shows as mode M. Without "--yes" the question is
         // answered no, the file stays, and the run still ends with 0.
         testing::WriteFile(t.Game() / "dxgi.dll", addons::PeImage(addons::kX64, "foreign"));
       },
       0,
       {kGpuLine, "gfx: " + T("GfxBroken") + " [mode M, setting off, pick -, key -]"}},
      {"off with foreign files, --yes",
       {"--gfx", "off", "--yes"},
       [](HeadlessGraphicsTest& t) {
         // The same file as in the declined case, but the answer is yes, so the mode ends as off.
         testing::WriteFile(t.Game() / "dxgi.dll", addons::PeImage(addons::kX64, "foreign"));
       },
       0,
       {kGpuLine, "gfx: " + T("GfxOff") + " [mode off, setting off, pick -, key -]"}},
      {"on without a game",
       {"--gfx", "on"},
       [](HeadlessGraphicsTest& t) { fs::remove(t.Game() / "wn6.exe"); },
       1,
       {kGpuLine, "gfx: " + T("GfxOff") + " [mode off, setting default, pick -, key -]",
        "gfx message: " + T("GfxNoGame")}},
      {"recheck after every mode failed",
       {"--gfx", "recheck"},
       [](HeadlessGraphicsTest& t) {
         // With every mode failed the pick itself becomes off, the line carries no list of failed
         // letters, and the driver hint appears.
         for (const char* mode : {"3.0.2", "1.10.3", "1.7.3"}) {
           t.probe_.status_by_mode[QString::fromLatin1(mode)] = DxvkProbeStatus::Failed;
         }
       },
       0,
       {kGpuLine, "gfx: " + T("GfxDriverOld") + " [mode off, setting default, pick off, " + key +
                      "] [driver hint shown]"}},
      {"status when no build can be tried here",
       {"--gfx", "status"},
       [](HeadlessGraphicsTest& t) {
         // Unlike after real failures, the pick stays unset and no driver hint is shown, since
         // nothing was learned about the driver.
         t.probe_.not_applicable = {"3.0.2", "1.10.3", "1.7.3"};
       },
       0,
       {kGpuLine, "gfx: " + T("GfxOff") + " [mode off, setting default, pick -, " + key + "]"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one fixture, so a file left by an earlier case, such as a foreign dxgi.dll,
    // would change the result of the next.
    fs::remove_all(temp_.path());
    fs::create_directories(Game());
    // Switching on needs this file: the case "on without a game" removes it again and expects code
    // 1 with a message.
    testing::WriteFile(Game() / "wn6.exe", "game");
    store_ = MemorySettingsStore();
    probe_.status_by_mode.clear();
    probe_.not_applicable.clear();
    machine_.gpu = GpuInfo{.name = QStringLiteral("Radeon RX 6800"),
                           .source = QStringLiteral("vulkan"),
                           .driver = QStringLiteral("2.0.279"),
                           .vendor_id = 0x1002,
                           .device_id = 0x73BF};
    // Made after the store is replaced and before arrange runs. Changes to machine_ and probe_
    // still take effect, because detection and probing happen during the run.
    MakeViewModel();
    if (c.arrange) c.arrange(*this);
    QStringList args = c.args;
    // EMPTY and BUILDS become the same folder; what arrange puts there tells them apart. The words
    // stand in the table because the temporary path is known only at run time.
    args.replaceInStrings(QStringLiteral("EMPTY"),
                          QString::fromStdString((temp_.path() / "builds").string()));
    args.replaceInStrings(QStringLiteral("BUILDS"),
                          QString::fromStdString((temp_.path() / "builds").string()));
    const QString missing = QString::fromStdString((temp_.path() / "missing").string());
    args.replaceInStrings(QStringLiteral("MISSING"), missing);
    QStringList printed = c.printed;
    // The missing folder's path is part of the printed message, so the expected lines need the
    // same replacement as the arguments.
    printed.replaceInStrings(QStringLiteral("MISSING"), missing);

    EXPECT_EQ(RunHeadless(args), c.code);
    EXPECT_EQ(Printed(), printed);
  }
}

TEST_F(HeadlessGraphicsTest, TheStatusLineListsTheFailedModes) {
  LauncherSettings settings;
  settings.dxvk_mode = QStringLiteral("auto");
  settings.dxvk_auto.gpu_key = QStringLiteral("1002:73bf:2.0.279");
  settings.dxvk_auto.pick = QStringLiteral("1.7.3");
  settings.dxvk_auto.failed = {QStringLiteral("3.0.2"), QStringLiteral("1.10.3")};
  settings.dxvk_auto.failed_utc = QStringLiteral("2026-09-30T12:00:00.0000000+00:00");
  // The store is filled before the view model is made, so the run starts from a remembered pick
  // and two remembered failures.
  store_ = MemorySettingsStore(settings);
  MakeViewModel();
  EXPECT_EQ(RunHeadless({"--gfx", "status"}), 0);
  EXPECT_EQ(Printed().last(),
            "gfx: " + T("GfxActive") +
                " [mode C, setting auto, pick C, key 1002:73bf:2.0.279, failed A,B]");
}

TEST_F(HeadlessGraphicsTest, OnlyTheKeepDozenSweepLeavesTheDznDriverOn) {
  EXPECT_EQ(RunHeadless({"--gfx-probe"}), 0);
  EXPECT_EQ(probe_.keep_dozen, std::vector<bool>(3, false));
  // The probe adds one flag for each build, three per sweep; without clearing, the second
  // comparison would see six entries, the first three of them false.
  probe_.keep_dozen.clear();
  EXPECT_EQ(RunHeadless({"--gfx-probe-keep-dozen"}), 0);
  EXPECT_EQ(probe_.keep_dozen, std::vector<bool>(3, true));
}

TEST_F(HeadlessGraphicsTest, PairTextJoinsLetterAndCount) {
  EXPECT_EQ(Headless::PairText(QStringLiteral("B"), 2), QString("B=2"));
}

}  // namespace
}  // namespace wn6::launcher
