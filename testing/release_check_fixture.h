#pragma once

// A channel fixture that checks its game folder through a real client: a small release to
// publish and install, the check itself (plain or forcing every file to be hashed), and what
// the last check hashed.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "testing/channel_fixture.h"
#include "update/engine/update_check.h"

namespace wn6::testing {

// The paths of the files a check would fetch, in its order.
std::vector<std::string> DownloadPaths(const update::UpdateCheck& check);

// A small release: an executable, two files with the same content (one frame), an empty
// file and a file in a sub-folder.
std::vector<publish::ChannelFile> SmallRelease();

class ReleaseCheckFixture : public ChannelFixture {
 protected:
  update::UpdateCheck Check();
  // A check that hashes every file whatever the records say, as a repair makes it.
  update::UpdateCheck CheckForced();
  // Files and bytes the last check hashed.
  std::pair<std::int32_t, std::int64_t> Hashed() const;
};

}  // namespace wn6::testing
