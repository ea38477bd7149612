#pragma once

// The signed half of a release check: the channel's release pointer, its signature and the
// manifest it names, from the first mirror that gives an acceptable answer, checked against
// the launcher key, against each other and against the release this folder already accepted.

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "update/base/uri.h"
#include "update/engine/update_client_options.h"
#include "update/format/release_documents.h"
#include "update/net/http_source.h"

namespace wn6::update {

inline constexpr std::int32_t kMaxPointerBytes = 65'536;
inline constexpr std::int32_t kMaxSignatureBytes = 4'096;

// A pointer and manifest that verified, and the mirror that served them.
struct FetchedRelease {
  ReleasePointer pointer;
  ReleaseManifest manifest;
  Uri base_url;
};

// The folder's install state as it was read; asked for only once a signed pointer needs it,
// so the reading may go on while the first pointer is fetched and verified.
using StateOnDisk = std::function<const std::optional<InstallState>&()>;

// Tries the settings' mirrors in order. A state of the configured channel is a floor: a
// pointer older than its highest accepted sequence, or one of its sequence naming another
// release, is a rollback. When every mirror fails, the most telling complaint: an integrity
// failure, else a rollback, else invalid data (the first of its rank), else kind Unavailable
// "no mirror reachable: <last error>". OperationCanceled ends the fetch at once.
FetchedRelease FetchRelease(net::IHttpSource& source, const UpdateClientSettings& settings,
                            const StateOnDisk& installed, std::stop_token token);

// Refuses with kind Rollback a pointer that is older than what this folder accepted, or that
// names another release under the sequence the folder holds; `host` names the mirror in the
// message. Only a state of this very channel sets a floor: switching channels starts afresh.
void CheckAgainstInstalled(const ReleasePointer& pointer, const std::optional<InstallState>& state,
                           const std::string& channel, const std::string& host);

// Exactly `size` bytes: kind InvalidData "manifest too large" above 256 MiB before any
// request, EndOfStreamException for fewer, HttpSourceException "<url> is longer than
// expected" for more.
std::string ReadExact(net::IHttpSource& source, const Uri& uri, std::int64_t size,
                      std::stop_token token);

}  // namespace wn6::update
