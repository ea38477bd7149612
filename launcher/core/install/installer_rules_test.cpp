#include "launcher/core/install/installer_rules.h"

#include <gtest/gtest.h>

namespace wn6::launcher::install {
namespace {

TEST(InstallerRulesTest, LauncherNameWithOrWithoutSuffixIgnoringCase) {
  struct Case {
    const char* name;
    bool launcher;
  };
  const Case cases[] = {
      {"hWN6Launcher", true},           {"hWN6Launcher.exe", true},
      {"HWN6LAUNCHER.EXE", true},       {"hwn6launcher", true},
      {"/opt/wn6/hWN6Launcher", true},  {"hWN6Setup", false},
      {"hWN6Setup.exe", false},         {"hWN6Launcher (1).exe", false},
      {"hWN6Launcher.exe.part", false}, {"hWN6Launcher.new", false},
      {"xhWN6Launcher", false},         {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(InstallerRules::IsLauncherExe(QString::fromUtf8(c.name)), c.launcher) << c.name;
  }
}

}  // namespace
}  // namespace wn6::launcher::install
