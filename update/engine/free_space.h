#pragma once

// The free-space gate before an update writes anything big: the bytes to install plus a
// margin must fit on the drive that holds the game folder. When the free space cannot be
// told (a probe that does not know, a volume that cannot be queried) the gate stays open:
// a failed query must not block an update that would fit.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "update/engine/update_client_options.h"

namespace wn6::update {

// Bytes available to this user (quota and reserved blocks taken into account) on the
// volume holding `folder`, or none when it cannot be queried.
std::optional<std::int64_t> QueryFreeSpace(const std::filesystem::path& folder);

// Returns at once for `needed` 0. Otherwise creates `root` (with its parents), asks `probe`
// when set, else the volume, and raises UpdateException kind DiskSpace "not enough free
// space: <needed + margin> needed, <free> free" when needed + margin exceeds the free
// bytes (equality passes). Errors while creating the folder or querying leave the free
// space undetermined.
void EnsureFreeSpace(const std::filesystem::path& root, std::int64_t needed,
                     const FreeSpaceProbe& probe, std::int64_t margin);

}  // namespace wn6::update
