// The game's window under a real X server of the test's own.

#include <xcb/xcb.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include <gtest/gtest.h>

#include "app/os/posix/running_game.h"
#include "app/os/posix/stand_in_game_test_support.h"
#include "app/os/posix/x11_windows.h"
#include "launcher/core/async/spin_until_test_support.h"
#include "testing/xvfb_display.h"

namespace wn6::app {
namespace {

using launcher::async::test::SpinUntil;
using testing_support::StandInFolder;

// A mapped window of this test process, claiming `pid` and `window_class`; with `frames`, put
// that many frames deep below the root, as a reparenting window manager puts a client window
// into a frame of its own (the frames mapped unless `frames_mapped` is false).
class OwnWindow {
 public:
  OwnWindow(const std::string& display, std::uint32_t pid, const std::string& window_class,
            int frames = 0, bool frames_mapped = true)
      : connection_(xcb_connect(display.c_str(), nullptr)) {
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    xcb_window_t parent = screen->root;
    for (int i = 0; i < frames; ++i) {
      const xcb_window_t frame = xcb_generate_id(connection_);
      xcb_create_window(connection_, XCB_COPY_FROM_PARENT, frame, parent, 0, 0, 48, 48, 0,
                        XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
      if (frames_mapped) xcb_map_window(connection_, frame);
      parent = frame;
    }
    const xcb_window_t window = xcb_generate_id(connection_);
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, parent, 0, 0, 32, 32, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    const std::string value = "wn6" + std::string(1, '\0') + window_class + std::string(1, '\0');
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS,
                        XCB_ATOM_STRING, 8, value.size(), value.data());
    const char* name = "_NET_WM_PID";
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, std::strlen(name), name), nullptr);
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, atom->atom, XCB_ATOM_CARDINAL,
                        32, 1, &pid);
    std::free(atom);
    xcb_map_window(connection_, window);
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  }
  ~OwnWindow() { xcb_disconnect(connection_); }

 private:
  xcb_connection_t* connection_;
};

class GameWindowTest : public ::testing::Test {
 protected:
  std::shared_ptr<RunningGame> Start(const StandInFolder& game) {
    QProcessEnvironment pairs;
    pairs.insert(QStringLiteral("DISPLAY"), QString::fromStdString(x_.Name()));
    RunningGameOptions options;
    options.display = x_.Name();
    options.log = [](const QString&) {};
    options.pump.poll = std::chrono::milliseconds(5);
    return RunningGame::Start(game.Exe(), game.Root(), {}, pairs, std::move(options));
  }

  // Kills the game and waits until its pump has seen it go.
  static void End(RunningGame& running) {
    running.Kill();
    ASSERT_TRUE(SpinUntil([&] { return running.ExitTask().IsDone(); }));
    ASSERT_TRUE(SpinUntil([&] { return running.ProofTask().IsDone(); }));
  }

  wn6::testing::XvfbDisplay x_;
};

TEST_F(GameWindowTest, OnlyTheGamesOwnViewableWindowOfItsClassCounts) {
  struct Case {
    const char* script;
    // A window of this test claiming the game's pid, with this class; none when empty.
    std::string claimed_class;
    bool counts;
  };
  const Case cases[] = {
      {"window shown\nend hang\n", "", true},
      {"window hidden\nend hang\n", "", false},
      {"end hang\n", "", false},
      {"end hang\n", "OtherClass", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script + c.claimed_class);
    StandInFolder game(c.script);
    const auto running = Start(game);
    ASSERT_TRUE(game.WaitFor("started"));
    std::unique_ptr<OwnWindow> claimed;
    if (!c.claimed_class.empty()) {
      claimed = std::make_unique<OwnWindow>(x_.Name(), running->Pid(), c.claimed_class);
    }
    EXPECT_EQ(running->HasGameWindow(), c.counts);
    End(*running);
    EXPECT_FALSE(running->HasGameWindow());
  }
}

TEST_F(GameWindowTest, AWindowOfTheClassOwnedByAnotherProcessDoesNotCount) {
  const OwnWindow foreign(x_.Name(), static_cast<std::uint32_t>(::getpid()), "UnityWndClass");
  EXPECT_TRUE(HasViewableWindowOfClass(x_.Name(), ::getpid(), "UnityWndClass"));
  StandInFolder game("end hang\n");
  const auto running = Start(game);
  ASSERT_TRUE(game.WaitFor("started"));
  EXPECT_FALSE(running->HasGameWindow());
  End(*running);
}

// Desktops run a window manager that reparents every client window into a frame (some into a
// frame inside a frame): the game's window is then below the root's children, not among them.
TEST_F(GameWindowTest, AWindowInsideAWindowManagersFrameCounts) {
  struct Case {
    int frames;
    bool frames_mapped;
    bool counts;
  };
  // The one that does not count first: a window of an earlier case may outlive its
  // connection for a moment.
  const Case cases[] = {{1, false, false}, {1, true, true}, {2, true, true}};
  // The server resets when its last client goes, and takes no connection while it does.
  const std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> keep(
      xcb_connect(x_.Name().c_str(), nullptr), &xcb_disconnect);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.frames) + (c.frames_mapped ? " mapped" : " unmapped"));
    const OwnWindow framed(x_.Name(), static_cast<std::uint32_t>(::getpid()), "UnityWndClass",
                           c.frames, c.frames_mapped);
    EXPECT_EQ(HasViewableWindowOfClass(x_.Name(), ::getpid(), "UnityWndClass"), c.counts);
  }
}

TEST(GameWindowWithoutDisplayTest, NoDisplayOrOneThatCannotBeReachedShowsNothing) {
  EXPECT_FALSE(HasViewableWindowOfClass("", ::getpid(), "UnityWndClass"));
  EXPECT_FALSE(HasViewableWindowOfClass(":987", ::getpid(), "UnityWndClass"));
}

}  // namespace
}  // namespace wn6::app
