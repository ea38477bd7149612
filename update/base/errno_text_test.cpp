/*
 * Pins the wording of errno texts for known and unknown numbers, and checks that an error built
 * from one keeps its number and comparison with std::errc.
 */
#include "update/base/errno_text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace wn6::update {
namespace {

TEST(ErrnoTextTest, TextsOfKnownAndUnknownNumbers) {
  struct Case {
    int error;
    std::string text;
  } cases[] = {
      {ENOENT, "No such file or directory"}, {EACCES, "Permission denied"},
      {ENOSPC, "No space left on device"},   {0, "Success"},
      {99999, "Unknown error 99999"},        {-1, "Unknown error -1"},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrnoText(c.error), c.text) << c.error;
}

TEST(ErrnoTextTest, ErrorKeepsItsCodeAndTheSameText) {
  const std::system_error error = ErrnoError(ENOENT, "cannot open 'x'");
  EXPECT_STREQ(error.what(), "cannot open 'x': No such file or directory");
  EXPECT_EQ(error.code().value(), ENOENT);
  // The code's category is the module's own; equality holds because its default condition is one
  // of the generic category.
  EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(ErrnoError(12345, "bind").code().message(), "Unknown error 12345");
}

}  // namespace
}  // namespace wn6::update
