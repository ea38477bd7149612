// The endpoint list comes from any origin that answers: parsing must refuse, never crash.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "update/format/endpoints_doc.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    const auto doc = wn6::update::EndpointsRules::Parse(bytes);
    (void)wn6::update::EndpointsRules::OrderedBases(doc, "mirror");
    (void)wn6::update::EndpointsRules::CommunityLinks(&doc);
  } catch (const wn6::update::UpdateException& e) {
    if (e.Kind() != wn6::update::UpdateErrorKind::InvalidData) std::abort();
  }
  return 0;
}
