#include "launcher/core/config/launcher_config.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"
#include "update/base/errors.h"
#include "update/base/utf8.h"

namespace wn6::launcher {
namespace {

using update::Uri;

std::vector<std::string> Texts(const std::vector<Uri>& uris) {
  std::vector<std::string> out;
  for (const auto& u : uris) out.push_back(u.ToString());
  return out;
}

TEST(LauncherConfigTest, DefaultsAlone) {
  const LauncherConfig config;
  EXPECT_EQ(Texts(config.Mirrors()), std::vector<std::string>{"https://cdn.wn6.example/"});
  EXPECT_EQ(Texts(config.Fallbacks()),
            std::vector<std::string>{"https://www.wn6.example/launcher/"});
  EXPECT_EQ(config.SessionBase().ToString(), "https://www.wn6.example/launcher/");
  EXPECT_EQ(config.StatusUrl().ToString(), "https://www.wn6.example/launcher/status.json");
  EXPECT_TRUE(config.CommunityLinks().empty());
  EXPECT_FALSE(config.Endpoints());
  EXPECT_FALSE(config.HasMirror() || config.HasFallback() || config.HasStatus() ||
               config.HasWebsite() || config.HasSession());
}

TEST(LauncherConfigTest, ParsesIniLines) {
  const auto config = LauncherConfig::Parse({
      "[urls]",
      "; a comment line",
      "  MIRROR =  https://a.example/game  # first mirror",
      "mirror=https://b.example/",
      "fallback = https://b.example/",
      "fallback = https://c.example",
      "status = https://s.example/one.json",
      "status = https://s.example/two.json",
      "session = http://127.0.0.1:8080/api",
      "website = http://www.example/",  // plain http to a public host: refused
      "mirror = ftp://a.example/",
      "mirror = relative/path",
      "=https://x.example/",
      "colour = https://x.example/",
      "no equals sign here",
  });
  EXPECT_EQ(Texts(config.Mirrors()),
            (std::vector<std::string>{"https://a.example/game/", "https://b.example/"}));
  EXPECT_EQ(Texts(config.BaseUrls()),
            (std::vector<std::string>{"https://a.example/game/", "https://b.example/",
                                      "https://c.example/"}));
  EXPECT_EQ(Texts(config.ConfiguredBaseUrls()),
            (std::vector<std::string>{"https://a.example/game/", "https://b.example/",
                                      "https://b.example/", "https://c.example/"}));
  EXPECT_EQ(config.StatusUrl().ToString(), "https://s.example/two.json");
  EXPECT_EQ(config.SessionBase().ToString(), "http://127.0.0.1:8080/api/");
  EXPECT_TRUE(config.HasStatus() && config.HasSession() && config.HasMirror());
  EXPECT_FALSE(config.HasWebsite());
  EXPECT_EQ(config.Ignored(), (std::vector<std::string>{
                                  "website = http://www.example/",
                                  "mirror = ftp://a.example/",
                                  "mirror = relative/path",
                                  "=https://x.example/",
                                  "colour = https://x.example/",
                                  "no equals sign here",
                              }));
}

TEST(LauncherConfigTest, EnsureSlash) {
  // The "/" goes at the end of the path, before a query; a fragment is dropped.
  struct Case {
    std::string address;
    std::string folder;
  } cases[] = {
      {"https://a.example/game", "https://a.example/game/"},
      {"https://a.example/game/", "https://a.example/game/"},
      {"https://a.example/game?key=1", "https://a.example/game/?key=1"},
      {"https://a.example/game#top", "https://a.example/game/"},
      {"https://a.example/game?key=1#top", "https://a.example/game/?key=1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LauncherConfig::EnsureSlash(Uri::Parse(c.address)).ToString(), c.folder) << c.address;
  }
  // In the file a mirror or fallback with a query is a folder of its path; a session base with
  // one is an ignored line (every session request would lose it); the status address keeps
  // its query.
  const auto config = LauncherConfig::Parse({
      "mirror = https://a.example/game?key=1",
      "mirror = https://b.example/game",
      "fallback = https://c.example/x?k",
      "session = https://s.example/api?key=1",
      "status = https://s.example/status.json?v=2",
  });
  EXPECT_EQ(Texts(config.Mirrors()),
            (std::vector<std::string>{"https://a.example/game/?key=1", "https://b.example/game/"}));
  EXPECT_EQ(Texts(config.Fallbacks()), std::vector<std::string>{"https://c.example/x/?k"});
  EXPECT_EQ(config.Mirrors()[0].Resolve("channels/live/release.json").ToString(),
            "https://a.example/game/channels/live/release.json");
  EXPECT_FALSE(config.HasSession());
  EXPECT_EQ(config.StatusUrl().ToString(), "https://s.example/status.json?v=2");
  EXPECT_EQ(config.Ignored(), std::vector<std::string>{"session = https://s.example/api?key=1"});
}

TEST(LauncherConfigTest, OnlyIgnoredLinesGiveDefaults) {
  const auto config = LauncherConfig::Parse({"nonsense", "mirror = ftp://x.example/"});
  EXPECT_EQ(Texts(config.Mirrors()), Texts(LauncherConfig().Mirrors()));
  EXPECT_FALSE(config.HasMirror());
  EXPECT_EQ(config.Ignored().size(), 2u);
}

// A private mirror's address is taken with its user information, which its requests need;
// a line that is not taken is kept for the log with the user information masked.
TEST(LauncherConfigTest, UserInformationIsKeptForRequestsAndMaskedInIgnoredLines) {
  const auto config = LauncherConfig::Parse({
      "mirror = https://player:secret@a.example/wn6",
      "fallback = http://player:secret@b.example/wn6/",
      "mirrors = https://player:secret@a.example/wn6/",
      "session = https://player:secret@s.example/api?key=1",
      "https://player:secret@a.example/",
  });
  EXPECT_EQ(Texts(config.Mirrors()),
            std::vector<std::string>{"https://player:secret@a.example/wn6/"});
  EXPECT_EQ(config.Ignored(), (std::vector<std::string>{
                                  "fallback = http://***@b.example/wn6/",
                                  "mirrors = https://***@a.example/wn6/",
                                  "session = https://***@s.example/api?key=1",
                                  "https://***@a.example/",
                              }));
}

TEST(LauncherConfigTest, LoopbackHosts) {
  for (const char* host : {"localhost", "LocalHost", "127.0.0.1", "127.1.2.3", "[::1]"}) {
    EXPECT_TRUE(IsLoopbackHost(host)) << host;
  }
  for (const char* host :
       {"127.0.0.1.evil.example", "128.0.0.1", "localhost.example", "[::2]", "127.0.0"}) {
    EXPECT_FALSE(IsLoopbackHost(host)) << host;
  }
}

TEST(LauncherConfigTest, LoadsTheFile) {
  testing::TempDir dir;
  EXPECT_EQ(Texts(LauncherConfig::Load(dir.path().string()).Mirrors()),
            Texts(LauncherConfig().Mirrors()));
  testing::WriteFile(
      dir / "launcher.ini",
      "\xEF\xBB\xBFmirror = https://a.example/\r\nstatus=https://s.example/x\rjunk\xE9\n");
  const auto config = LauncherConfig::Load(dir.path().string());
  EXPECT_EQ(Texts(config.Mirrors()), std::vector<std::string>{"https://a.example/"});
  EXPECT_EQ(config.StatusUrl().ToString(), "https://s.example/x");
  EXPECT_EQ(config.Ignored(), std::vector<std::string>{"junk\xEF\xBF\xBD"});

  // A folder named like the file, or a folder path that is a file, is no file: the defaults.
  testing::TempDir other;
  std::filesystem::create_directory(other / "launcher.ini");
  EXPECT_EQ(Texts(LauncherConfig::Load(other.path().string()).Mirrors()),
            Texts(LauncherConfig().Mirrors()));
  EXPECT_FALSE(LauncherConfig::Load((dir / "launcher.ini").string()).HasMirror());

  // A file far larger than any hand-written configuration is refused, not read whole.
  testing::TempDir huge;
  std::string lines;
  while (lines.size() <= LauncherConfig::kMaxFileBytes) lines += "; padding padding padding\n";
  testing::WriteFile(huge / "launcher.ini", lines);
  EXPECT_THROW(LauncherConfig::Load(huge.path().string()), update::LocalFileException);
  lines.resize(LauncherConfig::kMaxFileBytes);
  testing::WriteFile(huge / "launcher.ini", lines);
  EXPECT_NO_THROW(LauncherConfig::Load(huge.path().string()));

  // A FIFO under the name is no configuration, and nobody will ever write to it.
  testing::TempDir fifo;
  ASSERT_EQ(::mkfifo((fifo / "launcher.ini").c_str(), 0600), 0);
  EXPECT_THROW(LauncherConfig::Load(fifo.path().string()), update::LocalFileException);
}

// The file as a text editor may save it: UTF-16 in either byte order, with its mark.
std::string Utf16WithMark(std::string_view utf8, bool big_endian) {
  std::string out = big_endian ? "\xFE\xFF" : "\xFF\xFE";
  const auto unit = [&](char32_t u) {
    const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
    out += big_endian ? hi : lo;
    out += big_endian ? lo : hi;
  };
  for (std::size_t pos = 0; pos < utf8.size();) {
    const char32_t cp = update::NextCodePoint(utf8, pos);
    if (cp > 0xFFFF) {
      unit(0xD800 + ((cp - 0x10000) >> 10));
      unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      unit(cp);
    }
  }
  return out;
}

// Everything a configuration read from the file holds.
std::vector<std::string> Summary(const LauncherConfig& c) {
  std::vector<std::string> out = Texts(c.Mirrors());
  for (const auto& f : Texts(c.Fallbacks())) out.push_back("fallback " + f);
  out.push_back("status " + c.StatusUrl().ToString());
  out.push_back("website " + c.Website().ToString());
  out.push_back("session " + c.SessionBase().ToString());
  for (const auto& line : c.Ignored()) out.push_back("ignored " + line);
  for (const bool flag :
       {c.HasMirror(), c.HasFallback(), c.HasStatus(), c.HasWebsite(), c.HasSession()}) {
    out.push_back(flag ? "1" : "0");
  }
  return out;
}

TEST(LauncherConfigTest, FileSavedAsUtf16ReadsLikeItsUtf8Twin) {
  const std::string text =
      "[launcher]\r\nMirror = https://a.example/m\r\nfallback=https://b.example/\n"
      "; caf\xC3\xA9\nstatus=https://s.example/status.json # note\r\n"
      "session=https://c.example/api\rwebsite=https://w.example/\r\n"
      "theme=dark \xF0\x9F\x98\x80\r\n";
  testing::TempDir dir;
  testing::WriteFile(dir / "launcher.ini", text);
  const std::vector<std::string> expected = Summary(LauncherConfig::Load(dir.path().string()));
  ASSERT_EQ(expected.back(), "1");  // the twin was read
  ASSERT_EQ(LauncherConfig::Load(dir.path().string()).Ignored(),
            std::vector<std::string>{"theme=dark \xF0\x9F\x98\x80"});
  for (const bool big_endian : {false, true}) {
    testing::WriteFile(dir / "launcher.ini", Utf16WithMark(text, big_endian));
    EXPECT_EQ(Summary(LauncherConfig::Load(dir.path().string())), expected)
        << (big_endian ? "UTF-16 BE" : "UTF-16 LE");
  }
}

update::VerifiedEndpoints Verified(update::EndpointsDoc doc) {
  return {std::make_shared<const update::EndpointsDoc>(std::move(doc)),
          std::make_shared<const std::string>("{}"), std::make_shared<const std::string>("s"),
          "test"};
}

TEST(LauncherConfigTest, MergesTheEndpointList) {
  update::EndpointsDoc doc;
  doc.channel_origins = std::vector<update::ChannelOrigin>{
      {"https://m2.example", 2, "mirror"},
      {"https://m1.example", 1, "mirror"},
      {"https://f.example/x", 0, "fallback"},
  };
  doc.game_origins = std::vector<update::GameOrigin>{
      {"https://g2.example", 5}, {"https://retired.example", 1}, {"https://g1.example", 3}};
  doc.retired_hosts = std::vector<std::string>{"retired.example", "www.wn6.example"};
  doc.status_url = "https://status.example/s.json";
  doc.website = "http://insecure.example/";
  doc.community = std::vector<update::CommunityLink>{{"c", "https://forum.example/"}};
  const auto merged = LauncherConfig().WithEndpoints(Verified(doc));
  EXPECT_EQ(Texts(merged.Mirrors()),
            (std::vector<std::string>{"https://m1.example/", "https://m2.example/",
                                      "https://cdn.wn6.example/"}));
  // The default fallback's host is retired, so only the document's remains.
  EXPECT_EQ(Texts(merged.Fallbacks()), std::vector<std::string>{"https://f.example/x/"});
  EXPECT_EQ(merged.StatusUrl().ToString(), "https://status.example/s.json");
  EXPECT_EQ(merged.Website().ToString(), LauncherConfig().Website().ToString());
  EXPECT_EQ(merged.SessionBase().ToString(), "https://g1.example/launcher/");
  ASSERT_EQ(merged.CommunityLinks().size(), 1u);
  EXPECT_EQ(merged.CommunityLinks()[0].first, "forum.example");
  EXPECT_TRUE(merged.Endpoints());
}

TEST(LauncherConfigTest, IniWinsAndRetiredDefaultsStayWhenNothingElse) {
  update::EndpointsDoc doc;
  doc.retired_hosts = std::vector<std::string>{"cdn.wn6.example"};
  doc.game_origins = std::vector<update::GameOrigin>{{"https://retired.example", 0}};
  doc.retired_hosts->push_back("retired.example");
  doc.status_url = "https://status.example/s.json";
  const auto config = LauncherConfig::Parse({"status = https://mine.example/s.json"});
  const auto merged = config.WithEndpoints(Verified(doc));
  EXPECT_EQ(Texts(merged.Mirrors()), std::vector<std::string>{"https://cdn.wn6.example/"});
  EXPECT_EQ(merged.StatusUrl().ToString(), "https://mine.example/s.json");
  EXPECT_EQ(merged.SessionBase().ToString(), "https://www.wn6.example/launcher/");
  EXPECT_FALSE(config.WithEndpoints(std::nullopt).Endpoints());
}

}  // namespace
}  // namespace wn6::launcher
