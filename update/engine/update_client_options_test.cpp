/*
 * Pins down the defaults of the settings and how the options object shares them: edits are seen
 * whole from another thread, and copies are separate.
 */
#include "update/engine/update_client_options.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "update/engine/default_origins.h"

namespace wn6::update {
namespace {

using namespace std::chrono_literals;

TEST(UpdateClientOptionsTest, Defaults) {
  const UpdateClientSettings options = UpdateClientOptions().Snapshot();
  EXPECT_EQ(options.install_root, "");
  EXPECT_EQ(options.channel, "live");
  EXPECT_EQ(options.base_urls, DefaultBaseUrls());
  EXPECT_FALSE(options.progress);
  EXPECT_FALSE(options.free_space_probe);
  EXPECT_FALSE(options.launcher_key_pem);
  // The byte limits are written out as numbers, so a slip in the header's products shows: 32 *
  // 1024 * 1024 is 33,554,432.
  EXPECT_EQ(options.max_range_bytes, 33'554'432);
  EXPECT_EQ(options.max_gap_bytes, 262'144);
  EXPECT_EQ(options.free_space_margin, 536'870'912);
  EXPECT_EQ(options.download_parallelism, 6);
  EXPECT_EQ(options.hash_parallelism,
            static_cast<std::int32_t>(std::max(1u, std::thread::hardware_concurrency())));
  EXPECT_EQ(options.max_tries, 8);
  EXPECT_EQ(options.launcher_version, SemVersion(1, 0, 0));
  EXPECT_EQ(options.retry_delay, 1s);
  EXPECT_EQ(options.progress_interval, 200ms);
}

TEST(UpdateClientOptionsTest, SnapshotsNeverShowAnEditHalfDone) {
  // An edit changes two settings together; every snapshot taken meanwhile must see both old
  // or both new values (the thread sanitizer also checks the copy itself).
  UpdateClientOptions options;
  // The defaults "live" and 6 would not match each other; starting from "0" and 0 makes the
  // comparison hold before the first edit as well.
  options.Edit([](UpdateClientSettings& s) {
    s.channel = "0";
    s.download_parallelism = 0;
  });
  std::atomic<bool> stop{false};
  std::thread editor([&] {
    for (int i = 1; i <= 2000; ++i) {
      options.Edit([i](UpdateClientSettings& s) {
        s.channel = std::to_string(i);
        s.download_parallelism = i;
      });
    }
    stop = true;
  });
  int snapshots = 0;
  // The second condition forces at least one snapshot even if the editor finishes before this loop
  // begins.
  while (!stop || snapshots == 0) {
    UpdateClientSettings s = options.Snapshot();
    // An edit caught between its two assignments would show, for example, "7" beside 6.
    ASSERT_EQ(s.channel, std::to_string(s.download_parallelism));
    ++snapshots;
  }
  editor.join();
  EXPECT_EQ(options.Snapshot().download_parallelism, 2000);
}

TEST(UpdateClientOptionsTest, CopiesAreIndependent) {
  UpdateClientSettings settings;
  settings.install_root = "/games/a";
  UpdateClientOptions a(settings);
  UpdateClientOptions b = a;
  // The copy has its own settings and lock, so the edit must not reach a; the assignment below
  // then carries the value over.
  b.Edit([](UpdateClientSettings& s) { s.install_root = "/games/b"; });
  EXPECT_EQ(a.Snapshot().install_root, "/games/a");
  a = b;
  EXPECT_EQ(a.Snapshot().install_root, "/games/b");
}

}  // namespace
}  // namespace wn6::update
