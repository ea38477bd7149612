/*
 * Checks the one-shot helper against known digests of an empty, a short and a million-byte input,
 * then the incremental class against the helper, including reuse after finishing.
 */
#include "update/crypto/sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace wn6::update {
namespace {

TEST(Sha256Test, KnownDigests) {
  struct Case {
    std::string input;
    std::string hex;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {std::string(1'000'000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) EXPECT_EQ(Sha256Hex(c.input), c.hex) << c.input.size();
}

TEST(Sha256Test, IncrementalMatchesOneShotAndRestarts) {
  const std::string text = "The quick brown fox jumps over the lazy dog";
  Sha256 hash;
  // The text has 43 characters, so eight pieces of five are followed by one of three, where substr
  // stops at the end.
  for (std::size_t i = 0; i < text.size(); i += 5) hash.Update(text.substr(i, 5));
  EXPECT_EQ(hash.FinishHex(), Sha256Hex(text));
  // After Finish the object hashes from scratch again.
  hash.Update(std::string_view("abc"));
  EXPECT_EQ(hash.FinishHex(), Sha256Hex("abc"));
}

}  // namespace
}  // namespace wn6::update
