#include "update/format/key_order.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

namespace wn6::update {

namespace {

using Entry = InstalledFileMap::value_type;

// An entry with eight bytes of its key beside it: the bytes at the place the sort has come
// to, big-endian and padded with zeros past the key's end, so that two keys whose bytes
// before that place agree compare as these words do whenever the words differ.
struct Keyed {
  std::uint64_t word;
  const Entry* entry;
};

constexpr std::size_t kWordBytes = sizeof(std::uint64_t);
// Runs this short are sorted by their whole keys.
constexpr std::size_t kSmallRun = 16;

std::uint64_t WordAt(std::string_view key, std::size_t at) {
  unsigned char bytes[kWordBytes] = {};
  if (at < key.size()) std::memcpy(bytes, key.data() + at, std::min(kWordBytes, key.size() - at));
  std::uint64_t word = 0;
  for (const unsigned char byte : bytes) word = (word << 8) | byte;
  return word;
}

void SortByWholeKeys(std::span<Keyed> run) {
  std::sort(run.begin(), run.end(),
            [](const Keyed& a, const Keyed& b) { return a.entry->first < b.entry->first; });
}

// Sorts a run of keys whose first `at` bytes (padded) agree, eight bytes at a time.
void SortFrom(std::span<Keyed> run, std::size_t at) {
  if (run.size() <= kSmallRun) {
    SortByWholeKeys(run);
    return;
  }
  bool longer = false;  // does any key go on past this word?
  for (Keyed& k : run) {
    k.word = WordAt(k.entry->first, at);
    longer = longer || k.entry->first.size() > at + kWordBytes;
  }
  std::sort(run.begin(), run.end(), [](const Keyed& a, const Keyed& b) { return a.word < b.word; });
  for (std::size_t begin = 0; begin < run.size();) {
    std::size_t end = begin + 1;
    while (end < run.size() && run[end].word == run[begin].word) ++end;
    if (end - begin > 1) {
      // Keys that all end inside this word agree as padded words only: a zero byte of a key
      // and the padding of a shorter one look alike, which only the whole keys tell apart.
      if (longer) {
        SortFrom(run.subspan(begin, end - begin), at + kWordBytes);
      } else {
        SortByWholeKeys(run.subspan(begin, end - begin));
      }
    }
    begin = end;
  }
}

}  // namespace

void ForEachInKeyOrder(const InstalledFileMap& files,
                       const std::function<void(const Entry&)>& visit) {
  std::vector<Keyed> keyed;
  keyed.reserve(files.size());
  for (const Entry& entry : files) keyed.push_back({0, &entry});
  SortFrom(keyed, 0);
  for (const Keyed& k : keyed) visit(*k.entry);
}

}  // namespace wn6::update
