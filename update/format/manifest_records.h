#pragma once

// Reading a manifest's text into its records. A manifest of 100,000 files is about 25 MB of
// JSON; a document tree beside the records would need several times that, so the common
// text goes straight into the records in one pass (ReadManifestRecordsInOnePass). Anything
// out of the ordinary for that reader (an escape, a number that is no plain integer, a
// member of the wrong kind, a known member given twice, null where a value is needed,
// malformed text) makes it step aside; the caller then reads the text through the document
// tree, which gives the exact refusal, or the exact records, for every text.

#include <optional>
#include <string>
#include <string_view>

#include "update/format/release_documents.h"

namespace wn6::update {

// The manifest as read, with the first structural gap (a missing list or a null entry),
// which is reported after the schema check like the other rules.
struct ManifestRecords {
  ReleaseManifest manifest;
  std::string defect;

  bool operator==(const ManifestRecords&) const = default;
};

// The records, or nullopt when the text holds anything this reader leaves to the tree.
// Whenever it answers, the tree would have read the same records and the same defect.
std::optional<ManifestRecords> ReadManifestRecordsInOnePass(std::string_view text);

}  // namespace wn6::update
