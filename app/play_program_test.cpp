// "--play" of the launcher executable with the stand-in game: the game's start, its proof
// and its launch session against a session service on loopback.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "app/child_run_test_support.h"
#include "app/os/posix/stand_in_game_test_support.h"
#include "testing/http_test_server.h"
#include "testing/temp_dir.h"

namespace wn6::app {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using testing_support::Child;
using testing_support::ChildEnd;
using testing_support::ChildStart;
using testing_support::StandInFolder;

class PlayProgramTest : public ::testing::Test {
 public:
  PlayProgramTest() {
    std::error_code error;
    fs::create_hard_link(WN6_LAUNCHER_EXE, temp_ / "hWN6Launcher", error);
    if (error) fs::copy_file(WN6_LAUNCHER_EXE, temp_ / "hWN6Launcher");
  }

  std::unique_ptr<Child> Start(const StandInFolder& game,
                               std::map<std::string, std::string> env = {}) {
    env.emplace("WN6_FAKE_SECONDS", "0.2");
    ChildStart start{.args = {"--play", "--fake", "--dir", game.Root().string()},
                     .env = std::move(env)};
    return std::make_unique<Child>(temp_ / "hWN6Launcher", temp_ / "user", std::move(start),
                                   temp_.path(), "play");
  }

  std::string Log() const { return testing::ReadFile(temp_ / "hWN6Launcher.log"); }

  testing::TempDir temp_{"wn6-play-program"};
};

TEST_F(PlayProgramTest, ASessionLastsUntilTheGameHasEndedAndItsTicketStaysOutOfTheLog) {
  testing::HttpTestServer server;
  const auto json = [](std::string body) {
    return [body](const testing::HttpRecordedRequest&) {
      return testing::HttpReply{200, {{"Content-Type", "application/json"}}, body};
    };
  };
  server.SetHandler("/session", json(R"({"ok":true,"ticket":"T-e2e-41","heartbeat_seconds":5})"));
  server.SetHandler("/heartbeat", json(R"({"ok":true})"));
  server.SetHandler("/session/end", json(R"({"ok":true})"));
  testing::WriteFile(temp_ / "launcher.ini", "session = " + server.BaseUrl().ToString() + "\n");
  StandInFolder game("proof now\nrun 500\nend exit 3\n");

  const ChildEnd end = Start(game)->Wait();
  EXPECT_EQ(end.code, 0) << end.out << end.err;
  EXPECT_THAT(end.out, HasSubstr("launch proof: Consumed\n"
                                 "launch session open; keeping it alive until the game exits\n"));
  EXPECT_THAT(end.out, HasSubstr("game exited with code 3\n"));
  EXPECT_TRUE(game.Recorded("env HWN6_LAUNCH_TICKET=T-e2e-41"));
  EXPECT_TRUE(game.Recorded("env WN6_LAUNCH_PIPE_HANDLE=3"));
  EXPECT_TRUE(game.Recorded("ending"));

  std::vector<std::string> paths;
  for (const auto& request : server.Requests()) paths.push_back(request.target);
  ASSERT_FALSE(paths.empty());
  EXPECT_EQ(paths.front(), "/session");
  EXPECT_EQ(paths.back(), "/session/end");
  const std::string log = Log();
  EXPECT_THAT(log, HasSubstr(" INFO game exited with code 3 after "));
  EXPECT_THAT(log, Not(HasSubstr("T-e2e-41")));
  EXPECT_THAT(end.err, Not(HasSubstr("T-e2e-41")));
}

// Without a session the game gets no ticket, also not one the launcher was given itself (a
// launcher started from a game inherits that game's): what the game reads there comes from
// the launcher that started it or from nobody.
TEST_F(PlayProgramTest, WithoutASessionTheLauncherLeavesAndTheGamePlaysOn) {
  StandInFolder game("proof now\nrun 8000\nend exit 0\n");
  const ChildEnd end =
      Start(game, {{"HWN6_LAUNCH_TICKET", "T-stale"}, {"HWN6_ENDPOINTS_DIR", "/tmp/stale"}})
          ->Wait();
  EXPECT_EQ(end.code, 0) << end.out << end.err;
  EXPECT_THAT(end.out, HasSubstr("launch proof: Consumed\n"));
  // The launcher has ended; its game has not.
  EXPECT_FALSE(game.Recorded("ending"));
  EXPECT_TRUE(game.WaitFor("ending", std::chrono::seconds(20)));
  EXPECT_FALSE(game.Recorded("env HWN6_LAUNCH_TICKET", 0).size() > 0);
  EXPECT_FALSE(game.Recorded("env HWN6_ENDPOINTS_DIR", 0).size() > 0);
}

}  // namespace
}  // namespace wn6::app
