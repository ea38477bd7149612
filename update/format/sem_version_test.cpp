/*
 * Checks version parsing, ordering, hashing and the constructor's range checks through the public
 * members alone. The table tests pass each row's text along as the failure message, so a failing
 * row names itself. Outside the two parsing tables, results of TryParse are dereferenced at once,
 * so a text added there has to be one that parses.
 */
#include "update/format/sem_version.h"

#include <gtest/gtest.h>

#include <unordered_set>
#include <vector>

#include "update/base/errors.h"

namespace wn6::update {
namespace {

// The printed form differs from the input on purpose: white space, the "v" and build metadata are
// gone, and a missing patch is printed as 0.
TEST(SemVersionTest, ParsesAcceptedForms) {
  struct Case {
    std::string text;
    std::string printed;
    std::string prerelease;
  } cases[] = {
      {" v1.4.2 ", "1.4.2", ""},
      {"V2.0", "2.0.0", ""},
      {"0.0.0", "0.0.0", ""},
      {"999999999.0.1", "999999999.0.1", ""},
      {"1.2.3-rc.1+build.5", "1.2.3-rc.1", "rc.1"},
      {"1.2.3+build.01", "1.2.3", ""},  // no leading-zero rule in build metadata
      {"1.2.3-alpha-beta", "1.2.3-alpha-beta", "alpha-beta"},
      {"1.2.3+x-y", "1.2.3", ""},  // "+" is cut before "-" is looked for
      {"1.2.3-0.a.10", "1.2.3-0.a.10", "0.a.10"},
      {"\t1.2-x\n", "1.2.0-x", "x"},
  };
  for (const auto& c : cases) {
    const std::optional<SemVersion> v = SemVersion::TryParse(c.text);
    // Stops the test on a refused text, because the next lines dereference the result.
    ASSERT_TRUE(v) << c.text;
    EXPECT_EQ(v->ToString(), c.printed) << c.text;
    EXPECT_EQ(v->Prerelease(), c.prerelease) << c.text;
  }
  const SemVersion v = *SemVersion::TryParse("v1.4.2");
  EXPECT_EQ(v.Major(), 1);
  EXPECT_EQ(v.Minor(), 4);
  EXPECT_EQ(v.Patch(), 2);
}

// Some rows fail later than they seem to. "+1.2.3" passes the build metadata test with "1.2.3" and
// fails because no numbers remain before the "+". "vv1.2.3" loses one "v", and "v1" is then no
// number. The last two rows hold bytes outside ASCII, one in a number and one in a pre-release.
TEST(SemVersionTest, RefusesMalformedTexts) {
  const char* cases[] = {
      "",
      "   ",
      "v",
      "1",
      "1.2.3.4",
      "1..3",
      "1.2.",
      ".1.2",
      "01.2.3",
      "1.02.3",
      "1.2.03",
      "1234567890.0.0",  // ten digits
      "1.2.3+",
      "1.2.3-",
      "1.2.3-rc.01",
      "1.2.3-rc_1",
      "1.2.3-rc..1",
      "1.2.3+b..1",
      "1.2.3+b_1",
      "vv1.2.3",
      "1.2.3 x",
      "1.-2.3",
      "+1.2.3",
      "1.2.x",
      "\xEF\xBC\x91.2.3",
      "1.2.3-\xC3\xA9",
  };
  for (const char* text : cases) EXPECT_FALSE(SemVersion::TryParse(text)) << text;
}

TEST(SemVersionTest, PrecedenceFollowsSemVer) {
  const char* ascending[] = {
      "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
      "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
      "1.0.0-rc.1",  "1.0.0",         "1.0.1",
      "1.1.0",       "2.0.0",
  };
  std::vector<SemVersion> versions;
  for (const char* text : ascending) versions.push_back(*SemVersion::TryParse(text));
  for (std::size_t i = 0; i < versions.size(); ++i) {
    for (std::size_t j = 0; j < versions.size(); ++j) {
      // The table is in ascending order, so the indexes give the expected sign: i = 2 against j =
      // 5 gives 0 - 1 = -1. Running over all pairs covers both directions and each version against
      // itself, so a new row must go in at its rank.
      const int expected = (i > j) - (i < j);
      EXPECT_EQ(versions[i].CompareTo(versions[j]), expected)
          << ascending[i] << " vs " << ascending[j];
    }
  }
}

// Each row is decided by a single rule and checked in both directions. In the first, "rc" ties
// with "rc" and "9" is shorter than "10". The two long numbers have equal length, so their last
// digit decides as text.
TEST(SemVersionTest, PrereleaseIdentifierRules) {
  struct Case {
    std::string lower, higher;
  } cases[] = {
      {"1.0.0-rc.9", "1.0.0-rc.10"},                                 // numeric, not textual
      {"1.0.0-99999999999999999998", "1.0.0-99999999999999999999"},  // beyond 64 bits
      {"1.0.0-1", "1.0.0-a"},                                        // numeric ranks below text
      {"1.0.0-Z", "1.0.0-a"},                                        // ordinal: capitals first
      {"1.0.0-a", "1.0.0-a.0"},                                      // shorter list first
      {"1.9.0", "1.10.0"},
  };
  for (const auto& c : cases) {
    const SemVersion lower = *SemVersion::TryParse(c.lower);
    const SemVersion higher = *SemVersion::TryParse(c.higher);
    EXPECT_EQ(lower.CompareTo(higher), -1) << c.lower << " < " << c.higher;
    EXPECT_EQ(higher.CompareTo(lower), 1) << c.higher << " > " << c.lower;
    EXPECT_LT(lower, higher);
  }
}

TEST(SemVersionTest, BuildMetadataNeverCounts) {
  const SemVersion a = *SemVersion::TryParse("1.2.3+a");
  const SemVersion b = *SemVersion::TryParse("1.2.3+b");
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.CompareTo(b), 0);
  EXPECT_EQ(a.Hash(), b.Hash());
  std::unordered_set<SemVersion> set{a};
  // Lookup needs an equal hash as well as equality, so this finds b only if both ignore build
  // metadata.
  EXPECT_TRUE(set.contains(b));
  // The same letter after "-" is a pre-release and does count.
  EXPECT_NE(*SemVersion::TryParse("1.2.3-a"), a);
}

TEST(SemVersionTest, ConstructorRefusesNegativeNumbers) {
  EXPECT_THROW(SemVersion(1, 2, -1), ArgumentOutOfRangeException);
  EXPECT_THROW(SemVersion(-1, 0, 0), ArgumentOutOfRangeException);
  EXPECT_THROW(SemVersion(0, -5, 0), ArgumentOutOfRangeException);
  // The pre-release is passed without its dash, which ToString puts back.
  EXPECT_EQ(SemVersion(1, 2, 3, "rc.1").ToString(), "1.2.3-rc.1");
  EXPECT_EQ(SemVersion().ToString(), "0.0.0");
}

}  // namespace
}  // namespace wn6::update
