/*
 * Checks the masking on fixed pairs first and then on the pairs of the account running the test.
 * The fixed ones show the order of pairs, case-insensitive matching beyond ASCII and the refusal
 * of texts that are too short.
 */
#include "launcher/core/redaction.h"

#include <QDir>

#include <vector>

#include <gtest/gtest.h>

#include "launcher/core/qt_print_test_support.h"

namespace wn6::launcher {
namespace {

TEST(RedactionTest, MaskingIgnoresCaseAndRunsInOrder) {
  // The second text is contained in the first, so the order shows: swapped, "/home/Ärnö/Games"
  // would become "/home/<user>/Games".
  const std::vector<Redaction> pairs = {
      {QStringLiteral("/home/Ärnö"), QStringLiteral("%USERPROFILE%")},
      {QStringLiteral("Ärnö"), QStringLiteral("<user>")}};
  struct Case {
    QString message;
    QString masked;
  };
  // The doubled name checks that the search resumes directly behind a match; the last two messages
  // must come back unchanged.
  const std::vector<Case> cases = {
      {QStringLiteral("/home/Ärnö/Games/x.log"), QStringLiteral("%USERPROFILE%/Games/x.log")},
      {QStringLiteral("/HOME/äRNÖ/a and /home/ärnö/b"),
       QStringLiteral("%USERPROFILE%/a and %USERPROFILE%/b")},
      {QStringLiteral("user ÄRNÖ signed in"), QStringLiteral("user <user> signed in")},
      {QStringLiteral("ärnöärnö"), QStringLiteral("<user><user>")},
      {QStringLiteral("nothing to hide"), QStringLiteral("nothing to hide")},
      {QString(), QString()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Redact(pairs, c.message), c.masked) << c.message.toStdString();
  }
}

TEST(RedactionTest, ShortOrEmptyTextsAreNeverMasked) {
  std::vector<Redaction> pairs;
  AddRedaction(pairs, QStringLiteral("a"), QStringLiteral("<user>"));
  AddRedaction(pairs, QString(), QStringLiteral("%USERPROFILE%"));
  AddRedaction(pairs, QStringLiteral("ab"), QStringLiteral("<user>"));
  // Just the two-letter pair got in, so the lone "a" stays while the "ab" inside "cab" is masked.
  ASSERT_EQ(pairs.size(), 1u);
  EXPECT_EQ(Redact(pairs, QStringLiteral("a cab")), QStringLiteral("a c<user>"));

  // A pair made directly with an empty text masks nothing and never stalls the search.
  EXPECT_EQ(Redact({{QString(), QStringLiteral("<user>")}}, QStringLiteral("a cab")),
            QStringLiteral("a cab"));
}

TEST(RedactionTest, TheUsersPairsHideTheProfileFolderFirst) {
  const std::vector<Redaction> pairs = UserRedactions();
  ASSERT_FALSE(pairs.empty());
  EXPECT_EQ(pairs[0], (Redaction{QDir::homePath(), QStringLiteral("%USERPROFILE%")}));
  // The account name depends on the machine and is left out when empty or one character long, so
  // the second pair is checked only if it is there.
  if (pairs.size() > 1) {
    EXPECT_EQ(pairs[1].replacement, QStringLiteral("<user>"));
  }
  EXPECT_EQ(Redact(pairs, QDir::homePath() + QStringLiteral("/x")),
            QStringLiteral("%USERPROFILE%/x"));
}

}  // namespace
}  // namespace wn6::launcher
