/*
 * Writes each case to a temporary folder and compares what MachineIdFile reads back, then tries a
 * name that is no regular file.
 */
#include "app/os/posix/machine_id_file.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "testing/temp_dir.h"

namespace wn6::app {
namespace {

TEST(MachineIdFileTest, FirstLineOfARegularFileOrNone) {
  testing::TempDir dir;
  struct Case {
    const char* name;
    std::optional<std::string> content;  // none: no file
    std::optional<QString> guid;
  };
  // In "spaces" the text is cut at the first line feed and then trimmed, leaving "5f3e"; the 300
  // bytes of "huge" pass the limit of 256.
  const Case cases[] = {
      {"plain", "0123456789abcdef0123456789ABCDEF\n", "0123456789abcdef0123456789ABCDEF"},
      {"spaces", "  5f3e  \nsecond line\n", "5f3e"},
      {"blank", " \n", std::nullopt},
      {"empty", "", std::nullopt},
      {"huge", std::string(300, 'a'), std::nullopt},
      {"missing", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto path = dir / c.name;
    if (c.content) testing::WriteFile(path, *c.content);
    EXPECT_EQ(MachineIdFile(QString::fromStdString(path.string())).MachineGuid(), c.guid) << c.name;
  }
  // A FIFO under the name answers none at once instead of waiting for a writer.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  // The non-blocking open succeeds without a writer, and the file type check then refuses the FIFO
  // before any read.
  EXPECT_EQ(MachineIdFile(QString::fromStdString((dir / "fifo").string())).MachineGuid(),
            std::nullopt);
}

}  // namespace
}  // namespace wn6::app
