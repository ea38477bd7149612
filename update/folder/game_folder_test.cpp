/*
 * Checks FindGameFolder against real files laid out in temporary folders. A table covers which
 * candidate wins and what does not count as the game; the other two tests vary the text given,
 * first around a folder that holds the game, then with nothing to find.
 */
#include "update/folder/game_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/temp_dir.h"

namespace wn6::update {
namespace {

using testing::TempDir;
using testing::WriteFile;

TEST(FindGameFolderTest, LooksInTheFolderThenClientThenThePublishersLauncher) {
  struct Case {
    const char* name;
    std::vector<std::string> files;    // below the folder the player names
    std::optional<std::string> found;  // relative to that folder; "" is the folder itself
  };
  // Where two candidates hold the game, the losing one is written first, so an answer that
  // followed creation order would fail.
  const std::vector<Case> cases = {
      {"directly", {"wn6.exe"}, ""},
      {"under Client", {"Client/wn6.exe"}, "Client"},
      {"under the publisher's launcher",
       {"WN6 Asia Launcher/Client/wn6.exe"},
       "WN6 Asia Launcher/Client"},
      {"the folder itself wins", {"Client/wn6.exe", "wn6.exe"}, ""},
      {"Client wins over the launcher folder",
       {"WN6 Asia Launcher/Client/wn6.exe", "Client/wn6.exe"},
       "Client"},
      {"letter case of the executable does not matter", {"Client/WN6.Exe"}, "Client"},
      {"a folder named like the executable does not count", {"wn6.exe/readme.txt"}, std::nullopt},
      {"deeper folders are not searched", {"Game/Client/wn6.exe"}, std::nullopt},
      {"no game at all", {"readme.txt"}, std::nullopt},
  };
  for (const Case& c : cases) {
    // A fresh folder for each case, or files of an earlier one could be found.
    TempDir dir;
    const std::filesystem::path root = dir / "games";
    std::filesystem::create_directories(root);
    for (const std::string& file : c.files) WriteFile(root / file, "x");
    std::optional<std::string> expected;
    // Joining an empty path would leave a trailing slash ("games/"), which differs from the
    // expected "games".
    if (c.found) expected = c.found->empty() ? root.string() : (root / *c.found).string();
    EXPECT_EQ(FindGameFolder(root.string()), expected) << c.name;
  }
}

TEST(FindGameFolderTest, StripsBlanksQuotesAndATrailingSlash) {
  TempDir dir;
  // The blank inside the name must survive, as only the ends are trimmed.
  const std::filesystem::path root = dir / "My Games";
  WriteFile(root / "Client" / "wn6.exe", "x");
  const std::string client = (root / "Client").string();
  for (const std::string& text :
       {root.string(), "  \"" + root.string() + "\"  ", "\"" + root.string() + "/\"",
        "\t" + root.string() + "\n", root.string() + "/"}) {
    EXPECT_EQ(FindGameFolder(text), client) << "[" << text << "]";
  }
}

TEST(FindGameFolderTest, BlankOrMissingFoldersFindNothing) {
  TempDir dir;
  // The explicit length 3 keeps the NUL and the "b"; without it the text would be just "a".
  for (const std::string& text :
       {std::string(), std::string("   "), std::string("\"\""), std::string(" \" \" "),
        (dir / "missing").string(), std::string("a\0b", 3)}) {
    EXPECT_EQ(FindGameFolder(text), std::nullopt) << "[" << text << "]";
  }
}

}  // namespace
}  // namespace wn6::update
