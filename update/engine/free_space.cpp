/*
 * Throws a DiskSpace error when a folder's file system has less room than the needed bytes plus a
 * margin. The figure comes from the caller's probe or, without one, from statvfs; if it cannot be
 * learned, the check passes, so only a known shortage stops the caller.
 */
#include "update/engine/free_space.h"

#include <sys/statvfs.h>

#include <limits>
#include <system_error>

#include "update/base/errors.h"
#include "update/format/release_rules.h"

namespace wn6::update {

namespace {

std::int64_t SaturatingAdd(std::int64_t a, std::int64_t b) {
  // Tested before adding, since signed overflow is undefined; a negative b skips the test because
  // max - b would itself overflow.
  if (b > 0 && a > std::numeric_limits<std::int64_t>::max() - b) {
    return std::numeric_limits<std::int64_t>::max();
  }
  return a + b;
}

std::optional<std::int64_t> FreeSpaceOf(const std::filesystem::path& root,
                                        const FreeSpaceProbe& probe) {
  try {
    std::error_code error;
    // statvfs fails on a path that does not exist, so the folder is created first.
    std::filesystem::create_directories(root, error);
    if (error) return std::nullopt;
    return probe ? probe(root.string()) : QueryFreeSpace(root);
  } catch (const IOException&) {
  } catch (const ArgumentException&) {
  } catch (const std::system_error&) {
  } catch (const std::invalid_argument&) {
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::int64_t> QueryFreeSpace(const std::filesystem::path& folder) {
  struct statvfs info {};
  if (::statvfs(folder.c_str(), &info) != 0 || info.f_frsize == 0) return std::nullopt;
  const auto blocks = static_cast<unsigned long long>(info.f_bavail);
  const auto block_size = static_cast<unsigned long long>(info.f_frsize);
  const auto max = static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max());
  // Dividing avoids a wrapped product: with 4096-byte blocks, 2^51 blocks or more give the int64
  // maximum.
  if (blocks > max / block_size) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(blocks * block_size);
}

void EnsureFreeSpace(const std::filesystem::path& root, std::int64_t needed,
                     const FreeSpaceProbe& probe, std::int64_t margin) {
  // Zero bytes pass even on a full disk, without the margin and without creating the folder.
  if (needed == 0) return;
  const std::optional<std::int64_t> free = FreeSpaceOf(root, probe);
  if (!free) return;
  const std::int64_t wanted = SaturatingAdd(needed, margin);
  // An exact fit passes: 100 needed with margin 20 accepts 120 free and refuses 119.
  if (wanted > *free) {
    throw UpdateException(UpdateErrorKind::DiskSpace,
                          "not enough free space: " + ReleaseRules::FormatBytes(wanted) +
                              " needed, " + ReleaseRules::FormatBytes(*free) + " free");
  }
}

}  // namespace wn6::update
