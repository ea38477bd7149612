/*
 * Hashes a path's folder into a key, then picks a front in two passes, overdue frames before quiet
 * folders; it holds no state, so callers keep the counts.
 */
#include "update/engine/decode_order.h"

#include <algorithm>
#include <functional>

namespace wn6::update {

FolderKey FolderKeyOfPath(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view folder =
      slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
  const FolderKey key = std::hash<std::string_view>{}(folder);
  // A hash of 0 would read as unknown and never count as busy.
  return key == kNoFolder ? 1 : key;
}

std::size_t ChooseFront(std::span<const QueuedFront> fronts, std::span<const FolderKey> writing,
                        std::uint32_t max_passed_over) {
  std::size_t most_passed = 0;
  for (std::size_t i = 1; i < fronts.size(); ++i) {
    if (fronts[i].passed_over > fronts[most_passed].passed_over) most_passed = i;
  }
  if (fronts[most_passed].passed_over >= max_passed_over) return most_passed;

  const auto writers = [&](FolderKey folder) {
    if (folder == kNoFolder) return std::ptrdiff_t{0};
    return std::count(writing.begin(), writing.end(), folder);
  };
  std::size_t best = 0;
  std::ptrdiff_t best_writers = writers(fronts[0].folder);
  // Zero writers cannot be beaten, so the scan stops there. With A, A, B being written, fronts A,
  // B, C count 2, 1, 0 and index 2 wins.
  for (std::size_t i = 1; i < fronts.size() && best_writers > 0; ++i) {
    const std::ptrdiff_t count = writers(fronts[i].folder);
    if (count < best_writers) {
      best = i;
      best_writers = count;
    }
  }
  return best;
}

}  // namespace wn6::update
