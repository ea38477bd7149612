// Manifest bytes reach the parser only after their digest matched, but a faulty publisher
// must still never crash the reader: refusals are invalid data and nothing else.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "update/base/errors.h"
#include "update/format/update_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace wn6::update;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    (void)UpdateJson::ParseManifest(bytes).ToString();
  } catch (const UpdateException& e) {
    if (e.Kind() != UpdateErrorKind::InvalidData) std::abort();
  }
  return 0;
}
