#include "launcher/core/news/http_news_image_source.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include "launcher/core/async/single_thread_pump.h"
#include "launcher/core/news/news_logic.h"
#include "launcher/core/qt_print_test_support.h"
#include "testing/http_test_server.h"
#include "testing/tls_front.h"

namespace wn6::launcher {
namespace {

using async::SingleThreadPump;
using namespace std::chrono_literals;

// A PNG signature and header of a 4 x 3 picture, padded to `size` bytes.
std::string Png(std::size_t size) {
  std::string bytes("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x04\0\0\0\x03\x08\x06\0\0\0", 29);
  bytes.resize(size, '\0');
  return bytes;
}

class HttpNewsImageSourceTest : public ::testing::Test {
 public:
  std::optional<QByteArray> Get(HttpNewsImageSource& source, const std::string& path) {
    const QString address = QString::fromStdString(server_.Url(path).ToString());
    return SingleThreadPump::Run([&] { return source.GetAsync(address, {}); });
  }
  void Serve(const std::string& path, std::string body, std::string type = "image/png",
             bool close_delimited = false) {
    server_.SetHandler(path, [=](const testing::HttpRecordedRequest&) {
      return testing::HttpReply{200, {{"Content-Type", type}}, body, close_delimited};
    });
  }

  testing::HttpTestServer server_;
  LauncherHttpClient client_;
  HttpNewsImageSource source_{client_, 2s, HttpNewsImageSource::kMaxBytes,
                              [](const QString&) { return true; }};
};

TEST_F(HttpNewsImageSourceTest, KeepsPicturesUpToTheCapWithAndWithoutALength) {
  struct Case {
    std::size_t size;
    bool close_delimited;
    bool kept;
  };
  int n = 0;
  for (const Case& c : std::vector<Case>{{2'097'152, false, true},
                                         {2'097'153, false, false},
                                         {2'097'152, true, true},
                                         {2'097'153, true, false}}) {
    const std::string path = "/pic" + std::to_string(n++) + ".png";
    Serve(path, Png(c.size), "image/png", c.close_delimited);
    const auto bytes = Get(source_, path);
    EXPECT_EQ(bytes.has_value(), c.kept) << c.size << " " << c.close_delimited;
    if (bytes) {
      EXPECT_EQ(bytes->size(), static_cast<qsizetype>(c.size));
    }
  }
}

TEST_F(HttpNewsImageSourceTest, JudgesTheMediaTypeAndCachesRefusals) {
  Serve("/upper.png", Png(100), "IMAGE/PNG");
  EXPECT_TRUE(Get(source_, "/upper.png").has_value());
  Serve("/octet.png", Png(100), "application/octet-stream");
  EXPECT_FALSE(Get(source_, "/octet.png").has_value());
  const std::size_t asked = server_.RequestCount();
  EXPECT_FALSE(Get(source_, "/octet.png").has_value());
  EXPECT_EQ(server_.RequestCount(), asked) << "a refusal is cached";
  Serve("/text.png", "not a picture");
  EXPECT_FALSE(Get(source_, "/text.png").has_value());
}

// A window left open for weeks meets a new picture with every few posts: what it keeps of
// them must stay within what one document can show, however many it met. The memory in use
// after many rounds of new pictures is that after the first round, give or take one picture.
TEST_F(HttpNewsImageSourceTest, KeptPicturesStayBoundedOverManyNewOnes) {
  constexpr std::size_t kSize = 256 * 1024;
  Serve("/p.png", Png(kSize));
  int n = 0;
  const auto round = [&] {
    for (int i = 0; i < NewsLogic::kMaxPosts; ++i) {
      ASSERT_TRUE(Get(source_, "/p.png?" + std::to_string(n++)));
    }
  };
  round();
  round();
  const std::size_t after_first = mallinfo2().uordblks;
  for (int i = 0; i < 6; ++i) round();
  // Kept without a bound, the six rounds would add 180 pictures (45 MiB). The margin is for
  // the buffers the client and the test server's threads still hold at this moment.
  EXPECT_LT(mallinfo2().uordblks, after_first + 16 * kSize);
  // A picture of the document shown now is still not asked again.
  const std::size_t asked = server_.RequestCount();
  ASSERT_TRUE(Get(source_, "/p.png?" + std::to_string(n - 1)));
  EXPECT_EQ(server_.RequestCount(), asked);
}

TEST_F(HttpNewsImageSourceTest, NeverFollowsARedirect) {
  Serve("/target.png", Png(100));
  const std::string target = server_.Url("/target.png").ToString();
  server_.SetHandler("/moved.png", [=](const testing::HttpRecordedRequest&) {
    return testing::HttpReply{302, {{"Location", target}}, ""};
  });
  EXPECT_FALSE(Get(source_, "/moved.png").has_value());
  EXPECT_EQ(server_.RequestCount(), 1u);
}

// An https address is the one the picture rule lets through, and the only kind the HTTP
// client would follow a redirect for.
TEST_F(HttpNewsImageSourceTest, NeverFollowsARedirectOverHttps) {
  testing::TlsFront front(server_.Port());
  update::net::HttpClientOptions options = LauncherHttpClient::DefaultOptions();
  options.ca_file = front.CaFile();
  LauncherHttpClient client(options);
  HttpNewsImageSource source(client, 2s, HttpNewsImageSource::kMaxBytes,
                             [](const QString&) { return true; });
  Serve("/target.png", Png(100));
  const std::string target = front.Url("/target.png").ToString();
  server_.SetHandler("/moved.png", [=](const testing::HttpRecordedRequest&) {
    return testing::HttpReply{302, {{"Location", target}}, ""};
  });
  auto get = [&](const std::string& path) {
    const QString address = QString::fromStdString(front.Url(path).ToString());
    return SingleThreadPump::Run([&] { return source.GetAsync(address, {}); });
  };

  EXPECT_TRUE(get("/target.png").has_value()) << "the front serves pictures";
  EXPECT_FALSE(get("/moved.png").has_value());
  EXPECT_EQ(server_.RequestCount(), 2u) << "only the allowed address is asked";
}

TEST_F(HttpNewsImageSourceTest, ASlowServerIsCutAtTheTimeout) {
  HttpNewsImageSource quick(client_, 100ms, HttpNewsImageSource::kMaxBytes,
                            [](const QString&) { return true; });
  Serve("/slow.png", Png(100));
  testing::HttpFault fault;
  fault.header_delay = 3s;
  server_.SetFault("/slow.png", fault);
  server_.SetHandler("/slow.png", {});
  server_.SetPatternBody("/slow.png", 100);
  EXPECT_FALSE(Get(quick, "/slow.png").has_value());
}

TEST_F(HttpNewsImageSourceTest, RefusedAddressesAreNotAskedOrCached) {
  int rule_calls = 0;
  HttpNewsImageSource strict(client_, 2s, HttpNewsImageSource::kMaxBytes, [&](const QString&) {
    ++rule_calls;
    return false;
  });
  Serve("/pic.png", Png(100));
  EXPECT_FALSE(Get(strict, "/pic.png").has_value());
  EXPECT_FALSE(Get(strict, "/pic.png").has_value());
  EXPECT_EQ(rule_calls, 2) << "a refusal by the rule is not cached";
  EXPECT_EQ(server_.RequestCount(), 0u);
  EXPECT_FALSE(SingleThreadPump::Run([&] {
                 return source_.GetAsync(QStringLiteral("file:///etc/passwd"), {});
               }).has_value());
  EXPECT_FALSE(HttpNewsImageSource::IsAllowedPicture(
      QString::fromStdString(server_.Url("/pic.png").ToString())));
}

}  // namespace
}  // namespace wn6::launcher
