/*
 * Checks the command line in both directions with tables: argument lists against the options or
 * the error message that Parse gives, and options against their printed text. Expected options are
 * put together by small helpers that start from the defaults and change only what a row is about.
 * Since whole option sets are compared, a field that Parse sets by mistake fails a row just as a
 * missing one does.
 */
#include "launcher/core/headless_options.h"

#include <gtest/gtest.h>

#include "launcher/core/qt_print_test_support.h"
#include "update/base/errors.h"

namespace wn6::launcher {
namespace {

// Leaves the other fields at their defaults, so a row built from this alone states that Parse sets
// nothing but the mode.
HeadlessOptions Mode(HeadlessMode mode) {
  HeadlessOptions options;
  options.mode = mode;
  return options;
}

// The action is required because Parse fills it in for this mode, with "status" when none was
// given. The graphics mode stays unset unless a row names it.
HeadlessOptions Dxvk(const char* action, std::optional<QString> gfx_mode = std::nullopt) {
  HeadlessOptions options = Mode(HeadlessMode::Dxvk);
  options.dxvk_action = QString::fromUtf8(action);
  options.dxvk_mode = std::move(gfx_mode);
  return options;
}

// Takes the options by value and hands back the edited copy, so an expectation can be built in
// place inside a table's initialiser.
template <typename Edit>
HeadlessOptions With(HeadlessOptions options, Edit edit) {
  edit(options);
  return options;
}

TEST(HeadlessOptionsTest, ArgumentsGiveOptionsOrStartTheWindow) {
  struct Case {
    QStringList args;
    std::optional<HeadlessOptions> expected;
  };
  // Several rows pin down order: "--gfx off --gfx status" keeps the last action, "--gfx on
  // --check" loses the action along with the mode, and "--wait-pid --play" swallows "--play" as
  // the process id, which leaves no mode and starts the window.
  const std::vector<Case> cases{
      {{}, std::nullopt},
      {{"--dir", "/games/WN6"}, std::nullopt},
      {{"--fake", "--yes", "--gfx-watch", "--gfx-keep-dozen"}, std::nullopt},
      {{"--gfx-from", "/builds"}, std::nullopt},
      {{"--updated", "--wait-pid", "4242"}, std::nullopt},
      {{"--wait-pid"}, std::nullopt},
      {{"--check"}, Mode(HeadlessMode::Check)},
      {{"--UPDATE"}, Mode(HeadlessMode::Update)},
      {{"--repair"}, Mode(HeadlessMode::Repair)},
      {{"--play"}, Mode(HeadlessMode::Play)},
      {{"--self-update"}, Mode(HeadlessMode::SelfUpdate)},
      {{"--gpu"}, Mode(HeadlessMode::Gpu)},
      {{"--gfx-probe"}, Mode(HeadlessMode::GfxProbe)},
      {{"--gfx-probe-keep-dozen"},
       With(Mode(HeadlessMode::GfxProbe), [](auto& o) { o.keep_dozen = true; })},
      {{"--adopt", "/Old/Client"},
       With(Mode(HeadlessMode::Adopt), [](auto& o) { o.adopt_folder = "/Old/Client"; })},
      {{"--Dir", "/Games/WN6", "--check", "--FAKE"},
       With(Mode(HeadlessMode::Check),
            [](auto& o) {
              o.dir = "/Games/WN6";
              o.fake = true;
            })},
      {{"--gfx-mode", "B"}, Dxvk("status", "b")},
      {{"--gfx", "on"}, Dxvk("on")},
      {{"--GFX", "ON"}, Dxvk("on")},
      {{"--dxvk", "Recheck", "--yes"}, With(Dxvk("recheck"), [](auto& o) { o.yes = true; })},
      {{"--gfx", "off", "--gfx", "status"}, Dxvk("status")},
      {{"--gfx", "on", "--gfx-mode", "auto"}, Dxvk("on", "auto")},
      {{"--gfx", "on", "--check"}, Mode(HeadlessMode::Check)},
      {{"--check", "--gfx-mode", "c"},
       With(Mode(HeadlessMode::Check), [](auto& o) { o.dxvk_mode = "c"; })},
      {{"--check", "--play"}, Mode(HeadlessMode::Play)},
      {{"--wait-pid", "77", "--updated", "--play"}, Mode(HeadlessMode::Play)},
      {{"--wait-pid", "--play"}, std::nullopt},  // the value is taken as it comes
      {{"--play", "--gfx-watch", "--gfx-keep-dozen"},
       With(Mode(HeadlessMode::Play),
            [](auto& o) {
              o.gfx_watch = true;
              o.gfx_keep_dozen = true;
            })},
      {{"--gfx-probe", "--gfx-from", "/Local/Builds"},
       With(Mode(HeadlessMode::GfxProbe), [](auto& o) { o.gfx_from = "/Local/Builds"; })},
  };
  for (const Case& c : cases) {
    const std::optional<HeadlessOptions> parsed = HeadlessOptions::Parse(c.args);
    // The arguments and the parsed options are added to the failure text, since all rows share
    // this one check.
    EXPECT_EQ(parsed, c.expected) << c.args.join(u' ').toStdString() << "\nparsed: "
                                  << (parsed ? parsed->ToString().toStdString() : "none");
  }
}

TEST(HeadlessOptionsTest, BadArgumentsFailWithTheMessageShownToTheUser) {
  struct Case {
    QStringList args;
    const char* message;
  };
  // Complaints about a value name the option in lower case, so "--DIR" is reported as "--dir",
  // while an unknown option keeps its spelling. An empty argument is an unknown option too, which
  // leaves the message ending in a space.
  const std::vector<Case> cases{
      {{"--adopt"}, "--adopt needs a value"},
      {{"--check", "--DIR"}, "--dir needs a value"},
      {{"--gfx-from"}, "--gfx-from needs a value"},
      // An empty folder is no folder: taken, it would run on the default game folder.
      {{"--check", "--dir", ""}, "--dir needs a value"},
      {{"--adopt", ""}, "--adopt needs a value"},
      {{"--gfx-probe", "--gfx-from", ""}, "--gfx-from needs a value"},
      {{"--gfx"}, "--gfx needs a value"},
      {{"--gfx", "maybe"}, "--gfx takes on | off | status | recheck"},
      {{"--DXVK", "yes"}, "--dxvk takes on | off | status | recheck"},
      {{"--gfx-mode", "d"}, "--gfx-mode takes auto | a | b | c"},
      {{"--gfx-mode"}, "--gfx-mode needs a value"},
      {{"--Check", "--VeRbOsE"}, "unknown option --VeRbOsE"},
      {{"check"}, "unknown option check"},
      {{""}, "unknown option "},
  };
  for (const Case& c : cases) {
    try {
      HeadlessOptions::Parse(c.args);
      // Reached only when Parse returns; without it a bad list that was accepted would pass
      // unnoticed. An exception of an unrelated type is not caught here and fails the test as
      // well.
      ADD_FAILURE() << "accepted " << c.args.join(u' ').toStdString();
    } catch (const wn6::update::ArgumentException& e) {
      EXPECT_EQ(std::string(e.what()), c.message) << c.args.join(u' ').toStdString();
    }
  }
}

TEST(HeadlessOptionsTest, PrintsAsARecord) {
  struct Case {
    HeadlessOptions options;
    const char* text;
  };
  // An unset optional prints as nothing, so the text goes straight from "AdoptFolder = " to the
  // comma.
  const std::vector<Case> cases{
      {With(Dxvk("on", "a"), [](auto& o) { o.dir = "/g"; }),
       "HeadlessOptions { Mode = Dxvk, Dir = /g, AdoptFolder = , Fake = False, DxvkAction = on, "
       "DxvkMode = a, KeepDozen = False, GfxFrom = , GfxWatch = False, GfxKeepDozen = False, "
       "Yes = False }"},
      // Folders are printed as they are, placeholders of a format text included.
      {With(Mode(HeadlessMode::Adopt),
            [](auto& o) {
              // With QString::arg these paths would be damaged: "%1" or "%10" inside a folder
              // counts as a placeholder and could be filled with the text of another field.
              o.dir = "/games/%1%5";
              o.adopt_folder = "/old/%10";
              o.gfx_from = "%2";
              o.yes = true;
            }),
       "HeadlessOptions { Mode = Adopt, Dir = /games/%1%5, AdoptFolder = /old/%10, Fake = False, "
       "DxvkAction = , DxvkMode = , KeepDozen = False, GfxFrom = %2, GfxWatch = False, "
       "GfxKeepDozen = False, Yes = True }"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.options.ToString(), QString::fromUtf8(c.text));
}

}  // namespace
}  // namespace wn6::launcher
