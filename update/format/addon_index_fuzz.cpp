// The add-on index: any bytes are refused as invalid data or read, never crash.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "update/base/errors.h"
#include "update/format/addon_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace wn6::update;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    const AddonIndex index = AddonJson::Parse(bytes);
    for (const Addon& addon : index.addons) (void)addon.AutoFor(0x10de);
    (void)index.ToString();
  } catch (const UpdateException& e) {
    if (e.Kind() != UpdateErrorKind::InvalidData) std::abort();
  }
  return 0;
}
