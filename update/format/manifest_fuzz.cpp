// Manifest bytes reach the parser only after their digest matched, but a faulty publisher
// must still never crash the reader: refusals are invalid data and nothing else. The
// one-pass reader must agree with the tree wherever it answers: the same records and
// defect, and never an answer for a text the tree refuses.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "update/base/errors.h"
#include "update/format/manifest_records.h"
#include "update/format/update_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace wn6::update;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    (void)UpdateJson::ParseManifest(bytes).ToString();
  } catch (const UpdateException& e) {
    if (e.Kind() != UpdateErrorKind::InvalidData) std::abort();
  }
  const std::optional<ManifestRecords> direct = ReadManifestRecordsInOnePass(bytes);
  if (!direct) return 0;
  try {
    if (UpdateJson::ReadManifestThroughTree(bytes) != *direct) std::abort();
  } catch (const UpdateException&) {
    std::abort();
  }
  return 0;
}
