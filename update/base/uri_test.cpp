#include "update/base/uri.h"

#include <gtest/gtest.h>

#include "update/base/errors.h"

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
      {"https://h:/x", "https://h/x", "h", 443, true, "/x"},
      {"https://h:0443", "https://h/", "h", 443, true, "/"},
      {"wss://h:443/", "wss://h/", "h", 443, true, "/"},
      {"unknown://h:80/", "unknown://h:80/", "h", 80, false, "/"},
      {"unknown://h/", "unknown://h/", "h", -1, true, "/"},
      // Numbers name the IPv4 address curl connects to, also when escaped.
      {"http://0x7f.1/", "http://127.0.0.1/", "127.0.0.1", 80, true, "/"},
      {"http://2130706433/", "http://127.0.0.1/", "127.0.0.1", 80, true, "/"},
      {"http://%31/", "http://0.0.0.1/", "0.0.0.1", 80, true, "/"},
      {"http://1.2.3.256/", "http://1.2.3.256/", "1.2.3.256", 80, true, "/"},
      {"https://[0:0::FFFF:102:304]/", "https://[::ffff:1.2.3.4]/", "[::ffff:1.2.3.4]", 443, true,
       "/"},
      {"https://ex%C3%A4mple/\xC3\xA4", "https://ex\xC3\xA4mple/\xC3\xA4", "ex\xC3\xA4mple", 443,
       true, "/\xC3\xA4"},
      {"https://h/%7e/%zz/a<b", "https://h/%7e/%zz/a<b", "h", 443, true, "/%7e/%zz/a<b"},
      {"https://h/#a#b?c", "https://h/#a#b?c", "h", 443, true, "/"},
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
      "https://u@/x",
      "https://:80/x",
      "https://h:8a/",
      "https://h:80:80/",
      "https://[::1/",
      "https://[::1]x/",
      "https://[v1.x]/",
      "https://h\\x/",
      "https://h,x/",
      // Stricter than curl, which took these.
      "1a://h/",
      "+a://h/",
      "https://a|b/",
      "https://a%zz/",
      "https://a%25b/",
      "https://a%7Fb/",
      "https://[fe80::1%25eth0]/",
      "file://",
      "file://host/x",
      "file:/x",
      "file:///c:/x",
      "file:///x/../c:/y",
      "file:///x?q",
      "file:///a%2Fb",
      "file:///a/%2e%2e/b",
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
  EXPECT_TRUE(Uri::Parse("https://@example.com/").HasUserInfo());
  EXPECT_FALSE(Uri::Parse("https://example.com/").HasUserInfo());
  const Uri uri = Uri::Parse("HTTPS://U:p@[::1]:8/");
  EXPECT_EQ(uri.ToString(), "https://U:p@[::1]:8/") << "user information is kept as written";
  EXPECT_EQ(uri.Host(), "[::1]");
  EXPECT_EQ(uri.Port(), 8);
  EXPECT_FALSE(Uri::TryParse("https://a@b@c/").has_value());
  EXPECT_FALSE(Uri::TryParse("https://a b@c/").has_value());
}

TEST(UriTest, TheDisplayFormMasksUserInformationOnly) {
  struct Case {
    const char* text;
    const char* shown;
  };
  const Case cases[] = {
      {"https://user:secret@mirror.example/wn6/", "https://***@mirror.example/wn6/"},
      {"https://user@mirror.example/wn6/", "https://***@mirror.example/wn6/"},
      {"https://@mirror.example/", "https://***@mirror.example/"},
      {"https://us%40er:se%3Acr%2Fet@mirror.example/", "https://***@mirror.example/"},
      {"http://u:p@[0:0::1]:8080/a?q=1#f", "http://***@[::1]:8080/a?q=1#f"},
      {"https://u:p@Mirror.Example:443/x", "https://***@mirror.example/x"},
      {"https://u:p@mirror.example:8443/x", "https://***@mirror.example:8443/x"},
      // An "@" after the authority is no user information.
      {"https://mirror.example/a@b?c=d@e", "https://mirror.example/a@b?c=d@e"},
      {"https://mirror.example/", "https://mirror.example/"},
      {"http://[::1]:9/", "http://[::1]:9/"},
      {"file:///srv/a@b", "file:///srv/a@b"},
  };
  for (const Case& c : cases) {
    const Uri uri = Uri::Parse(c.text);
    EXPECT_EQ(uri.ToDisplayString(), c.shown) << c.text;
    EXPECT_EQ(uri.ToString().find("***"), std::string::npos) << "the request keeps it";
  }
}

// Text that does not parse is masked by its form: from where the address starts to its
// last "@", so an unescaped "@", blank or "//" in a password does not end the mask early.
TEST(UriTest, MaskUserInfoCoversAddressesThatDoNotParse) {
  struct Case {
    const char* text;
    const char* shown;
  };
  const Case cases[] = {
      {"mirror = ftp://user:secret@mirror.example/", "mirror = ftp://***@mirror.example/"},
      {"mirror = https://u:pa@ss@mirror.example/", "mirror = https://***@mirror.example/"},
      {"mirror = https://u:my secret@mirror example/", "mirror = https://***@mirror example/"},
      {"mirror = https://u:a//b@mirror.example/", "mirror = https://***@mirror.example/"},
      {"mirror=user:secret@mirror.example", "mirror=***@mirror.example"},
      {"user:secret@mirror.example", "***@mirror.example"},
      {"'u:p@h'", "'***@h'"},
      {"mirror = https://mirror.example/wn6/", "mirror = https://mirror.example/wn6/"},
      // Of an address that parses only the user information is masked, if it has any.
      {"status = http://Mirror.example/a@2x?b@c", "status = http://Mirror.example/a@2x?b@c"},
      {"status = http://u:p@Mirror.example/a@2x", "status = http://***@Mirror.example/a@2x"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(MaskUserInfo(c.text), c.shown) << c.text;

  try {
    Uri::Parse("https://u:secret@bad host/");
    FAIL() << "expected ArgumentException";
  } catch (const ArgumentException& e) {
    EXPECT_STREQ(e.what(), "invalid URI 'https://***@bad host/'");
  }
  try {
    Uri::Parse("https://h/").Resolve("https://u:secret@bad host/");
    FAIL() << "expected ArgumentException";
  } catch (const ArgumentException& e) {
    EXPECT_STREQ(e.what(), "invalid URI reference 'https://***@bad host/'");
  }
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

TEST(UriTest, ResolvesTheExamplesOfRfc3986) {
  const Uri base = Uri::Parse("http://a/b/c/d;p?q");
  const std::pair<const char*, const char*> cases[] = {
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g/"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"g#s", "http://a/b/c/g#s"},
      {"g?y#s", "http://a/b/c/g?y#s"},
      {";x", "http://a/b/c/;x"},
      {"g;x?y#s", "http://a/b/c/g;x?y#s"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../g", "http://a/g"},
      {"../../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},
      {"./g/.", "http://a/b/c/g/"},
      {"g/../h", "http://a/b/c/h"},
      {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
      {"g;x=1/../y", "http://a/b/c/y"},
      {"g?y/../x", "http://a/b/c/g?y/../x"},
      {"g#s/../x", "http://a/b/c/g#s/../x"},
  };
  for (const auto& [reference, expected] : cases) {
    SCOPED_TRACE(reference);
    auto resolved = base.TryResolve(reference);
    ASSERT_TRUE(resolved.has_value());
    EXPECT_EQ(resolved->ToString(), expected);
  }
}

// Where curl's resolver, which these addresses went through before, answered otherwise.
TEST(UriTest, ResolvesByTheRfcWhereCurlDidNot) {
  struct Case {
    const char* base;
    const char* reference;
    const char* expected;  // nullptr: refused
  };
  const Case cases[] = {
      {"https://h/a/b#x/y", "c", "https://h/a/c"},
      {"https://h/a/b#f", "?q", "https://h/a/b?q"},
      {"https://h/a//b", "c", "https://h/a//c"},
      {"https://h/a/b", ".//c", "https://h/a//c"},
      {"file:///", "packs/1.pack", "file:///packs/1.pack"},
      {"https://h/a/", "x?a b#c d", "https://h/a/x?a%20b#c%20d"},
      {"https://h/a/", "\xC3\xA4", "https://h/a/\xC3\xA4"},
      {"https://h/a/", "//g/a b", "https://g/a%20b"},
      {"https://h/a/", "file:///x", "file:///x"},
      {"file:///srv/", "//localhost/x", "file:///x"},
      {"https://h/a/", "https:/g", nullptr},
      {"https://h/a/", "https:///g", nullptr},
      {"https://h/a/", "///g", nullptr},
      {"https://h/a/", "//", nullptr},
      {"https://h/a/", "//g h/", nullptr},
      {"https://h/a/", "1a://g/", nullptr},
      {"https://h/a/", "a_b:c", nullptr},
      {"https://h/a/", ":c", nullptr},
      {"https://h/a/", "file:/x", nullptr},
      {"https://h/a/", "x\ny", nullptr},
      {"file:///srv/", "?q", nullptr},
      {"file:///srv/", "//host/x", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " + " + c.reference);
    const auto resolved = Uri::Parse(c.base).TryResolve(c.reference);
    if (c.expected == nullptr) {
      EXPECT_FALSE(resolved.has_value()) << resolved->ToString();
    } else {
      ASSERT_TRUE(resolved.has_value());
      EXPECT_EQ(resolved->ToString(), c.expected);
    }
  }
}

TEST(UriTest, FileUrlsMapToLocalPaths) {
  auto uri = Uri::Parse("file:///srv/mirror%20one/%C3%A4.json");
  EXPECT_TRUE(uri.IsFile());
  EXPECT_EQ(uri.Host(), "");
  EXPECT_EQ(uri.LocalPath(), std::filesystem::path("/srv/mirror one/\xC3\xA4.json"));
  EXPECT_EQ(uri.Port(), -1);
  EXPECT_EQ(Uri::Parse("file://localhost/tmp/x"), Uri::Parse("file:///tmp/x"));
  EXPECT_EQ(Uri::Parse("FILE://127.0.0.1/tmp/x#f").ToString(), "file:///tmp/x#f");
  EXPECT_EQ(Uri::Parse("file:///tmp/a%zz").LocalPath(), std::filesystem::path("/tmp/a%zz"));

  auto from_path = Uri::FromLocalPath("/tmp/a b/c#d?e%f");
  EXPECT_EQ(from_path.ToString(), "file:///tmp/a%20b/c%23d%3Fe%25f");
  EXPECT_EQ(from_path.LocalPath(), std::filesystem::path("/tmp/a b/c#d?e%f"));
  EXPECT_EQ(Uri::FromLocalPath("/srv/./m/../c:/").ToString(), "file:///srv/c%3A/");
  EXPECT_EQ(Uri::TryParse(from_path.ToString()), from_path);

  EXPECT_THROW(Uri::FromLocalPath("relative/path"), ArgumentException);
  EXPECT_THROW(Uri::FromLocalPath("/tmp/a\nb"), ArgumentException);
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
