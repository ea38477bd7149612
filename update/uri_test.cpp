#include "update/uri.h"

#include <gtest/gtest.h>

#include "update/errors.h"

namespace wn6::update {
namespace {

TEST(UriTest, ParsesAbsoluteUrisIntoOneCanonicalText) {
  struct Case {
    const char* text;
    const char* canonical;
    const char* host;
    int port;
    bool default_port;
    const char* path;
  };
  const Case cases[] = {
      {"https://example.com", "https://example.com/", "example.com", 443, true, "/"},
      {"HTTPS://Example.COM/A", "https://example.com/A", "example.com", 443, true, "/A"},
      {"https://example.com:443/x", "https://example.com/x", "example.com", 443, true, "/x"},
      {"http://h:8080/a/./b/../c?q=1#f", "http://h:8080/a/c?q=1#f", "h", 8080, false, "/a/c"},
      {"https://ex%41mple.com/", "https://example.com/", "example.com", 443, true, "/"},
      {"https://[::1]:9/x", "https://[::1]:9/x", "[::1]", 9, false, "/x"},
      {"https://h/a%20b/", "https://h/a%20b/", "h", 443, true, "/a%20b/"},
      {"https://h/p?", "https://h/p", "h", 443, true, "/p"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto uri = Uri::TryParse(c.text);
    ASSERT_TRUE(uri.has_value());
    EXPECT_EQ(uri->ToString(), c.canonical);
    EXPECT_EQ(uri->Host(), c.host);
    EXPECT_EQ(uri->Port(), c.port);
    EXPECT_EQ(uri->IsDefaultPort(), c.default_port);
    EXPECT_EQ(uri->Path(), c.path);
    EXPECT_FALSE(uri->IsFile());
    EXPECT_EQ(Uri::Parse(c.canonical), *uri) << "the canonical text parses to itself";
  }
}

TEST(UriTest, RefusesTextThatIsNotAnAbsoluteUri) {
  const char* cases[] = {
      "",
      "example.com/x",
      "/tmp/x",
      "channels/live/release.json",
      "https://",
      "https://exa mple.com/",
      "https://example.com/a b",
      "https://example.com/a\r\nb",
      "https://example.com:99999/",
      "file:///tmp/a%00b",
      "mailto:someone@example.com",
      "https:///x",  // no host: curl would take "x" as the host
      "https:/h/x",
      "https:h/x",
      "https://?q",
      "https://#f",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(Uri::TryParse(text).has_value());
  }
  EXPECT_FALSE(Uri::TryParse(std::string_view("https://h/a\0b", 13)).has_value());
  try {
    Uri::Parse("nowhere");
    FAIL() << "expected ArgumentException";
  } catch (const ArgumentException& e) {
    EXPECT_STREQ(e.what(), "invalid URI 'nowhere'");
  }
}

TEST(UriTest, ReportsUserInformation) {
  EXPECT_TRUE(Uri::Parse("https://user@example.com/").HasUserInfo());
  EXPECT_TRUE(Uri::Parse("https://user:secret@example.com/").HasUserInfo());
  EXPECT_FALSE(Uri::Parse("https://example.com/").HasUserInfo());
}

TEST(UriTest, ResolvesReferencesAgainstABase) {
  struct Case {
    const char* base;
    const char* reference;
    const char* expected;
  };
  const Case cases[] = {
      {"https://h/base/", "channels/live/release.json",
       "https://h/base/channels/live/release.json"},
      {"https://h/base", "channels/live/release.json", "https://h/channels/live/release.json"},
      {"https://h/base/", "/abs", "https://h/abs"},
      {"https://h/a/b/", "../c", "https://h/a/c"},
      {"https://h/base/", "https://other.example/x", "https://other.example/x"},
      {"https://h/base/", "packs/a b.pack", "https://h/base/packs/a%20b.pack"},
      {"https://h/base/x?q#f", "", "https://h/base/x?q"},
      {"file:///srv/mirror/", "packs/1.pack", "file:///srv/mirror/packs/1.pack"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " + " + c.reference);
    auto resolved = Uri::Parse(c.base).TryResolve(c.reference);
    ASSERT_TRUE(resolved.has_value());
    EXPECT_EQ(resolved->ToString(), c.expected);
  }
  EXPECT_THROW(Uri::Parse("https://h/").Resolve("https://exa mple/"), ArgumentException);
}

TEST(UriTest, FileUrlsMapToLocalPaths) {
  auto uri = Uri::Parse("file:///srv/mirror%20one/%C3%A4.json");
  EXPECT_TRUE(uri.IsFile());
  EXPECT_EQ(uri.Host(), "");
  EXPECT_EQ(uri.LocalPath(), std::filesystem::path("/srv/mirror one/\xC3\xA4.json"));
  EXPECT_EQ(Uri::Parse("file://localhost/tmp/x"), Uri::Parse("file:///tmp/x"));

  auto from_path = Uri::FromLocalPath("/tmp/a b/c#d?e%f");
  EXPECT_EQ(from_path.LocalPath(), std::filesystem::path("/tmp/a b/c#d?e%f"));
  EXPECT_EQ(Uri::TryParse(from_path.ToString()), from_path);

  EXPECT_THROW(Uri::FromLocalPath("relative/path"), ArgumentException);
  EXPECT_THROW(Uri::Parse("https://h/x").LocalPath(), InvalidOperationException);
}

TEST(UriTest, EqualityFollowsTheCanonicalText) {
  EXPECT_EQ(Uri::Parse("HTTPS://H.example:443"), Uri::Parse("https://h.example/"));
  EXPECT_NE(Uri::Parse("https://h.example/a"), Uri::Parse("https://h.example/A"));
  EXPECT_NE(Uri::Parse("https://h.example/"), Uri::Parse("http://h.example/"));
  EXPECT_NE(Uri::Parse("https://h.example/base"), Uri::Parse("https://h.example/base/"));
}

}  // namespace
}  // namespace wn6::update

namespace wn6::update {
namespace {

TEST(ReleasePathReferenceTest, EscapesEachSegmentAsData) {
  struct Case {
    std::string path, reference;
  } cases[] = {
      {"data/file.bin", "data/file.bin"},
      {"my maps/a#1.dat", "my%20maps/a%231.dat"},
      {"100%/x", "100%25/x"},
      {"caf\xC3\xA9/x", "caf%C3%A9/x"},
  };
  const Uri base = Uri::Parse("https://cdn.example/game/");
  for (const auto& c : cases) {
    EXPECT_EQ(ReleasePathReference(c.path), c.reference);
    EXPECT_EQ(base.Resolve(ReleasePathReference(c.path)).ToString(),
              "https://cdn.example/game/" + c.reference);
  }
}

}  // namespace
}  // namespace wn6::update
