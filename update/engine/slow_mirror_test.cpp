// A mirror that answers, but drips its bytes: it must cost an update no more than the slow
// limits allow before the good mirror after it is used.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "testing/channel_fixture.h"
#include "testing/http_test_server.h"
#include "update/engine/update_client.h"
#include "update/net/http_client_source.h"

namespace wn6::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using publish::ChannelFile;
using testing::HttpFault;
using testing::HttpTestServer;
using testing::PatternBytes;
using testing::ReadFile;

class SlowMirrorTest : public testing::ChannelFixture {
 protected:
  SlowMirrorTest() {
    slow_.ServeFolder(mirror_);
    good_.ServeFolder(mirror_);
    options_.Edit([this](UpdateClientSettings& s) {
      s.base_urls = {slow_.BaseUrl(), good_.BaseUrl()};
      s.retry_delay = 1ms;
      s.document_time_limit = 300ms;
    });
  }

  HttpTestServer slow_;
  HttpTestServer good_;
};

TEST_F(SlowMirrorTest, ADrippingMirrorIsLeftForTheNextWithinTheLimits) {
  const std::vector<ChannelFile> files = {{.path = "wn6.exe", .bytes = PatternBytes(1, 2000)},
                                          {.path = "data/a.pak", .bytes = PatternBytes(2, 60'000)}};
  const publish::BuiltChannel built = Publish(files);
  const std::string pack = "/packs/" + built.Find("data/a.pak")->pack + ".pack";
  // One byte every 20 ms: never silent long enough to stall a read, yet the pointer alone
  // would take many seconds and the pack hours.
  const HttpFault drip{.drip_interval = 20ms, .drip_bytes = 1};
  struct Case {
    const char* what;
    std::string path;
    std::int64_t min_bytes;  // of the slow-body limit, per 100 ms of waiting
  };
  const Case cases[] = {
      {"the pointer, below the slow-body limit", "/channels/live/release.json", 1024},
      {"the signature, below the slow-body limit", "/channels/live/release.json.sig", 1024},
      {"the pointer, above the slow-body limit: the document's time limit",  //
       "/channels/live/release.json", 1},
      {"a pack body", pack, 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(game_);
    slow_.SetFault(c.path, drip);
    net::HttpClientSource source("wn6-test", 10s,
                                 net::SlowBodyLimit{.min_bytes = c.min_bytes, .window = 100ms});
    UpdateClient client(options_, &source);
    const std::size_t asked_before = slow_.RequestCount();

    const auto started = std::chrono::steady_clock::now();
    const UpdateResult result = client.Update({});
    const auto took = std::chrono::steady_clock::now() - started;

    EXPECT_EQ(result.release_id, "r1");
    for (const ChannelFile& f : files) EXPECT_EQ(ReadFile(game_ / f.path), f.bytes) << f.path;
    EXPECT_GT(slow_.RequestCount(), asked_before) << "the slow mirror was tried first";
    EXPECT_LT(took, 3s) << "bounded by the limits, not by the drip";
    slow_.ClearFault(c.path);
  }
}

}  // namespace
}  // namespace wn6::update
