// The status document comes from the network: any bytes must either read as a status or be
// refused with a JSON error, and a status read must survive being written and read again.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "launcher/core/status/server_status_json.h"
#include "update/base/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using wn6::launcher::ServerStatusJson;
  std::optional<wn6::launcher::ServerStatus> status;
  try {
    status = ServerStatusJson::Read(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const wn6::update::JsonException&) {
    return 0;
  }
  if (!status) return 0;
  (void)status->ToString();
  const auto again = ServerStatusJson::Read(ServerStatusJson::Write(*status));
  if (!again || !(*again == *status)) std::abort();
  return 0;
}
