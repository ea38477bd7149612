/*
 * Drives ChooseAsync with a scripted probe, a fake cache and a log kept in memory, and checks what
 * it returns, what it writes into the state and what it asked of its helpers. Each test goes
 * through Choose, whose cache callback notes the version in `ensured_` and hands out a folder that
 * the probe then receives, so the two records show how far a candidate got. The state starts with
 * an old pick and a stale probe line, which lets a test tell a value that was overwritten from one
 * left alone.
 */
#include "launcher/core/addons/dxvk_choice.h"

#include <QCoroTask>

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "launcher/core/async/single_thread_pump.h"
#include "update/base/errors.h"

namespace wn6::launcher::addons {
namespace {

using S = DxvkProbeStatus;

// Answers each version as scripted (Failed when not scripted) and records what it was asked.
class ScriptedProbe final : public IDxvkProbe {
 public:
  std::map<QString, DxvkProbeResult> answers;
  std::vector<QString> asked;  // "<version> in <folder>"

  QCoro::Task<DxvkProbeResult> ProbeAsync(QString version, QString build_folder, bool,
                                          std::stop_token) override {
    asked.push_back(version + " in " + build_folder);
    // Thrown inside a coroutine, so the exception is kept in the task and comes out where the task
    // is awaited.
    if (version == "cancel") throw update::OperationCanceled();
    const auto found = answers.find(version);
    co_return found != answers.end() ? found->second
                                     : DxvkProbeResult{.mode = version, .status = S::Failed};
  }
};

// Passes as a working answer on the default GPU of Choose, since both carry vendor 0x1002.
DxvkProbeResult Radeon(const QString& mode) {
  return {.mode = mode,
          .status = S::Ok,
          .adapter = "AMD Radeon RX 6800",
          .vendor_id = 0x1002,
          .device_id = 0x73BF};
}

class ChooseTest : public ::testing::Test {
 protected:
  ChooseTest() {
    // The list order b, 3.0.2, a is not the probing order: the tests expect 3.0.2, then b, then a,
    // which follows the labels.
    addon_.versions = {{.version = "b", .label = "compatibility"},
                       {.version = "3.0.2", .label = "recommended"},
                       {.version = "a", .label = "legacy"}};
  }

  std::optional<update::AddonVersion> Choose(const update::Addon* addon, IDxvkProbe& probe,
                                             std::uint32_t gpu_vendor = 0x1002) {
    ChoiceServices services{
        .ensure = [this](const update::AddonVersion& v, std::stop_token) -> QCoro::Task<QString> {
          // Noted before the throw below, so a version whose files cannot be had still counts as
          // ensured but does not reach the probe.
          ensured_.push_back(v.version);
          if (v.version == "b") throw update::IOException("index gone");
          co_return QString::fromStdString("/cache/" + v.version);
        },
        .probe = probe,
        .log = [this](const QString& line) { log_.push_back(line); }};
    // Blocks until the choice has finished and passes on what it throws, so the tests can stay
    // plain functions.
    return async::SingleThreadPump::Run(
        [&] { return ChooseAsync(addon, services, state_, gpu_vendor, false, {}); });
  }

  update::Addon addon_{.id = "gfx"};
  DxvkAutoState state_{.pick = "old", .probes = {"stale"}};
  std::vector<std::string> ensured_;
  std::vector<QString> log_;
};

TEST_F(ChooseTest, WithoutCandidatesNothingWorks) {
  ScriptedProbe probe;
  EXPECT_EQ(Choose(nullptr, probe), std::nullopt);
  EXPECT_EQ(state_.pick, "");
  EXPECT_TRUE(state_.probes.empty());
  // The first call cleared the lines, so one is put back to give the second call something to
  // clear.
  state_.probes = {"stale"};
  const update::Addon empty{.id = "gfx"};
  EXPECT_EQ(Choose(&empty, probe), std::nullopt);
  EXPECT_EQ(state_.pick, QString(""));
  EXPECT_TRUE(state_.probes.empty());
  EXPECT_TRUE(probe.asked.empty());
}

TEST_F(ChooseTest, TriesInOrderUntilOneWorks) {
  ScriptedProbe probe;
  // A device was created, but on a software adapter: vendor 0x1414 is turned down and the choice
  // moves on to the next candidate.
  probe.answers["3.0.2"] = {
      .mode = "3.0.2", .status = S::Ok, .adapter = "WARP", .vendor_id = 0x1414};
  probe.answers["a"] = Radeon("a");
  const std::optional<update::AddonVersion> chosen = Choose(&addon_, probe);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->version, "a");
  EXPECT_EQ(state_.pick, "a");
  // b is in this list but not in the probe's, because its cache error came first; the stored lines
  // below still keep it as an Error.
  EXPECT_EQ(ensured_, (std::vector<std::string>{"3.0.2", "b", "a"}));
  EXPECT_EQ(probe.asked, (std::vector<QString>{"3.0.2 in /cache/3.0.2", "a in /cache/a"}));
  const std::vector<QString> lines = {
      "A: Rejected \"WARP\" 0x1414:0x0000 (not a real GPU (vendor 0x1414))",
      "B: Error (IOException: index gone)", "A: Ok \"AMD Radeon RX 6800\" 0x1002:0x73BF"};
  EXPECT_EQ(state_.probes, lines);
  std::vector<QString> logged;
  for (const QString& line : lines) logged.push_back("gfx probe " + line);
  EXPECT_EQ(log_, logged);
}

TEST_F(ChooseTest, AModeThatFailedInTheGameIsSkipped) {
  ScriptedProbe probe;
  addon_.versions[1].version = "2.9.0";  // another version: mode M
  probe.answers["2.9.0"] = Radeon("2.9.0");
  // 2.1.0 and 2.9.0 are different versions, but both have the letter M, so the failure of one
  // rules out the other: skipping goes by mode, not by version text.
  state_.failed = {"2.1.0"};
  EXPECT_EQ(Choose(&addon_, probe), std::nullopt) << "b errs, a is Failed";
  EXPECT_EQ(log_.front(), "gfx probe M: skipped (failed in the game on this driver)");
  // The skipped build is not even fetched, and its line goes to the log only, not into the stored
  // probes.
  EXPECT_EQ(ensured_, (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(state_.probes,
            (std::vector<QString>{"B: Error (IOException: index gone)", "A: Failed"}));
  EXPECT_EQ(state_.pick, "");
}

TEST_F(ChooseTest, AssumedProbeOnAnotherVendorsGpuRejectsEverything) {
  AssumeWorksProbe probe;
  addon_.versions.erase(addon_.versions.begin());  // no cache error
  // The assumed adapter has vendor 0x1002 and the GPU 0x10DE, so both builds answer Ok and both
  // are rejected.
  EXPECT_EQ(Choose(&addon_, probe, 0x10DE), std::nullopt);
  EXPECT_EQ(state_.probes,
            (std::vector<QString>{
                "A: Rejected \"assumed (no probe)\" 0x1002:0x0000 (other vendor 0x1002)",
                "A: Rejected \"assumed (no probe)\" 0x1002:0x0000 (other vendor 0x1002)"}));
  EXPECT_EQ(state_.pick, "");
  EXPECT_EQ(Choose(&addon_, probe, 0x1002)->version, "3.0.2");
}

// A build that cannot be loaded here at all (a Windows build on another system).
DxvkProbeResult NotApplicable(const QString& mode) {
  return {.mode = mode,
          .status = S::NoAdapter,
          .detail = QString(DxvkProbeResult::kNotApplicable) +
                    ": dxgi.dll is not a library for this system, 3 ms"};
}

// Builds that cannot be tried here neither work nor fail: only the others decide, and when
// there are none the pick stays unknown instead of "no mode works".
TEST_F(ChooseTest, BuildsThatCannotBeTriedHereDecideNothing) {
  enum Answer { kNa, kFails, kWorks };
  struct Case {
    const char* name;
    Answer recommended;  // 3.0.2
    Answer legacy;       // 1.7.3
    std::vector<QString> failed_in_game;
    std::optional<std::string> chosen;
    std::optional<QString> pick;
    // How many probe lines are stored; a skipped candidate adds none.
    std::size_t probes;
  };
  // Worked through for "the rest failed in the game": 3.0.2 is not applicable, and 1.7.3 has the
  // letter C and is skipped because of "c", so one line is stored. The only build probed could not
  // be tried, which leaves the pick unset although a mode did fail earlier.
  const std::vector<Case> cases = {
      {"all not applicable", kNa, kNa, {}, std::nullopt, std::nullopt, 2},
      {"not applicable, then a working one", kNa, kWorks, {}, "1.7.3", "1.7.3", 2},
      {"not applicable, then a failing one", kNa, kFails, {}, std::nullopt, "", 2},
      {"the rest failed in the game", kNa, kWorks, {"c"}, std::nullopt, std::nullopt, 1},
      {"all failed", kFails, kFails, {}, std::nullopt, "", 2},
      {"all working", kWorks, kWorks, {}, "3.0.2", "3.0.2", 1},
  };
  const auto answer = [](Answer a, const QString& mode) {
    return a == kNa      ? NotApplicable(mode)
           : a == kWorks ? Radeon(mode)
                         : DxvkProbeResult{.mode = mode, .status = S::Failed, .detail = "load 1"};
  };
  addon_.versions = {{.version = "1.7.3", .label = "legacy"},
                     {.version = "3.0.2", .label = "recommended"}};
  for (const Case& c : cases) {
    ScriptedProbe probe;
    probe.answers["3.0.2"] = answer(c.recommended, "3.0.2");
    probe.answers["1.7.3"] = answer(c.legacy, "1.7.3");
    // Starting from "old" shows that an unset pick was really cleared and not just left unwritten.
    state_ = {.pick = "old", .failed = c.failed_in_game, .probes = {"stale"}};
    const std::optional<update::AddonVersion> chosen = Choose(&addon_, probe);
    EXPECT_EQ(chosen ? std::optional(chosen->version) : std::nullopt, c.chosen) << c.name;
    EXPECT_EQ(state_.pick, c.pick) << c.name;
    EXPECT_EQ(state_.probes.size(), c.probes) << c.name;
  }
  // Left over from the last case, "all working", where only 3.0.2 was probed; a case added after
  // it changes what is checked here.
  EXPECT_EQ(state_.probes.front(), "A: Ok \"AMD Radeon RX 6800\" 0x1002:0x73BF");
  state_ = {};
  ScriptedProbe probe;
  probe.answers["3.0.2"] = NotApplicable("3.0.2");
  Choose(&addon_, probe);
  EXPECT_EQ(state_.probes.front(),
            "A: NoAdapter (not applicable here: dxgi.dll is not a library for this system, 3 ms)")
      << "the stored line says why";
}

TEST_F(ChooseTest, CancellationEndsTheChoice) {
  ScriptedProbe probe;
  addon_.versions = {{.version = "cancel"}, {.version = "a"}};
  EXPECT_THROW(Choose(&addon_, probe), update::OperationCanceled);
  // The request is recorded before the throw, hence 1; "a" is not tried any more.
  EXPECT_EQ(probe.asked.size(), 1u);
  EXPECT_EQ(state_.pick, "old") << "nothing decided";
}

}  // namespace
}  // namespace wn6::launcher::addons
