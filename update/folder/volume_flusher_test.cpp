/*
 * Counts the calls a flusher makes to its flush function and times its end, so that both the
 * repeating and the prompt stop are checked without flushing a disk.
 */
#include "update/folder/volume_flusher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "testing/temp_dir.h"

namespace wn6::update {
namespace {

using namespace std::chrono_literals;

TEST(VolumeFlusherTest, FlushesWhileItLivesAndEndsPromptly) {
  const testing::TempDir dir("wn6-flusher");
  struct Case {
    const char* name;
    std::filesystem::path root;
    std::chrono::milliseconds pause;
    bool flushes;  // within the time the case lives
  };
  const Case cases[] = {
      {"a folder, a short pause", dir.path(), 1ms, true},
      {"a folder, a pause longer than its life", dir.path(), 1h, false},
      {"a root that cannot be opened", dir / "missing", 1ms, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Atomic, because the flusher's thread adds to it while the test reads it.
    std::atomic<int> flushes{0};
    const auto began = std::chrono::steady_clock::now();
    {
      const VolumeFlusher flusher(c.root, c.pause, [&](int) { ++flushes; });
      if (c.flushes) {
        // Three calls show that the loop repeats; the 10s limit keeps a flusher that never flushes
        // from hanging the test.
        while (flushes.load() < 3 && std::chrono::steady_clock::now() - began < 10s) {
          std::this_thread::sleep_for(1ms);
        }
      } else {
        std::this_thread::sleep_for(20ms);
      }
    }
    // The inner scope has joined the thread by now, so this count is final.
    const int at_end = flushes.load();
    EXPECT_EQ(at_end >= 3, c.flushes) << at_end << " flushes";
    EXPECT_LT(std::chrono::steady_clock::now() - began, 10s) << "the end waited for a pause";
    std::this_thread::sleep_for(5ms);
    EXPECT_EQ(flushes.load(), at_end) << "a flush after the end";
  }
}

}  // namespace
}  // namespace wn6::update
