#include "update/folder/local_path.h"

#include <gtest/gtest.h>

namespace wn6::update {
namespace {

TEST(LocalPathTest, ComparisonsAreExact) {
  struct Case {
    const char* path;
    const char* folder;
    bool below;
  } cases[] = {
      {"/g/a", "/g", true},  {"/g/a/b", "/g/", true}, {"/game/a", "/g", false},
      {"/G/a", "/g", false}, {"/g", "/g", false},     {"/g/", "/g", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsBelowLocalFolder(c.path, c.folder), c.below) << c.path << " in " << c.folder;
  }
  EXPECT_TRUE(LocalPathsEqual("/games/Game", "/games/Game"));
  EXPECT_FALSE(LocalPathsEqual("/games/Game", "/games/game"));
  EXPECT_EQ(FullLocalPath("/games/./a/../Game"), std::filesystem::path("/games/Game"));
}

}  // namespace
}  // namespace wn6::update
