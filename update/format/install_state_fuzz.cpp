// The install state lives in the game folder, where other programs and damaged disks can
// change it: reading refuses as invalid data or yields a state that writes back the same.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "update/base/errors.h"
#include "update/format/update_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace wn6::update;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::optional<InstallState> state;
  try {
    state = UpdateJson::ParseState(bytes);
  } catch (const UpdateException& e) {
    if (e.Kind() != UpdateErrorKind::InvalidData) std::abort();
    return 0;
  }
  // What the reader accepts, the writer must reproduce: any error here escapes and crashes.
  const std::string written = UpdateJson::WriteState(*state);
  if (!(UpdateJson::ParseState(written) == *state)) std::abort();
  return 0;
}
