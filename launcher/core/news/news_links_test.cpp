#include "launcher/core/news/news_links.h"

#include <gtest/gtest.h>

namespace wn6::launcher {
namespace {

struct GateCase {
  const char* address;  // UTF-8
  bool allowed;
};

void ExpectGate(const std::vector<GateCase>& cases, const QSet<QString>& hosts, bool picture) {
  for (const GateCase& c : cases) {
    EXPECT_EQ(NewsLinks::IsAllowed(QString::fromUtf8(c.address), hosts, picture), c.allowed)
        << c.address << (picture ? " (picture mode)" : " (link mode)");
  }
}

TEST(NewsLinksTest, LinkModeAcceptsOnlyHttpsOnTheChatHosts) {
  ExpectGate(
      {
          {"https://community.wn6.example/", true},
          {"https://community.wn6.example", true},
          {"https://chat.wn6.example/wn6", true},
          {"https://COMMUNITY.wn6.Example/Path", true},
          {"https://community.wn6.example./x", true},  // a trailing dot names the same host
          {"https://community.wn6.example:443/x", true},
          {"https://community.wn6.example:0443/x", true},
          {"https://community.wn6.example/x?next=/admin", true},  // the query is not the path
          {"https://community.wn6.example/u@v", true},  // an at sign after the first slash
          {"https://community.wn6.example/%41", true},
          {"http://community.wn6.example/", false},
          {"HTTPS://community.wn6.example/", false},
          {"https:/community.wn6.example/", false},
          {"https://", false},
          {"", false},
          {"https://other.example/", false},
          {"https://community.wn6.example.evil.example/", false},
          {"https://evilcommunity.wn6.example/", false},
          {"https://cdn.wn6.example/news", false},  // the picture host is not a link host
          {"https://user@community.wn6.example/", false},
          {"https://user:pw@community.wn6.example/", false},
          {"https://community.wn6.example@evil.example/", false},
          {"https://community.wn6.example:443@evil.example/", false},
          {"https://community.wn6.example?x@y", false},  // an at sign with no slash after it
          {"https://community.wn6.example#@evil.example/", false},
          {"https://community.wn6.example:8443/", false},
          {"https://community.wn6.example:/", false},
          {"https://community.wn6.example:44a/", false},
          {"https://community.wn6.example:99999999999443/", false},
          {"https://community.wn6.example/a b", false},
          {"https://community.wn6.example/a\tb", false},
          {"https://community.wn6.example/a\xc2\xa0"
           "b",
           false},  // no-break space
          {"https://community.wn6.example/\xe2\x80\xae"
           "gpj",
           false},  // right-to-left override
          {"https://community.wn6.example/\x01", false},
          {"https://community.wn6.example\\@evil.example/", false},
          {"https://community.wn6.example\\.evil.example/", false},
          {"https://commun%69ty.wn6.example/", false},
          {"https://community..wn6.example/", false},
          {"https://.community.wn6.example/", false},
          {"https://commu$nity.wn6.example/", false},
      },
      NewsLinks::BuiltInHosts(), false);
}

TEST(NewsLinksTest, LengthIsCountedInUtf16Units) {
  const QString base = QStringLiteral("https://community.wn6.example/");
  const QString at_limit = base + QString(500 - base.size(), u'a');
  EXPECT_TRUE(NewsLinks::IsAllowed(at_limit, NewsLinks::BuiltInHosts(), false));
  EXPECT_FALSE(NewsLinks::IsAllowed(at_limit + u'a', NewsLinks::BuiltInHosts(), false));
  // An astral character is two units.
  const QString astral =
      base + QString(500 - base.size() - 1, u'a') + QString::fromUtf8("\xf0\x9f\x98\x80");
  EXPECT_FALSE(NewsLinks::IsAllowed(astral, NewsLinks::BuiltInHosts(), false));
}

TEST(NewsLinksTest, BlockedPathsAreRefusedHoweverTheyAreSpelled) {
  ExpectGate(
      {
          {"https://community.wn6.example/admin", false},
          {"https://community.wn6.example/ADMIN/", false},
          {"https://community.wn6.example/admin/users", false},
          {"https://community.wn6.example/admin.php", false},
          {"https://community.wn6.example/admin;jsessionid=1", false},
          {"https://community.wn6.example//admin", false},
          {"https://community.wn6.example/x/..//admin", false},
          {"https://community.wn6.example/x//../admin", true},  // the browser keeps "/x/admin"
          {"https://community.wn6.example/%61dmin", false},
          {"https://community.wn6.example/%2561dmin", false},    // percent sign encoded as %25
          {"https://community.wn6.example/%252561dmin", false},  // three rounds are undone
          {"https://community.wn6.example/x/../admin", false},
          {"https://community.wn6.example/x/./../admin", false},
          {"https://community.wn6.example/./admin", false},
          {"https://community.wn6.example/../admin", false},
          {"https://community.wn6.example/x/%2e%2e/admin", false},
          {"https://community.wn6.example/x/%2E./admin", false},
          {"https://community.wn6.example/x/.%2e/admin", false},
          {"https://community.wn6.example/x/%252e%252e/admin", false},
          {"https://community.wn6.example/x%2f..%2fadmin", false},
          {"https://community.wn6.example/%2e/admin", false},
          {"https://community.wn6.example/admin?x=1", false},
          {"https://community.wn6.example/admin#top", false},
          {"https://community.wn6.example/internal/x", false},
          {"https://community.wn6.example/launcher/session", false},
          {"https://community.wn6.example/launcher/./session/", false},
          {"https://community.wn6.example/sdk", false},
          {"https://community.wn6.example/administrator", true},
          {"https://community.wn6.example/admins", true},
          {"https://community.wn6.example/launcher/sessions", true},
          {"https://community.wn6.example/x/admin", true},
          {"https://community.wn6.example/x/..admin", true},
          {"https://community.wn6.example/%25252561dmin", true},  // a fourth round is not made
          {"https://community.wn6.example/x/..%2/admin", true},
      },
      NewsLinks::BuiltInHosts(), false);
}

TEST(NewsLinksTest, IpLiteralsAndTheGameHostAreNeverAllowed) {
  // Every host below is in the allowed set, so only the gate's own tests can refuse them.
  const QSet<QString> hosts{QStringLiteral("127.0.0.1"),  QStringLiteral("2130706433"),
                            QStringLiteral("0x7f.0.0.1"), QStringLiteral("127.1"),
                            QStringLiteral("[::1]"),      QStringLiteral("::1"),
                            QStringLiteral("10.0.0.1"),   QStringLiteral("www.wn6.example"),
                            QStringLiteral("a1.example"), QStringLiteral("example.0x")};
  ExpectGate(
      {
          {"https://127.0.0.1/", false},
          {"https://2130706433/", false},
          {"https://0x7f.0.0.1/", false},
          {"https://0X7F.0.0.1/", false},
          {"https://127.1/", false},
          {"https://10.0.0.1./", false},
          {"https://[::1]/", false},
          {"https://[::1]:443/", false},
          {"https://www.wn6.example/", false},
          {"https://WWW.wn6.example./news", false},
          {"https://a1.example/", true},
          {"https://example.0x/", false},  // read as a number by browsers
      },
      hosts, false);
}

TEST(NewsLinksTest, InternationalHostsAreJudgedInTheirAsciiForm) {
  const QSet<QString> hosts{QStringLiteral("xn--bcher-kva.example")};
  ExpectGate(
      {
          {"https://b\xc3\xbc"
           "cher.example/",
           true},
          {"https://xn--bcher-kva.example/", true},
          {"https://B\xc3\x9c"
           "CHER.example/",
           true},
          {"https://bucher.example/", false},
      },
      hosts, false);
}

TEST(NewsLinksTest, PictureModeAcceptsOnlyTheCdnHost) {
  ExpectGate(
      {
          {"https://cdn.wn6.example/news/banner.png", true},
          {"https://CDN.wn6.example./news/banner.png", true},
          {"https://cdn.wn6.example:443/a.webp", true},
          {"https://community.wn6.example/a.png", false},
          {"https://www.wn6.example/a.png", false},
          {"http://cdn.wn6.example/a.png", false},
          {"https://cdn.wn6.example/admin/a.png", false},
          {"https://cdn.wn6.example/x/%2e%2e/sdk/a.png", false},
          {"https://cdn.wn6.example.evil.example/a.png", false},
      },
      NewsLinks::BuiltInHosts(), true);
}

TEST(NewsLinksTest, CleanDropsControlAndDirectionCharacters) {
  struct Case {
    QString text;
    bool keep_line_breaks;
    QString expected;
  };
  const std::vector<Case> cases{
      {QStringLiteral("a\tb\nc\rd"), false, QStringLiteral("abcd")},
      {QStringLiteral("a\tb\nc\rd"), true, QStringLiteral("a\tb\ncd")},
      {QString::fromUtf8("x\u202ey\u2066z\u2069!"), true, QStringLiteral("xyz!")},
      {QString::fromUtf8("\x7f\xc2\x85\xc2\x9f"
                         "ok\xc2\xa0"),
       false, QString::fromUtf8("ok\xc2\xa0")},
      {QString::fromUtf8("caf\xc3\xa9 \xf0\x9f\x98\x80"), false,
       QString::fromUtf8("caf\xc3\xa9 \xf0\x9f\x98\x80")},
      {QString(), true, QString()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NewsLinks::Clean(c.text, c.keep_line_breaks), c.expected) << c.text.toStdString();
  }
}

TEST(NewsLinksTest, MatchesPrefixNeedsASeparatorAfterThePrefix) {
  const QString prefix = QStringLiteral("/admin");
  EXPECT_TRUE(NewsLinks::MatchesPrefix(QStringLiteral("/admin"), prefix));
  EXPECT_TRUE(NewsLinks::MatchesPrefix(QStringLiteral("/admin/"), prefix));
  EXPECT_TRUE(NewsLinks::MatchesPrefix(QStringLiteral("/admin."), prefix));
  EXPECT_TRUE(NewsLinks::MatchesPrefix(QStringLiteral("/admin;"), prefix));
  EXPECT_FALSE(NewsLinks::MatchesPrefix(QStringLiteral("/adminx"), prefix));
  EXPECT_FALSE(NewsLinks::MatchesPrefix(QStringLiteral("/admi"), prefix));
  EXPECT_FALSE(NewsLinks::MatchesPrefix(QStringLiteral("/x/admin"), prefix));
}

}  // namespace
}  // namespace wn6::launcher
