/*
 * Runs the launcher view model's graphics add-on decisions against a fake probe, add-on source,
 * clock, set of game processes and settings store, and checks the resulting status, the stored
 * choice and the log. A typical test plants stored state, makes a view model that loads it,
 * detects the GPU and then calls Ensure for the automatic decision or one of the player's
 * operations. State flows from the store into the view model at construction, so a replaced store
 * needs a new view model before it counts. Tests that hold a probe or an index fetch must open its
 * gate again to let the pending task finish. Two derived fixtures start from an installed mode for
 * the step-down cases, or swap the fake source for the real one over a loopback mirror.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "launcher/core/addons/update_client_addon_source.h"
#include "launcher/core/launcher_view_model_graphics_test_support.h"
#include "launcher/core/qt_print_test_support.h"
#include "launcher/core/strings.h"
#include "publish/channel_builder.h"
#include "publish/signing_key.h"
#include "testing/http_test_server.h"
#include "update/net/http_client_source.h"

namespace wn6::launcher {
namespace {

using addons::DxvkKind;
using addons::DxvkProbeStatus;
using addons::DxvkStatus;
using addons::kBuild1103;
using addons::kBuild302;
using async::test::SpinUntil;
using test::FakeRunningGame;
using test::GraphicsFixture;
using test::kBuild173;
using test::LogLines;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Expected texts are looked up by key rather than spelled out, so a change of wording in the
// string table does not break these tests.
QString T(const char* key) { return Strings::Get(QString::fromLatin1(key)); }

// The key joins vendor id and device id in lower-case hex with the driver version. For the
// fixture's card, vendor 0x1002, device 0x73BF and driver 2.0.279 give this text; a difference in
// the driver part alone is enough to make the stored pick count as outdated.
const QString kAmdKey = QStringLiteral("1002:73bf:2.0.279");

DxvkStatus Installed(const char* version) {
  return DxvkStatus{DxvkKind::Installed, QString::fromLatin1(version)};
}

class GraphicsFlowsTest : public GraphicsFixture {
 public:
  // The stored state as the store holds it, then a view model that loads it with the GPU
  // detected.
  void Seed(const std::function<void(LauncherSettings&)>& change) {
    // Starts from what the store holds now, not from defaults, so a second Seed in one test builds
    // on what the earlier run saved. Tests that need a clean state assign a new
    // MemorySettingsStore first.
    LauncherSettings settings = store_.Load();
    change(settings);
    store_.Save(settings);
    MakeViewModel();
    Detect();
  }
  // The pick has three meanings: a version is applied without probing, an empty string records
  // that nothing worked, and no value means undecided, so the next run probes. The key is that of
  // the fixture's card; a test using another card or driver has to overwrite it after this call.
  static void Learnt(LauncherSettings& settings, std::optional<QString> pick) {
    settings.dxvk_auto.gpu_key = kAmdKey;
    settings.dxvk_auto.pick = std::move(pick);
    settings.dxvk_auto.probes = {QStringLiteral("A: Ok")};
  }
};

// What EnsureDxvkAsync does, by the stored pick before it.
TEST_F(GraphicsFlowsTest, TheAutomaticPolicyFollowsThePickBeforeIt) {
  // `probed` is compared in order, so it also fixes which mode is tried first. An empty `line`
  // means that no log line is demanded.
  struct Case {
    const char* name;
    std::function<void(LauncherSettings&)> stored;
    std::function<void(GraphicsFlowsTest&)> beside;  // files next to the game
    bool recheck;
    std::vector<QString> probed;
    DxvkStatus after;
    std::optional<QString> pick;
    std::string line;  // a log line the run must write
  };
  const Case cases[] = {
      {"first start",
       [](LauncherSettings&) {},
       {},
       false,
       {"3.0.2"},
       Installed("3.0.2"),
       "3.0.2",
       "gfx: probing (first run)"},
      {"normal start",
       [](LauncherSettings& s) { Learnt(s, "1.10.3"); },
       {},
       false,
       {},
       Installed("1.10.3"),
       "1.10.3",
       "gfx: applying mode B (was off)"},
      {"normal start, in place",
       [](LauncherSettings& s) { Learnt(s, "1.10.3"); },
       [](GraphicsFlowsTest& t) { t.PutBuild(kBuild1103); },
       false,
       {},
       Installed("1.10.3"),
       "1.10.3",
       ""},
      {"nothing worked last time",
       [](LauncherSettings& s) { Learnt(s, ""); },
       [](GraphicsFlowsTest& t) { t.PutBuild(kBuild302); },
       false,
       {},
       DxvkStatus::Off(),
       "",
       "gfx: remove -> Removed"},
      {"after a step-down",
       [](LauncherSettings& s) {
         // No pick makes the run probe, and 3.0.2 in the failed list is passed over, so 1.10.3 is
         // the only build probed. The failure is one day old on the fixture's clock, which starts
         // at 2026-10-01 12:00 UTC, and so has not expired.
         Learnt(s, std::nullopt);
         s.dxvk_auto.failed = {QStringLiteral("3.0.2")};
         s.dxvk_auto.failed_utc = QStringLiteral("2026-09-30T12:00:00.0000000+00:00");
       },
       {},
       false,
       {"1.10.3"},
       Installed("1.10.3"),
       "1.10.3",
       "gfx probe A: skipped (failed in the game on this driver)"},
      {"a new driver",
       [](LauncherSettings& s) {
         Learnt(s, "1.10.3");
         // Only the driver version differs from the current key. The old pick of 1.10.3 is then
         // not kept: probing starts again at the top, where 3.0.2 works and replaces it.
         s.dxvk_auto.gpu_key = QStringLiteral("1002:73bf:1.0.0");
       },
       [](GraphicsFlowsTest& t) { t.PutBuild(kBuild1103); },
       false,
       {"3.0.2"},
       Installed("3.0.2"),
       "3.0.2",
       "gfx: driver changed 1002:73bf:1.0.0 -> 1002:73bf:2.0.279, re-probed, now mode A"},
      {"switched on after nothing worked",
       [](LauncherSettings& s) { Learnt(s, ""); },
       {},
       true,
       {"3.0.2"},
       Installed("3.0.2"),
       "3.0.2",
       "gfx: probing (re-check)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case leaves DLLs here, and they would change both the starting status and what
    // the run has to do.
    fs::remove_all(Game());
    fs::create_directories(Game());
    testing::WriteFile(Game() / "wn6.exe", "game");
    store_ = MemorySettingsStore();
    // The fake adds to this list on each probe, so it is emptied for the comparison below to cover
    // this case alone.
    probe_.probed.clear();
    Seed(c.stored);
    // Runs after the view model was made and the GPU detected, so the decision has to notice files
    // that appeared since then.
    if (c.beside) c.beside(*this);
    const LogLines log;

    // With an empty pick the flag makes the difference: false leaves the earlier verdict standing
    // and removes our files, true probes again from 3.0.2.
    Ensure(c.recheck);

    EXPECT_EQ(probe_.probed, c.probed);
    EXPECT_EQ(Status(), c.after);
    EXPECT_EQ(Vm().Dxvk(), c.after);
    EXPECT_EQ(Auto().pick, c.pick);
    EXPECT_EQ(Auto().gpu_key, kAmdKey);
    EXPECT_FALSE(Vm().DxvkBusy());
    if (!c.line.empty()) {
      EXPECT_TRUE(log.Has(c.line)) << c.line;
    }
  }
}

TEST_F(GraphicsFlowsTest, AFirstChoiceIsRememberedAndAppliedByTheAutomaticDefault) {
  Detect();
  Ensure();
  EXPECT_TRUE(Auto().applied);
  // The stored record names the mode by its letter and keeps the probe's answer with the adapter
  // it ran on.
  EXPECT_EQ(Auto().probes, std::vector<QString>({"A: Ok \"Radeon RX 6800\" 0x1002:0x73BF"}));
  EXPECT_EQ(Vm().DxvkStatusText(), T("GfxActive"));
  // The choice must already be in the store, not just in memory, or the next launcher start would
  // probe again.
  EXPECT_EQ(store_.Load().dxvk_auto, Auto());
  // The next start applies the pick without probing or fetching anything again.
  const auto downloads = source_.downloads.size();
  Ensure();
  EXPECT_EQ(probe_.probed.size(), 1u);
  EXPECT_EQ(source_.downloads.size(), downloads);
  // Still a single fetch, because the view model keeps the index it got. A new view model starts
  // without one and fetches again.
  EXPECT_EQ(source_.index_calls, 1);
}

TEST_F(GraphicsFlowsTest, NoModeWorkingRemovesOurFilesAndShowsTheDriverHint) {
  // All three builds have to fail: a single working one would be picked and no hint shown.
  for (const char* mode : {"3.0.2", "1.10.3", "1.7.3"}) {
    probe_.status_by_mode[QString::fromLatin1(mode)] = DxvkProbeStatus::Failed;
  }
  // Our files from an earlier choice give the run something to remove, so an Off status afterwards
  // shows that the removal happened.
  PutBuild(kBuild1103);
  Detect();
  const LogLines log;
  Ensure();
  EXPECT_EQ(Status(), DxvkStatus::Off());
  // An empty string, not a missing value: the verdict is remembered, so a later start on the same
  // driver does not probe again.
  EXPECT_EQ(Auto().pick, QString(""));
  EXPECT_EQ(Auto().probes.size(), 3u);
  EXPECT_TRUE(
      log.Has("gfx: no mode works on this driver (player told to update the graphics "
              "driver)"));
  EXPECT_EQ(Vm().DxvkStatusText(), T("GfxDriverOld"));
  EXPECT_TRUE(Vm().GfxHintVisible());
}

// Builds that cannot be loaded on this system (the layer's Windows builds elsewhere) say
// nothing about the driver: they never win, never count as failed, and alone they leave the
// pick unknown, the add-on off and no driver hint.
TEST_F(GraphicsFlowsTest, BuildsThatCannotBeTriedHereAreNoVerdictOnTheDriver) {
  // The order is the order of probing, and each case's answers are matched to it by position.
  const QString modes[] = {"3.0.2", "1.10.3", "1.7.3"};
  // kWorks sets nothing below, because the fake probe answers with success unless told otherwise.
  enum Answer { kNa, kFails, kWorks };
  struct Case {
    const char* name;
    std::vector<Answer> answers;  // by `modes`
    DxvkStatus after;
    std::optional<QString> pick;
    QString status_text;
    bool hint;
  };
  // In the mixed case 3.0.2 cannot be tried, 1.10.3 fails and 1.7.3 works, so 1.7.3 wins and the
  // one failure raises no hint. The first and third cases both end Off but differ in the pick:
  // unknown against empty, and only the empty one blames the driver.
  const Case cases[] = {
      {"all not applicable", {kNa, kNa, kNa}, DxvkStatus::Off(), std::nullopt, T("GfxOff"), false},
      {"mixed", {kNa, kFails, kWorks}, Installed("1.7.3"), "1.7.3", T("GfxActive"), false},
      {"all failed", {kFails, kFails, kFails}, DxvkStatus::Off(), "", T("GfxDriverOld"), true},
      {"all working", {kWorks, kWorks, kWorks}, Installed("3.0.2"), "3.0.2", T("GfxActive"), false},
  };
  const std::string driver_line =
      "gfx: no mode works on this driver (player told to update the graphics driver)";
  const std::string untried_line = "gfx: no mode can be tried on this system, add-on stays off";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store_ = MemorySettingsStore();
    // Answers set for one case stay in the fake until cleared and would otherwise leak into the
    // next.
    probe_.status_by_mode.clear();
    probe_.not_applicable.clear();
    for (std::size_t i = 0; i < c.answers.size(); ++i) {
      if (c.answers[i] == kNa) probe_.not_applicable.insert(modes[i]);
      if (c.answers[i] == kFails) probe_.status_by_mode[modes[i]] = DxvkProbeStatus::Failed;
    }
    MakeViewModel();
    Detect();
    PutBuild(kBuild1103);  // ours, from an earlier choice
    const LogLines log;

    Ensure();

    EXPECT_EQ(Status(), c.after);
    EXPECT_EQ(Auto().pick, c.pick);
    EXPECT_EQ(store_.Load().dxvk_auto, Auto());
    EXPECT_EQ(Vm().DxvkStatusText(), c.status_text);
    EXPECT_EQ(Vm().GfxHintVisible(), c.hint);
    // The two lines exclude each other: the driver line goes with an empty pick, the untried line
    // with a missing one. Comparing an optional that has no value with an empty string gives
    // false, so the two states stay apart here.
    EXPECT_EQ(log.Has(driver_line), c.pick == QString(""));
    EXPECT_EQ(log.Has(untried_line), !c.pick);
  }

  // With nothing that can be tried, the player switches it on anyway: one more probe,
  // nothing installed, no hint, and the switch says it could not be changed rather than
  // blaming the driver.
  store_ = MemorySettingsStore();
  probe_.not_applicable = {std::begin(modes), std::end(modes)};
  MakeViewModel();
  Detect();
  Ensure();
  // Forgets what the automatic run probed, so the list below shows just the probing that the
  // player's switch caused.
  probe_.probed.clear();
  async::SingleThreadPump::Run([&] { return Vm().SetDxvkAsync(true); });
  EXPECT_EQ(probe_.probed, std::vector<QString>(std::begin(modes), std::end(modes)));
  EXPECT_EQ(Status(), DxvkStatus::Off());
  EXPECT_EQ(Auto().pick, std::nullopt);
  EXPECT_FALSE(Vm().GfxHintVisible());
  EXPECT_EQ(Vm().DxvkMessage(), T("GfxUnavailable"));
}

// Each of these leaves everything as it is and never marks the mode busy.
TEST_F(GraphicsFlowsTest, TheAutomaticPolicyStopsBeforeItsWork) {
  // Each `arrange` spoils one condition of an otherwise complete setup, so a run that still goes
  // ahead points to that one check.
  struct Case {
    const char* name;
    std::function<void(GraphicsFlowsTest&)> arrange;
  };
  const Case cases[] = {
      {"the game this launcher started",
       [](GraphicsFlowsTest& t) {
         // The game is known to the view model alone here; the machine's process list stays empty,
         // so this check is separate from the one in the last case.
         t.Vm().SetCurrentGameForTest(std::make_shared<FakeRunningGame>(5));
       }},
      {"setting off",
       [](GraphicsFlowsTest& t) { t.Seed([](LauncherSettings& s) { s.dxvk_mode = "off"; }); }},
      {"no wn6.exe", [](GraphicsFlowsTest& t) { fs::remove(t.Game() / "wn6.exe"); }},
      {"no add-on source", [](GraphicsFlowsTest& t) { t.MakeViewModel(false); }},
      {"another game process of the folder",
       [](GraphicsFlowsTest& t) { t.machine_.game_ids = {77}; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(Game());
    // Written anew each time because one of the cases deletes it, and without it the later cases
    // would stop for that reason instead of their own.
    testing::WriteFile(Game() / "wn6.exe", "game");
    store_ = MemorySettingsStore();
    machine_.game_ids.clear();
    MakeViewModel();
    Detect();
    // A known build in the folder makes an unwanted removal or replacement visible in the status
    // below.
    PutBuild(kBuild1103);
    c.arrange(*this);
    source_.index_calls = 0;
    int busy = 0;
    // Connected after `arrange`, since two of the cases make a new view model there; a connection
    // made earlier would belong to the old one and count nothing.
    QObject::connect(&Vm(), &LauncherViewModel::DxvkBusyChanged, [&] { ++busy; });

    Ensure();

    EXPECT_EQ(source_.index_calls, 0);
    EXPECT_EQ(busy, 0);
    EXPECT_EQ(Status(), Installed("1.10.3"));
    EXPECT_TRUE(probe_.probed.empty());
  }
}

TEST_F(GraphicsFlowsTest, ADefaultThatStopsApplyingRemovesWhatItPutThere) {
  const auto nvidia = [](LauncherSettings& s) {
    Learnt(s, "1.10.3");
    // This flag marks the files as put there by the automatic default. A mode the player chose
    // leaves it false.
    s.dxvk_auto.applied = true;
  };
  // The vendor has to change before Seed, because Seed detects the GPU and a view model detects it
  // just once. Without an index rule the automatic default does not cover this vendor.
  machine_.gpu->vendor_id = 0x10DE;
  machine_.gpu->name = QStringLiteral("GeForce RTX 4070");
  Seed(nvidia);
  PutBuild(kBuild1103);
  const fs::path cache = temp_.path() / "cache" / "gfx" / "1.10.3";
  fs::create_directories(cache);
  const LogLines log;

  Ensure();

  EXPECT_EQ(Status(), DxvkStatus::Off());
  // The downloaded builds go together with the files next to the game, not just the version that
  // was in use.
  EXPECT_FALSE(fs::exists(temp_.path() / "cache" / "gfx"));
  EXPECT_FALSE(Auto().applied);
  // The pick goes back to unknown rather than to "nothing worked", so no verdict on the driver
  // stays behind.
  EXPECT_FALSE(Auto().pick.has_value());
  EXPECT_TRUE(log.Has("gfx: automatic mode is off for this graphics card now, remove -> Removed"));

  // Chosen explicitly, "auto" stays in force on the same card.
  store_ = MemorySettingsStore();
  Seed([&](LauncherSettings& s) {
    nvidia(s);
    s.dxvk_mode = "auto";
    // Replaces the AMD key that Learnt wrote. With the old key the run would see a changed driver
    // and probe again instead of keeping the pick.
    s.dxvk_auto.gpu_key = QStringLiteral("10de:73bf:2.0.279");
  });
  PutBuild(kBuild1103);
  Ensure();
  EXPECT_EQ(Status(), Installed("1.10.3"));
  EXPECT_TRUE(Auto().applied);
}

TEST_F(GraphicsFlowsTest, StepDownsExpireAfterFourteenDaysOnly) {
  struct Case {
    QString failed_utc;
    bool expires;
  };
  // The clock stands at 2026-10-01 12:00 UTC, so the limit lies at 2026-09-17 12:00 UTC. The
  // second time is one millisecond beyond it, and 13:59:59 at +02:00 is 11:59:59 UTC, one second
  // beyond. A text that is not a date keeps the step-down in force.
  const Case cases[] = {
      {"2026-09-17T12:00:00.0000000+00:00", false},  // exactly 14 days
      {"2026-09-17T11:59:59.9990000+00:00", true},
      {"2026-09-17T11:59:59", true},  // no offset: UTC
      {"2026-09-17T13:59:59+02:00", true},
      {"not a date", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failed_utc.toStdString());
    store_ = MemorySettingsStore();
    Seed([&](LauncherSettings& s) {
      Learnt(s, "1.10.3");
      s.dxvk_auto.failed = {QStringLiteral("3.0.2")};
      s.dxvk_auto.failed_utc = c.failed_utc;
      // The hang counts and the fallback mark belong to the same record as the failed list, and
      // the checks below require that they expire with it or stay with it.
      s.dxvk_auto.hangs = {{QStringLiteral("B"), 1}};
      s.dxvk_auto.fell_back = true;
    });
    probe_.probed.clear();
    const LogLines log;
    Ensure();
    EXPECT_EQ(log.Has("gfx: earlier step-downs expired, checking again from the top"), c.expires);
    EXPECT_EQ(Auto().failed.empty(), c.expires);
    EXPECT_EQ(Auto().hangs.empty(), c.expires);
    EXPECT_EQ(Auto().fell_back, !c.expires);
    EXPECT_EQ(Status(), Installed(c.expires ? "3.0.2" : "1.10.3"));
    // Expiry also drops the pick, so one probe follows and 3.0.2 wins at once. Otherwise the
    // stored 1.10.3 is applied without a probe.
    EXPECT_EQ(probe_.probed.size(), c.expires ? 1u : 0u);
  }
}

TEST_F(GraphicsFlowsTest, AManualModeTakesTheIndexVersionOfThatName) {
  // An index naming its versions "a", "b" and "c" serves the manual modes.
  addons::FakeBuild b = kBuild1103;
  // Only the name in the index changes; the files are still those of 1.10.3. The status must
  // therefore report "b", the index's name for them.
  b.version = "b";
  source_.Publish({{kBuild302, "recommended"}, {b, "compatibility"}});
  Seed([](LauncherSettings& s) { s.dxvk_mode = "b"; });
  Ensure();
  // The player's choice is applied as it stands, without asking the probe.
  EXPECT_TRUE(probe_.probed.empty());
  EXPECT_EQ(Status(), Installed("b"));
  EXPECT_EQ(Vm().DxvkStatusText(), T("GfxActiveManual"));
  EXPECT_FALSE(Auto().applied);  // a choice of the player's, not the default

  // A manual mode the index does not name takes our files away.
  Seed([](LauncherSettings& s) { s.dxvk_mode = "c"; });
  Ensure();
  EXPECT_EQ(Status(), DxvkStatus::Off());
}

TEST_F(GraphicsFlowsTest, FailuresAreLoggedAndLeaveTheModeUsable) {
  Detect();
  // The error comes out of the index fetch, before a mode could be chosen, and must end in the log
  // instead of reaching the caller.
  source_.index_error = std::make_exception_ptr(update::IOException("mirror down"));
  {
    const LogLines log;
    Ensure();
    EXPECT_TRUE(log.HasPrefix("gfx: automatic mode failed"));
  }
  EXPECT_FALSE(Vm().DxvkBusy());
  // A failed fetch leaves no cached index behind; otherwise the next run would have nothing to
  // make it ask again.
  EXPECT_FALSE(Vm().AddonIndexCache().has_value());
  // The lock was given back and the index is fetched again.
  source_.index_error = nullptr;
  Ensure();
  EXPECT_EQ(source_.index_calls, 2);
  EXPECT_EQ(Status(), Installed("3.0.2"));

  // A failed download ends the run the same way, with nothing applied.
  Seed([](LauncherSettings& s) {
    // 3.0.2 is in place from the run before, so a pick of 1.10.3 forces a download and a
    // replacement.
    Learnt(s, "1.10.3");
    s.dxvk_auto.applied = false;
  });
  // One of the build's two files is enough to fail the run. The folder must then still hold 3.0.2
  // as a whole, not a mixture of both builds.
  source_.fail_path = "addons/gfx/1.10.3/dxgi.dll";
  {
    const LogLines log;
    Ensure();
    EXPECT_TRUE(log.HasPrefix("gfx: automatic mode failed"));
  }
  EXPECT_FALSE(Vm().DxvkBusy());
  EXPECT_TRUE(Vm().CanChangeDxvk());
  EXPECT_EQ(Status(), Installed("3.0.2"));
  // Cleared in the seed above, so it also shows that a run which applied nothing does not claim to
  // have done so.
  EXPECT_FALSE(Auto().applied);
  EXPECT_FALSE(fs::exists(Game() / "dxgi.dll.hwn6new"));

  source_.fail_path.clear();
  Ensure();
  EXPECT_EQ(Status(), Installed("1.10.3"));
  EXPECT_TRUE(Auto().applied);
}

TEST_F(GraphicsFlowsTest, TheLockRunsOneDecisionAtATime) {
  Detect();
  // The held probe keeps the first run in the middle of its work, with the lock taken and the mode
  // busy, until the gate opens.
  probe_.hold = true;
  auto first = Vm().EnsureDxvkAsync(false);
  // Waits until the first run has reached the probe; without this, the second call below would not
  // be sure to find the lock taken.
  ASSERT_TRUE(SpinUntil([&] { return probe_.probed.size() == 1; }));
  EXPECT_TRUE(Vm().DxvkBusy());
  EXPECT_EQ(Vm().DxvkStatusText(), T("GfxChecking"));
  auto second = Vm().EnsureDxvkAsync(false);
  // The second waits for the lock without a limit: nothing of it runs yet.
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  EXPECT_FALSE(second.isReady());
  // The one fetch is the first run's.
  EXPECT_EQ(source_.index_calls, 1);

  // Advancing the gate's own clock releases the held probe; the first run then ends and gives the
  // lock to the second.
  probe_.gate.Advance(2h);
  ASSERT_TRUE(SpinUntil([&] { return first.isReady() && second.isReady(); }));
  // The second saw the first's pick: no second probe.
  EXPECT_EQ(probe_.probed.size(), 1u);
  EXPECT_EQ(Status(), Installed("3.0.2"));
  EXPECT_FALSE(Vm().DxvkBusy());
}

TEST_F(GraphicsFlowsTest, ASwitchOffWhileTheIndexIsFetchedStopsTheDecision) {
  Seed([](LauncherSettings& s) { Learnt(s, "1.10.3"); });
  PutBuild(kBuild1103);
  // Stops the automatic run inside its index fetch, at a point where it has already started but
  // changed nothing.
  source_.hold_index = true;
  auto ensure = Vm().EnsureDxvkAsync(false);
  ASSERT_TRUE(SpinUntil([&] { return source_.index_calls == 1; }));

  // Runs to its end while the fetch is still held, so the player's switch does not have to wait
  // for a slow mirror.
  async::SingleThreadPump::Run([&] { return Vm().SetDxvkAsync(false); });
  EXPECT_EQ(Status(), DxvkStatus::Off());

  // The resumed run now has an index and a stored pick of 1.10.3, enough to install it. It has to
  // see that the mode has been switched off in the meantime and stop without a download.
  source_.gate.Advance(2h);
  ASSERT_TRUE(SpinUntil([&] { return ensure.isReady(); }));
  EXPECT_EQ(Status(), DxvkStatus::Off());
  EXPECT_EQ(Vm().Settings().dxvk_mode, QString("off"));
  EXPECT_TRUE(source_.downloads.empty());
  EXPECT_FALSE(Vm().DxvkBusy());
}

TEST_F(GraphicsFlowsTest, APlayerOperationWhileAnotherRunsDoesNothing) {
  Detect();
  auto game = std::make_shared<FakeRunningGame>(4242);
  // A game that survives the kill keeps the first operation in its wait for the process to end,
  // long enough to start others beside it.
  game->ends_when_killed = false;
  Vm().SetCurrentGameForTest(game);

  auto first = Vm().SetDxvkModeAsync(QStringLiteral("a"));
  // One pending delay on the fake clock means the operation has reached its polling loop.
  ASSERT_TRUE(SpinUntil([&] { return clock_.PendingDelays() == 1; }));
  EXPECT_FALSE(Vm().DxvkBusy());  // still waiting for the game to close
  // Both end at once, without waiting for anything.
  auto off = Vm().SetDxvkAsync(false);
  auto recheck = Vm().RecheckDxvkAsync();
  EXPECT_TRUE(off.isReady());
  EXPECT_TRUE(recheck.isReady());
  // The requested mode is not stored while the game is still open, and neither of the two refused
  // operations has written anything.
  EXPECT_FALSE(Vm().Settings().dxvk_mode.has_value());

  const QDateTime before = clock_.UtcNow();
  DriveOnClock(first);
  EXPECT_EQ(before.msecsTo(clock_.UtcNow()), 5000);  // 50 polls of 100 ms
  EXPECT_EQ(Vm().DxvkMessage(), T("GfxCloseItYourself"));
  EXPECT_FALSE(Vm().Settings().dxvk_mode.has_value());
  // One kill for the whole wait: the polling only looks whether the game has gone.
  EXPECT_EQ(game->kills, 1);
  // The mark and the process id are set even though the game did not close in time.
  EXPECT_TRUE(Vm().ClosedForGfx());
  EXPECT_EQ(Vm().ClosedForGfxPid(), 4242);
  game->Exit();  // a game still waited for at the test's end is a leak
  EXPECT_TRUE(SpinUntil([&] { return game->ExitTask().IsDone(); }));
}

TEST_F(GraphicsFlowsTest, ClosingTheGameAsksAndEndsEveryProcessOfTheFolder) {
  Detect();
  // Declined: nothing is touched.
  platform_.confirm_answer = false;
  // Two processes of the folder that this launcher did not start; one question covers both.
  machine_.game_ids = {31, 32};
  async::SingleThreadPump::Run([&] { return Vm().SetDxvkModeAsync(QStringLiteral("b")); });
  EXPECT_EQ(Vm().DxvkMessage(), T("GfxGameRunning"));
  EXPECT_TRUE(machine_.killed.isEmpty());
  EXPECT_FALSE(Vm().Settings().dxvk_mode.has_value());

  // Accepted: the own game by Kill, the others through the machine, then the change.
  platform_.confirm_answer = true;
  auto game = std::make_shared<FakeRunningGame>(31);
  // The same process is in the machine's list, so a successful kill has to take it out there too,
  // or the wait for the folder to become free would go on.
  game->on_kill = [this] { machine_.game_ids.removeOne(31); };
  Vm().SetCurrentGameForTest(game);
  const LogLines log;
  auto change = Vm().SetDxvkModeAsync(QStringLiteral("auto"));
  DriveOnClock(change);
  EXPECT_EQ(game->kills, 1);
  // Process 31 is in the list as well but is ended through the launcher's own game object, so the
  // machine is asked to kill just 32.
  EXPECT_EQ(machine_.killed, QList<int>({32}));
  EXPECT_TRUE(log.Has("gfx: closing the game (pid 31) at the player's request"));
  EXPECT_TRUE(log.Has("gfx: closing wn6.exe pid 32 at the player's request"));
  EXPECT_FALSE(Vm().DxvkMessage().has_value());
  // Choosing automatic explicitly stores "auto", unlike the untouched default, which stores no
  // mode at all.
  EXPECT_EQ(Vm().Settings().dxvk_mode, QString("auto"));
  EXPECT_EQ(Status(), Installed("3.0.2"));
}

TEST_F(GraphicsFlowsTest, TheSwitchAsksBeforeTouchingForeignFiles) {
  // A valid 64-bit image that matches none of the known builds, so it counts as somebody else's
  // file and not as a broken one.
  const std::string foreign = addons::PeImage(addons::kX64, "someone else's");
  struct Case {
    const char* name;
    bool on;
    bool partial;  // only d3d11.dll of the foreign files
    bool answer;
    bool foreign_left;
    std::optional<QString> mode_after;
    std::string line;
  };
  // Declining does not mean the same both ways: switching on then stores nothing, while switching
  // off still stores "off" and merely leaves the files. In the partial case the answer is set to
  // no, so the case would fail if the question were asked.
  const Case cases[] = {
      {"on, complete foreign files, declined", true, false, false, true, std::nullopt, ""},
      {"on, complete foreign files, accepted", true, false, true, false, "auto",
       "gfx: switched on (auto)"},
      {"on, partial foreign files: replaced unasked", true, true, false, false, "auto",
       "gfx: switched on (auto)"},
      {"off, foreign files, declined", false, false, false, true, "off",
       "gfx: remove -> NeedsConfirmation"},
      {"off, foreign files, accepted", false, false, true, false, "off", "gfx: remove -> Removed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store_ = MemorySettingsStore();
    MakeViewModel();
    Detect();
    // May be left from the previous case; the partial case depends on its absence.
    fs::remove(Game() / "dxgi.dll");
    testing::WriteFile(Game() / "d3d11.dll", foreign);
    if (!c.partial) testing::WriteFile(Game() / "dxgi.dll", foreign);
    platform_.confirm_answer = c.answer;
    const LogLines log;

    async::SingleThreadPump::Run([&] { return Vm().SetDxvkAsync(c.on); });

    // The content is compared too, because after a replacement a d3d11.dll of ours exists under
    // the same name.
    const bool left =
        fs::exists(Game() / "d3d11.dll") && testing::ReadFile(Game() / "d3d11.dll") == foreign;
    EXPECT_EQ(left, c.foreign_left);
    EXPECT_EQ(Vm().Settings().dxvk_mode, c.mode_after);
    if (!c.line.empty()) {
      EXPECT_TRUE(log.Has(c.line)) << c.line;
    }
    if (c.on && !c.foreign_left) {
      EXPECT_EQ(Status(), Installed("3.0.2"));
    }
    // Once the operation has ended the switch shows what the files say, not what the player
    // wanted.
    EXPECT_EQ(Vm().DxvkEnabled(), Vm().Dxvk().On());
    EXPECT_FALSE(Vm().DxvkBusy());
  }
}

TEST_F(GraphicsFlowsTest, FilesThatCannotBeDeletedEndTheSwitchInTheLog) {
  Detect();
  Ensure();
  ASSERT_EQ(Status(), Installed("3.0.2"));
  // The count of one limits the failure to a single deletion of dxgi.dll; later ones work again.
  operations_.Fail(testing::FileCall::Unlink, EACCES, 1, "dxgi.dll");
  {
    const LogLines log;
    async::SingleThreadPump::Run([&] { return Vm().SetDxvkAsync(false); });
    EXPECT_TRUE(log.HasPrefix("gfx: change failed: "));
  }
  EXPECT_EQ(Vm().DxvkMessage(), T("GfxFailed"));
  EXPECT_FALSE(Vm().DxvkBusy());
  EXPECT_TRUE(Vm().DxvkEnabled());  // the files' state again

  // Switching on over broken foreign files that cannot go: no message, nothing switched.
  store_ = MemorySettingsStore();
  MakeViewModel();
  Detect();
  // A 32-bit image makes the add-on count as broken rather than as the player's own working files,
  // so switching on tries to delete it without asking.
  testing::WriteFile(Game() / "dxgi.dll", addons::PeImage(addons::kX86, "foreign"));
  // The first injected failure has been used up, so it is set again. Being good for one use, it
  // lets the last switch of this test succeed.
  operations_.Fail(testing::FileCall::Unlink, EACCES, 1, "dxgi.dll");
  const LogLines log;
  async::SingleThreadPump::Run([&] { return Vm().SetDxvkAsync(true); });
  EXPECT_TRUE(log.HasPrefix("gfx: change failed: "));
  EXPECT_FALSE(Vm().DxvkMessage().has_value());
  // The deletion comes before the mode is stored, so a failure there leaves the setting as it was.
  EXPECT_FALSE(Vm().Settings().dxvk_mode.has_value());
  EXPECT_FALSE(Vm().DxvkBusy());
  // The next operation runs.
  async::SingleThreadPump::Run([&] { return Vm().SetDxvkAsync(true); });
  EXPECT_EQ(Status(), Installed("3.0.2"));
}

TEST_F(GraphicsFlowsTest, TheSwitchShowsItsTargetWhileItRunsAndTheFilesAfterwards) {
  Detect();
  // Holding the probe leaves time to look at the switch while its operation is under way.
  probe_.hold = true;
  std::vector<bool> shown;
  QObject::connect(&Vm(), &LauncherViewModel::DxvkEnabledChanged,
                   [&] { shown.push_back(Vm().DxvkEnabled()); });
  // The property setter returns before the work is done, unlike the awaited SetDxvkAsync, so the
  // test has to pump events until the result shows.
  Vm().SetDxvkEnabled(true);
  ASSERT_TRUE(SpinUntil([&] { return probe_.probed.size() == 1; }));
  // During the run the switch shows its target while the file status is still off, and no further
  // change is allowed.
  EXPECT_TRUE(Vm().DxvkEnabled());
  EXPECT_FALSE(Vm().Dxvk().On());
  EXPECT_FALSE(Vm().CanChangeDxvk());
  probe_.gate.Advance(2h);
  ASSERT_TRUE(SpinUntil([&] { return !Vm().DxvkBusy() && Vm().Dxvk().On(); }));
  EXPECT_TRUE(Vm().DxvkEnabled());
  EXPECT_EQ(Status(), Installed("3.0.2"));
  // How often the signal comes is left open; what counts is that the last notification carries the
  // final state.
  ASSERT_FALSE(shown.empty());
  EXPECT_TRUE(shown.back());

  // The switch without a game to put it next to: a message, and the switch back off.
  fs::remove(Game() / "wn6.exe");
  // Switching off works without wn6.exe, so our files can still be removed after the game itself
  // has gone.
  Vm().SetDxvkEnabled(false);
  ASSERT_TRUE(SpinUntil([&] { return !Vm().Dxvk().On(); }));
  EXPECT_EQ(Vm().Settings().dxvk_mode, QString("off"));
  async::SingleThreadPump::Run([&] { return Vm().SetDxvkAsync(true); });
  EXPECT_EQ(Vm().DxvkMessage(), T("GfxNoGame"));
  EXPECT_FALSE(Vm().DxvkEnabled());
}

TEST_F(GraphicsFlowsTest, TheModeSelectorAndTheRecheckCommand) {
  Detect();
  Ensure();
  ASSERT_EQ(Status(), Installed("3.0.2"));
  // 4 and -1 lie outside the selector's range and must be ignored instead of being stored as a
  // mode.
  Vm().SetDxvkModeIndex(4);
  Vm().SetDxvkModeIndex(-1);
  Vm().SetDxvkModeIndex(0);  // already automatic
  // There is no event to wait for when nothing should happen, so a few rounds of processing give a
  // wrongly started operation the chance to show itself.
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  EXPECT_FALSE(Vm().Settings().dxvk_mode.has_value());

  Vm().SetDxvkModeIndex(2);
  // Both conditions are needed: the index alone could already have its new value while the work
  // goes on. Index 2 stands for mode "b".
  ASSERT_TRUE(SpinUntil([&] { return Vm().DxvkModeIndex() == 2 && !Vm().DxvkBusy(); }));
  EXPECT_EQ(Vm().Settings().dxvk_mode, QString("b"));

  // "Check again" forgets the failures and probes, whatever the pick was.
  Vm().SetDxvkModeIndex(0);
  ASSERT_TRUE(SpinUntil([&] { return Vm().DxvkModeIndex() == 0 && !Vm().DxvkBusy(); }));
  // Emptied so that one entry below means one probe made by the re-check.
  probe_.probed.clear();
  auto* command = qobject_cast<AsyncCommand*>(Vm().RecheckDxvkCommand());
  ASSERT_TRUE(command->CanExecute());
  const LogLines log;
  command->Execute();
  ASSERT_TRUE(SpinUntil([&] { return probe_.probed.size() == 1 && !Vm().DxvkBusy(); }));
  EXPECT_TRUE(log.Has("gfx: re-check requested"));
  EXPECT_TRUE(log.Has("gfx: probing (re-check)"));
}

TEST_F(GraphicsFlowsTest, TheStartFlowChecksThenDetectsTheGpuAndDecides) {
  // Detect is not called here: the start flow itself has to find the GPU before it can decide on a
  // mode.
  async::SingleThreadPump::Run([&] { return Vm().StartAsync(false); });
  EXPECT_EQ(updater_.check_calls, 1);
  EXPECT_EQ(Vm().State(), LauncherState::Ready);
  ASSERT_TRUE(Vm().Gpu());
  EXPECT_EQ(Status(), Installed("3.0.2"));
}

TEST_F(GraphicsFlowsTest, TheIndexRuleForTheVendorDecidesTheDefault) {
  machine_.gpu->vendor_id = 0x10DE;
  machine_.gpu->name = QStringLiteral("GeForce RTX 4070");
  Detect();
  // No index has been fetched yet, so the built-in rule for the vendor answers, and it leaves the
  // default off.
  EXPECT_FALSE(Vm().EffectiveDxvkMode());
  EXPECT_EQ(Vm().DxvkStatusText(), T("GfxNotNeeded"));

  // The rule is keyed by the vendor id in lower-case hex without a prefix, as in the first part of
  // the GPU key.
  source_.index->addons[0].auto_by_vendor = update::Addon::VendorChoices{{"10de", true}};
  Ensure();  // fetches the index, whose rule turns the default on for this vendor
  EXPECT_EQ(Vm().EffectiveDxvkMode(), QString("auto"));
  // The probe reports an AMD adapter, which is another vendor's here: nothing works.
  EXPECT_EQ(Auto().pick, QString(""));

  machine_.gpu->vendor_id = 0x1002;
  source_.index->addons[0].auto_by_vendor = update::Addon::VendorChoices{{"1002", false}};
  // A new view model is needed for both changes: the old one keeps the GPU it detected and the
  // index it fetched.
  MakeViewModel();
  Detect();
  Ensure();
  // The rule works in the other direction too: a vendor whose default is otherwise on is turned
  // off by the index.
  EXPECT_FALSE(Vm().EffectiveDxvkMode());
  EXPECT_EQ(Status(), DxvkStatus::Off());
}

// ---- step-down ------------------------------------------------------------------------

class StepDownTest : public GraphicsFlowsTest {
 public:
  // Each test starts with 3.0.2 chosen and installed by the automatic default, so a failure still
  // has 1.10.3 and then 1.7.3 to fall back on.
  void SetUp() override {
    Detect();
    Ensure();
    ASSERT_EQ(Status(), Installed("3.0.2"));
  }
  // Gives back whether the game should be started again. In the tests below it is false when
  // `may_restart` is false, and also for a mode the player chose, even if a restart is allowed.
  bool StepDown(LauncherViewModel::GfxStartFailure failure, const char* mode, bool may_restart) {
    return async::SingleThreadPump::Run(
        [&] { return Vm().StepDownAsync(failure, QString::fromLatin1(mode), may_restart); });
  }
};

using Failure = LauncherViewModel::GfxStartFailure;

TEST_F(StepDownTest, AFirstHangKeepsTheModeAndASecondStepsDown) {
  {
    const LogLines log;
    EXPECT_TRUE(StepDown(Failure::Hang, "3.0.2", true));
    EXPECT_TRUE(log.Has("gfx: mode A hung the game"));
    EXPECT_TRUE(log.Has("gfx: mode A hang 1 of 2, kept"));
  }
  // Hangs are counted under the mode's letter, while the failed list below holds versions.
  EXPECT_EQ(Auto().hangs, (std::map<QString, std::int32_t>{{"A", 1}}));
  EXPECT_EQ(Vm().CrashHintValue(), T("GfxRestarting"));
  EXPECT_EQ(Status(), Installed("3.0.2"));
  EXPECT_FALSE(Auto().fell_back);

  const LogLines log;
  // Without permission to restart the step-down still takes place; just the answer and the text
  // shown to the player change.
  EXPECT_FALSE(StepDown(Failure::Hang, "3.0.2", false));
  EXPECT_EQ(Auto().failed, std::vector<QString>({"3.0.2"}));
  EXPECT_EQ(Auto().failed_utc, QString("2026-10-01T12:00:00.0000000+00:00"));
  // The count is dropped once the mode is on the failed list, so no old hang remains to count
  // against it later.
  EXPECT_TRUE(Auto().hangs.empty());
  EXPECT_TRUE(Auto().fell_back);
  EXPECT_EQ(Auto().pick, QString("1.10.3"));
  EXPECT_EQ(Status(), Installed("1.10.3"));
  EXPECT_EQ(Vm().CrashHintValue(), T("GfxStartFailed"));
  EXPECT_TRUE(log.Has("gfx: stepped down to mode B"));
}

// The hang count comes from the settings file: one below zero counts as no earlier hang, one
// at the top of its range (where one more would overflow) as enough of them; either way the
// mode still steps down after its second hang at most.
TEST_F(StepDownTest, AStoredHangCountOutOfRangeStillStepsDownOnTheNextHang) {
  for (const std::int32_t stored : {std::numeric_limits<std::int32_t>::max(), -5}) {
    SCOPED_TRACE(stored);
    Seed([&](LauncherSettings& s) {
      // Clears the whole state first: in the second round the store still holds 3.0.2 as failed
      // from the first, and Seed builds on that.
      s.dxvk_auto = DxvkAutoState();
      Learnt(s, QStringLiteral("3.0.2"));
      s.dxvk_auto.hangs = {{QStringLiteral("A"), stored}};
    });
    Ensure();
    ASSERT_EQ(Status(), Installed("3.0.2"));
    // From -5 the first hang is counted as 1 and the mode is kept, so a second one is needed. From
    // the largest value the next hang already steps down, without adding to the count.
    if (stored < 0) {
      EXPECT_TRUE(StepDown(Failure::Hang, "3.0.2", true));
      EXPECT_EQ(Auto().hangs, (std::map<QString, std::int32_t>{{"A", 1}}));
    }
    EXPECT_FALSE(StepDown(Failure::Hang, "3.0.2", false));
    EXPECT_EQ(Auto().failed, std::vector<QString>({"3.0.2"}));
    EXPECT_TRUE(Auto().hangs.empty());
    EXPECT_EQ(Status(), Installed("1.10.3"));
  }
}

TEST_F(StepDownTest, CrashesStepDownAtOnceUntilNoModeIsLeft) {
  // A crash gets no second chance, unlike a hang: one is enough to leave the mode.
  EXPECT_TRUE(StepDown(Failure::Crash, "3.0.2", true));
  EXPECT_EQ(Status(), Installed("1.10.3"));
  // The failed entry is the index's version of that letter, whatever text the start used.
  EXPECT_TRUE(StepDown(Failure::Crash, "b", true));
  EXPECT_EQ(Auto().failed, std::vector<QString>({"3.0.2", "1.10.3"}));
  EXPECT_EQ(Status(), Installed("1.7.3"));
  const QString first_failure = *Auto().failed_utc;
  // Moves the clock so that a newly written time would differ from the first one. The fourteen
  // days run from the first failure and are not extended by later ones.
  clock_.Advance(1h);

  const LogLines log;
  // The answer is still yes after the last mode failed, since the game can be started without the
  // add-on.
  EXPECT_TRUE(StepDown(Failure::Crash, "1.7.3", true));
  EXPECT_EQ(Auto().failed, std::vector<QString>({"3.0.2", "1.10.3", "1.7.3"}));
  EXPECT_EQ(Auto().failed_utc, first_failure);
  EXPECT_EQ(Auto().pick, QString(""));
  EXPECT_EQ(Status(), DxvkStatus::Off());
  EXPECT_TRUE(log.Has("gfx: remove -> Removed"));
  // Being the last line, it shows that the step-down is reported after the files have been
  // removed.
  EXPECT_EQ(log.Messages().back(), "gfx: stepped down to mode off");
  EXPECT_EQ(Vm().DxvkStatusText(), T("GfxDriverOld"));
}

TEST_F(StepDownTest, AManualModeRecordsNothing) {
  Seed([](LauncherSettings& s) { s.dxvk_mode = "a"; });
  // Compared as a whole afterwards: a failure of the player's own choice says nothing about the
  // automatic one and must not change its record.
  const DxvkAutoState before = Auto();
  EXPECT_FALSE(StepDown(Failure::Crash, "a", true));
  EXPECT_EQ(Vm().CrashHintValue(), T("GfxManualFailed"));
  EXPECT_EQ(Auto(), before);
}

TEST_F(StepDownTest, FilesStillHeldAreWaitedForOnTheClockThenReplaced) {
  const addons::FileHolder game(Game() / "dxgi.dll");
  // Waits until the holder really has the file open; otherwise the step-down could find it free
  // and skip the wait under test.
  ASSERT_TRUE(testing::Eventually([&] { return game.Holds(Game() / "dxgi.dll"); }));
  const LogLines log;
  const QDateTime before = clock_.UtcNow();
  bool restart = false;
  // Named: a coroutine lambda's captures live in the lambda, which must outlive its run.
  const auto flow = [&]() -> QCoro::Task<void> {
    restart = co_await Vm().StepDownAsync(Failure::Crash, QStringLiteral("3.0.2"), true);
  };
  auto step_down = flow();
  // Moves the clock in steps of 250 ms, so the full wait takes 40 of them.
  DriveOnClock(step_down, 250ms);
  EXPECT_TRUE(restart);
  EXPECT_EQ(before.msecsTo(clock_.UtcNow()), 10'000);
  EXPECT_TRUE(log.Has("gfx: graphics files still in use after 10 s"));
  // The limit ends the waiting, not the step-down: the files are replaced although the holder
  // still has one open.
  EXPECT_EQ(Status(), Installed("1.10.3"));
}

// ---- over a mirror -------------------------------------------------------------------

// The update library's add-on source against a loopback mirror publishing the signed index
// of 3.0.2 and 1.10.3 and their files.
class GraphicsOverMirrorTest : public GraphicsFlowsTest {
 public:
  // The folder is complete before the mirror serves it, and the view model is made last, because
  // the fixture's own one would use the fake source.
  void SetUp() override {
    const fs::path published = temp_.path() / "published";
    const update::AddonVersion a = addons::VersionOf(kBuild302, "3.0.2");
    update::AddonVersion b = addons::VersionOf(kBuild1103, "1.10.3");
    b.label = "compatibility";
    const publish::SigningKey key =
        publish::SigningKey::FromPrivatePem(testing::ReadFile(WN6_TEST_LAUNCHER_KEY_PRIVATE_PEM));
    // The signature is made by a callback over the document's text and published with it; the
    // source fetches both.
    publish::PublishDocument(published, "addons/gfx.json", addons::AddonIndexJson({a, b}),
                             [&](std::string_view d) { return key.SignatureFile(d); });
    for (const auto& [version, build] : {std::pair{a, kBuild302}, std::pair{b, kBuild1103}}) {
      // The first file entry has to be d3d11.dll and the second dxgi.dll, or the contents would be
      // stored under each other's names.
      testing::WriteFile(published / version.files[0].path, build.d3d11);
      testing::WriteFile(published / version.files[1].path, build.dxgi);
    }
    mirror_.ServeFolder(published);
    MakeViewModel(true, &mirror_source_);
    Detect();
  }
  int Fetches(const std::string& path) const {
    int count = 0;
    // Compares the whole target, so a request for a document's signature is not counted as one for
    // the document.
    for (const auto& request : mirror_.Requests()) count += request.target == "/" + path;
    return count;
  }

  // These three are initialised in the order of declaration, and the source needs it: it takes the
  // mirror's address and a reference to the HTTP client, so it has to come last.
  testing::HttpTestServer mirror_;
  update::net::HttpClientSource http_{"hWN6Launcher"};
  addons::UpdateClientAddonSource mirror_source_{
      {mirror_.BaseUrl()}, http_, QString::fromStdString(temp_.path().string())};
};

TEST_F(GraphicsOverMirrorTest, AFirstStartProbesAndInstallsFetchingEachFileOnce) {
  Ensure();
  EXPECT_EQ(Status(), Installed("3.0.2"));
  EXPECT_EQ(Vm().Dxvk(), Installed("3.0.2"));
  EXPECT_EQ(Fetches("addons/gfx.json"), 1);
  EXPECT_EQ(Fetches("addons/gfx/3.0.2/d3d11.dll"), 1);
  EXPECT_EQ(Fetches("addons/gfx/3.0.2/dxgi.dll"), 1);
  // The downloaded file stays in the cache folder under its version, apart from the copy next to
  // the game.
  EXPECT_EQ(testing::ReadFile(temp_.path() / "cache" / "gfx" / "3.0.2" / "dxgi.dll"),
            kBuild302.dxgi);

  // A step-down to the next mode fetches only that mode's files; a later start on a fresh
  // view model fetches the index again and nothing else.
  EXPECT_TRUE(async::SingleThreadPump::Run(
      [&] { return Vm().StepDownAsync(Failure::Crash, QStringLiteral("3.0.2"), true); }));
  EXPECT_EQ(Status(), Installed("1.10.3"));
  EXPECT_EQ(Fetches("addons/gfx/1.10.3/d3d11.dll"), 1);
  MakeViewModel(true, &mirror_source_);
  Detect();
  Ensure();
  EXPECT_EQ(Status(), Installed("1.10.3"));
  EXPECT_EQ(Fetches("addons/gfx.json"), 2);
  // The first view model makes six requests: the index, its signature and two files for each of
  // two builds. The second makes two, for the index and its signature, as 1.10.3 is already there.
  EXPECT_EQ(mirror_.Requests().size(), 6u + 2u);  // each document with its signature
}

TEST_F(GraphicsOverMirrorTest, AMirrorWithoutTheFilesLeavesTheGameAsItWas) {
  // Only dxgi.dll is missing, while d3d11.dll can still be fetched for both builds. One missing
  // file is enough to rule out a mode.
  for (const char* path : {"/addons/gfx/3.0.2/dxgi.dll", "/addons/gfx/1.10.3/dxgi.dll"}) {
    mirror_.SetHandler(path, [](const testing::HttpRecordedRequest&) {
      return testing::HttpReply{.status = 404};
    });
  }
  const LogLines log;
  Ensure();
  EXPECT_EQ(Status(), DxvkStatus::Off());
  // A download refused by the mirror ends as "nothing worked", unlike the full disk in the next
  // test, which leaves no verdict.
  EXPECT_EQ(Auto().pick, QString(""));
  EXPECT_TRUE(log.HasPrefix("gfx probe A: Error (UpdateException: dxgi.dll download failed"));
  EXPECT_TRUE(log.HasPrefix("gfx probe B: Error (UpdateException: dxgi.dll download failed"));
  EXPECT_FALSE(Vm().DxvkBusy());
}

// The add-on's files do not fit on the disk: the player is told to make room, not to update a
// driver no probe judged or to check a connection that worked, whether the automatic choice
// met the full disk or the player's own switch did.
TEST_F(GraphicsOverMirrorTest, AFullDiskIsNamedInsteadOfTheDriverOrTheConnection) {
  // Has to be declared before the source, whose options keep a pointer to it.
  testing::FaultyFileOperations full;
  addons::UpdateClientAddonSource source{
      {mirror_.BaseUrl()},
      http_,
      QString::fromStdString(temp_.path().string()),
      [&full](update::UpdateClientOptions& options) {
        // Puts the failing file operations under the real update client, so the error takes the
        // same way up as one from a real disk.
        options.Edit([&](update::UpdateClientSettings& s) { s.file_operations = &full; });
      }};
  struct Case {
    const char* name;
    int error;
    bool by_switch;
  };
  for (const Case& c :
       {Case{"automatic, no room", ENOSPC, false}, Case{"automatic, over quota", EDQUOT, false},
        Case{"the player's switch", ENOSPC, true}}) {
    SCOPED_TRACE(c.name);
    // A build cached by the previous case would need no writing, and the disk error would never
    // come up.
    fs::remove_all(temp_.path() / "cache");
    // Switched off before, so only the player's switch starts the add-on's work.
    LauncherSettings settings;
    if (c.by_switch) settings.dxvk_mode = QStringLiteral("off");
    store_ = MemorySettingsStore(settings);
    full.ClearFailures();
    // Fails every write of dxgi.dll, so a repeated attempt cannot succeed either. ENOSPC and
    // EDQUOT must lead to the same message.
    full.Fail(testing::FileCall::Write, c.error, testing::FaultyFileOperations::kAlways,
              "dxgi.dll");
    MakeViewModel(true, &source);
    Detect();
    const LogLines log;
    if (c.by_switch) {
      async::SingleThreadPump::Run([&] { return Vm().SetDxvkAsync(true); });
    } else {
      Ensure();
    }
    EXPECT_TRUE(log.HasPrefix("gfx: automatic mode failed"));
    EXPECT_EQ(Vm().DxvkMessage(), T("GfxDiskSpace"));
    EXPECT_EQ(Status(), DxvkStatus::Off());
    // An empty pick would be remembered as a failed driver and would stop later starts from trying
    // again once there is room.
    EXPECT_NE(Auto().pick, QString("")) << "no verdict on the driver";
    EXPECT_FALSE(Vm().GfxHintVisible());
    EXPECT_FALSE(Vm().DxvkBusy());
  }
}

// ---- migration and status -------------------------------------------------------------

TEST_F(GraphicsFlowsTest, TheLegacySwitchBecomesAModeOnce) {
  struct Case {
    const char* name;
    bool files;
    std::optional<QString> mode;
    std::optional<QString> after;
  };
  // With the old switch on and our files present the mode becomes "b", even though the files here
  // are those of 3.0.2. Without files no mode is set, and a mode already chosen wins over the old
  // switch.
  const Case cases[] = {
      {"our files next to the game", true, std::nullopt, "b"},
      {"nothing next to the game", false, std::nullopt, std::nullopt},
      {"a mode already set", true, "a", "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both files go first, as the case without files would otherwise inherit those of the case
    // before it.
    fs::remove(Game() / "d3d11.dll");
    fs::remove(Game() / "dxgi.dll");
    if (c.files) PutBuild(kBuild302);  // a built-in build: no index needed
    LauncherSettings settings;
    settings.device_id = QStringLiteral("0123456789abcdef0123456789abcdef");
    settings.dxvk_compatibility = true;
    settings.dxvk_mode = c.mode;
    store_ = MemorySettingsStore(settings);
    MakeViewModel();
    EXPECT_EQ(Vm().Settings().dxvk_mode, c.after);
    EXPECT_FALSE(Vm().Settings().dxvk_compatibility);
    // One save in each case, also where no mode is set, because the cleared switch itself has to
    // be stored.
    EXPECT_EQ(store_.SaveCount(), 1);
    EXPECT_FALSE(store_.Load().dxvk_compatibility);
    // A second view model on the same store finds the switch already cleared and has nothing left
    // to save.
    MakeViewModel();
    EXPECT_EQ(store_.SaveCount(), 1);  // once
  }
}

TEST_F(GraphicsFlowsTest, TheStatusFollowsTheFiles) {
  PutBuild(kBuild1103);
  // The files were changed behind the view model's back, so it has to be told to look again.
  Vm().RefreshDxvkStatus();
  EXPECT_EQ(Vm().Dxvk(), Installed("1.10.3"));
  EXPECT_TRUE(Vm().DxvkEnabled());
  EXPECT_EQ(Vm().DxvkStatusText(), T("GfxActive"));

  // Replaces one of the two files; d3d11.dll is still that of 1.10.3. A 32-bit image there makes
  // the pair broken, while a 64-bit one, used next, makes it count as the player's own files.
  testing::WriteFile(Game() / "dxgi.dll", addons::PeImage(addons::kX86, "other"));
  Vm().RefreshDxvkStatus();
  EXPECT_EQ(Vm().DxvkStatusText(), T("GfxBroken"));

  testing::WriteFile(Game() / "dxgi.dll", addons::PeImage(addons::kX64, "other"));
  Vm().RefreshDxvkStatus();
  EXPECT_EQ(Vm().Dxvk().kind, DxvkKind::Manual);
  EXPECT_EQ(Vm().DxvkStatusText(), T("GfxCustomFiles"));

  fs::remove(Game() / "d3d11.dll");
  fs::remove(Game() / "dxgi.dll");
  Vm().RefreshDxvkStatus();
  EXPECT_FALSE(Vm().DxvkEnabled());
}

TEST_F(GraphicsFlowsTest, TheGpuIsDetectedOnceAndLogged) {
  const LogLines log;
  Detect();
  ASSERT_TRUE(Vm().Gpu());
  EXPECT_TRUE(
      log.Has("gpu: Radeon RX 6800 (vendor 0x1002, device 0x73BF, driver 2.0.279, via "
              "vulkan) (AMD)"));
  // The change comes after the first detection, so a second Detect that asked the machine again
  // would return the new name.
  machine_.gpu->name = QStringLiteral("changed");
  Detect();
  EXPECT_EQ(Vm().Gpu()->name, QString("Radeon RX 6800"));

  machine_.gpu.reset();
  // The old view model would keep the card it found, so the missing GPU can be seen only by a new
  // one.
  MakeViewModel();
  const LogLines unknown;
  Detect();
  EXPECT_FALSE(Vm().Gpu());
  EXPECT_TRUE(unknown.Has("gpu: unknown"));
}

}  // namespace
}  // namespace wn6::launcher
