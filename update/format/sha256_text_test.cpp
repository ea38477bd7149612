/*
 * Checks two text holders, one that packs digests into bytes and one that shares a string between
 * copies. The first must give each text back unchanged and compare as plain strings would,
 * whichever form holds it. The second must keep null, empty and filled apart, and its pool must
 * hand out the same string for equal texts.
 */
#include "update/format/sha256_text.h"

#include <gtest/gtest.h>

#include <string>

#include "update/format/shared_text.h"

namespace wn6::update {
namespace {

const std::string kDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

TEST(Sha256TextTest, GivesBackTheTextItWasMadeFrom) {
  std::string upper = kDigest;
  // Position 10 of kDigest holds "f", so only the case changes and the length stays 64; that alone
  // must keep the text out of the digest form.
  upper[10] = 'F';
  const struct {
    std::string text;
    bool digest;
  } cases[] = {
      {kDigest, true},
      {std::string(64, '0'), true},
      {"", false},
      {kDigest.substr(0, 63), false},
      {kDigest + "0", false},
      {upper, false},
      {std::string(63, 'a') + "g", false},
      {"s", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Sha256Text held(c.text);
    EXPECT_EQ(held.IsDigest(), c.digest);
    EXPECT_EQ(held.IsEmpty(), c.text.empty());
    EXPECT_EQ(held.Text(), c.text);
    EXPECT_TRUE(held == c.text);
    const Sha256Text copy = held;
    EXPECT_EQ(copy, held);
    EXPECT_EQ(copy.Text(), c.text);
  }
}

TEST(Sha256TextTest, ComparesAsTheTextsCompare) {
  std::string upper = kDigest;
  upper[10] = 'F';
  std::string other = kDigest;
  // Only the last character differs ("5" becomes "4"), so a comparison has to reach the final byte
  // to see it.
  other[63] = '4';
  EXPECT_TRUE(Sha256Text(kDigest) == Sha256Text(kDigest));
  EXPECT_FALSE(Sha256Text(kDigest) == Sha256Text(other));
  EXPECT_FALSE(Sha256Text(kDigest) == other);
  // The same digest in capitals is another text: digests compare ordinally.
  std::string lower_of_upper = kDigest;
  lower_of_upper[10] = 'f';
  // Here a digest meets a plain string, character pair by character pair; the next line compares
  // two holders of different forms, which the flag alone decides.
  EXPECT_FALSE(Sha256Text(lower_of_upper) == upper);
  EXPECT_FALSE(Sha256Text(lower_of_upper) == Sha256Text(upper));
  EXPECT_FALSE(Sha256Text(kDigest) == Sha256Text());
  EXPECT_FALSE(Sha256Text(kDigest) == "");
  EXPECT_TRUE(Sha256Text() == "");
  EXPECT_FALSE(Sha256Text("abc") == "abd");
}

TEST(SharedTextTest, ReadsLikeAnOptionalText) {
  const SharedText none;
  const SharedText empty{std::string()};
  const SharedText text{"pack"};
  EXPECT_FALSE(none.has_value());
  EXPECT_EQ(none, std::nullopt);
  EXPECT_EQ(none.value_or("x"), "x");
  EXPECT_TRUE(empty.has_value());
  // An empty text is still a text, unlike null.
  EXPECT_NE(empty, none);
  EXPECT_EQ(*text, "pack");
  EXPECT_EQ(text, SharedText("pack"));
  EXPECT_LT(none, empty);
  EXPECT_LT(SharedText("a"), SharedText("b"));
}

TEST(SharedTextTest, OneTextForEveryEntryThatNamesIt) {
  SharedTexts texts;
  const SharedText a = texts.Get("pack-a");
  const SharedText again = texts.Get(std::string("pack-") + "a");
  // Compares addresses, not contents: the second request comes from another buffer and must still
  // find the string stored by the first.
  EXPECT_EQ(&*a, &*again);
  EXPECT_NE(&*a, &*texts.Get("pack-b"));
  EXPECT_EQ(*again, "pack-a");
}

}  // namespace
}  // namespace wn6::update
