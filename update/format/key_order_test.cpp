/*
 * Checks that ForEachInKeyOrder visits the entries of a map in the order std::sort gives their
 * keys. The expected keys are read back from the map itself, not from the input lists, so keys the
 * map merged count once on both sides. Chosen keys cover the edges of the eight-byte comparison,
 * and a large generated map covers deep runs.
 */
#include "update/format/key_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace wn6::update {
namespace {

using namespace std::string_literals;

std::vector<std::string> VisitedKeys(const InstalledFileMap& files) {
  std::vector<std::string> keys;
  ForEachInKeyOrder(files, [&](const auto& entry) { keys.push_back(entry.first); });
  return keys;
}

// The keys of `keys`, and with `copies` > 1 each also with numbered endings, so that the
// sort meets runs longer than the few it sorts whole.
InstalledFileMap MapOf(const std::vector<std::string>& keys, int copies) {
  InstalledFileMap files;
  for (const std::string& key : keys) {
    files.try_emplace(key);
    // With 40 copies the key "a" gives "a" and "a1" to "a39", which is more than the 16 entries
    // SortFrom hands straight to a whole-key sort.
    for (int c = 1; c < copies; ++c) files.try_emplace(key + std::to_string(c));
  }
  return files;
}

TEST(KeyOrderTest, VisitsEveryKeyInByteOrder) {
  struct Case {
    const char* name;
    std::vector<std::string> keys;
  };
  // In the zero-byte case "a" and "a\0" have equal padded words at every place, so only their
  // whole keys order them. Bytes from 0x80 up must follow "~", which a signed comparison would get
  // wrong.
  const Case cases[] = {
      {"empty", {}},
      {"one key", {"a"}},
      {"a key and its prefixes",
       {"abcdefghijklmnopq", "abcdefgh", "abcdefghi", "a", "abcdefghijklmnop"}},
      {"zero bytes that look like the padding",
       {"a"s, "a\0"s, "a\0\0\0\0\0\0\0\0\0"s, "a\0b"s, "a\0\0\0\0\0\0\0\0\0b"s, "ab"s}},
      {"bytes above 0x7f after ASCII", {"\xc3\xa9t\xc3\xa9", "zeta", "\xe2\x82\xac", "~"}},
      {"long shared prefixes",
       {"data/0/0/file10199.bin", "data/0/0/file10416.bin", "data/0/0/file1085.bin",
        "data/0/0/file1.bin", "data/0/1/file2.bin", "data/0/0/file10199.bin.old"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const int copies : {1, 40}) {
      const InstalledFileMap files = MapOf(c.keys, copies);
      std::vector<std::string> expected;
      for (const auto& [key, record] : files) expected.push_back(key);
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(VisitedKeys(files), expected);
    }
  }
}

TEST(KeyOrderTest, OrdersALargeStateAsAPlainSortDoes) {
  std::mt19937 random(7);
  InstalledFileMap files;
  for (int i = 0; i < 20000; ++i) {
    // The first eight bytes, such as "data/3/2", take few values, so many keys share a first word
    // and the sort must go on to later ones.
    std::string key = "data/" + std::to_string(random() % 8) + "/" + std::to_string(random() % 30);
    // The index stays in 0 to 4, so the zero byte it may pick is the one inside the literal, and
    // it is appended like any other character.
    for (int n = static_cast<int>(random() % 12); n > 0; --n) key += "ab/\0\xff"[random() % 5];
    files.try_emplace(key + "/file" + std::to_string(random() % 100000));
  }
  std::vector<std::string> expected;
  for (const auto& [key, record] : files) expected.push_back(key);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(VisitedKeys(files), expected);
}

}  // namespace
}  // namespace wn6::update
