#include "app/process_mode.h"

#include <gtest/gtest.h>

namespace wn6::app {
namespace {

TEST(ProcessModeTest, ArgumentsAndFileNameChooseOneMode) {
  struct Case {
    QStringList args;
    QString file_name;
    ProcessMode mode;
    QStringList stripped;
  };
  const QString launcher = QStringLiteral("hWN6Launcher");
  const QString setup = QStringLiteral("hWN6Setup.exe");
  using enum ProcessMode;
  const Case cases[] = {
      {{"--proof-child", "--slow"}, launcher, ProofChild, {"--proof-child", "--slow"}},
      {{"--check", "--proof-child"}, launcher, BadOptions, {"--check", "--proof-child"}},
      {{"--gfx-probe-child", "/tmp/g"}, launcher, GfxProbeChild, {"--gfx-probe-child", "/tmp/g"}},
      {{"--gfx-probe-child", "/tmp/g", "--version"},
       launcher,
       GfxProbeChild,
       {"--gfx-probe-child", "/tmp/g", "--version"}},
      {{"--gfx-probe-child"}, launcher, BadOptions, {"--gfx-probe-child"}},
      {{"--check", "--version"}, launcher, Version, {"--check", "--version"}},
      {{"--version", "--Bogus"}, setup, Version, {"--version", "--Bogus"}},
      {{"--wait-pid", "--version"}, launcher, Version, {}},
      {{"--Version"}, launcher, BadOptions, {"--Version"}},
      {{"--updated", "--proof-selftest"}, launcher, ProofSelfTest, {"--proof-selftest"}},
      {{"--uninstall", "--quiet", "--check"},
       launcher,
       Uninstall,
       {"--uninstall", "--quiet", "--check"}},
      {{"--install", "/opt/wn6"}, setup, Install, {"--install", "/opt/wn6"}},
      {{"--Install", "/opt/wn6"}, setup, BadOptions, {"--Install", "/opt/wn6"}},
      {{"--check", "--Bogus"}, launcher, BadOptions, {"--check", "--Bogus"}},
      {{"--CHECK", "--fake"}, launcher, Headless, {"--CHECK", "--fake"}},
      {{"--updated", "--wait-pid", "77", "--check", "--dir", "/g"},
       launcher,
       Headless,
       {"--check", "--dir", "/g"}},
      {{"--check", "--dir"}, launcher, BadOptions, {"--check", "--dir"}},
      {{"--dir"}, launcher, BadOptions, {"--dir"}},
      {{"--dir", "/g"}, launcher, Window, {"--dir", "/g"}},
      {{}, launcher, Window, {}},
      {{"--fake"}, QStringLiteral("HWN6LAUNCHER.EXE"), Window, {"--fake"}},
      {{"--updated", "--wait-pid", "77"}, launcher, Window, {}},
      {{}, setup, Setup, {}},
      {{"--updated", "--wait-pid", "77"}, setup, Setup, {}},
      {{"--check"}, setup, Headless, {"--check"}},
      {{"--gpu"}, QStringLiteral("hWN6Launcher (1)"), Headless, {"--gpu"}},
  };
  for (const Case& c : cases) {
    const ModeChoice choice = ChooseMode(c.args, c.file_name);
    const std::string label = (c.args.join(' ') + " as " + c.file_name).toStdString();
    EXPECT_EQ(choice.mode, c.mode) << label << ": " << ToString(choice.mode).toStdString();
    EXPECT_EQ(choice.stripped, c.stripped) << label;
    EXPECT_EQ(choice.options.has_value(), c.mode == Headless) << label;
    EXPECT_EQ(choice.error.isEmpty(), c.mode != BadOptions) << label;
  }
}

TEST(ProcessModeTest, HeadlessOptionsAndTheParserMessageAreKept) {
  const ModeChoice headless = ChooseMode({"--updated", "--gfx", "on", "--yes"}, "hWN6Launcher");
  ASSERT_TRUE(headless.options);
  EXPECT_EQ(headless.options->mode, launcher::HeadlessMode::Dxvk);
  EXPECT_EQ(headless.options->dxvk_action, QStringLiteral("on"));
  EXPECT_TRUE(headless.options->yes);

  EXPECT_EQ(ChooseMode({"--check", "--dir"}, "hWN6Launcher").error,
            QStringLiteral("--dir needs a value"));
}

}  // namespace
}  // namespace wn6::app
