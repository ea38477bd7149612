/*
 * Runs update checks for tests, each with a new client built from the fixture's options, so no
 * client object is carried from one check to the next. The plain check uses the client's own call,
 * while the forced one enters through its core to set the flag for hashing everything. What was
 * hashed is read from the recorded progress, not from the check's result.
 */
#include "testing/release_check_fixture.h"

#include "update/engine/update_client.h"
#include "update/engine/update_client_core.h"

namespace wn6::testing {

using update::UpdateCheck;
using update::UpdateClient;

std::vector<std::string> DownloadPaths(const UpdateCheck& check) {
  std::vector<std::string> paths;
  // to_download holds indexes into the manifest's files; at() throws on one that is out of range.
  for (const std::size_t i : check.to_download) paths.push_back(check.manifest.files.at(i).path);
  return paths;
}

// The sizes are 28, 5000, 5000, 0 and 7 bytes: 10035 in all, but 5035 of distinct content.
std::vector<publish::ChannelFile> SmallRelease() {
  return {
      {.path = "wn6.exe", .bytes = "MZ executable of release one"},
      {.path = "data/a.bin", .bytes = std::string(5000, 'a')},
      {.path = "data/copy-of-a.bin", .bytes = std::string(5000, 'a')},
      {.path = "data/empty.txt", .bytes = ""},
      {.path = "readme.txt", .bytes = "read me"},
  };
}

UpdateCheck ReleaseCheckFixture::Check() {
  UpdateClient client(options_);
  return client.Check({});
}

UpdateCheck ReleaseCheckFixture::CheckForced() {
  UpdateClient client(options_);
  return CoreOf(client).Run(
      [&](update::InstallFolder& folder, update::ProgressTracker& tracker,
          const update::UpdateClientSettings& settings, std::stop_token token) {
        return CoreOf(client).CheckCore(folder, tracker, settings, true, token);
      },
      {});
}

std::pair<std::int32_t, std::int64_t> ReleaseCheckFixture::Hashed() const {
  const update::UpdateProgress p = progress_.HashPhase();
  return {p.files_total, p.bytes_total};
}

}  // namespace wn6::testing
