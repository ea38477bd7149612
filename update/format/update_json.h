#pragma once

// Turns the bytes of the release documents into their records, refusing what is malformed,
// of a foreign schema or incomplete, and writes the install state. Every refusal is an
// UpdateException of kind InvalidData; errors that are not about the document (running
// out of memory) pass through unchanged.

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "update/base/errors.h"
#include "update/format/json_document.h"
#include "update/format/manifest_records.h"
#include "update/format/release_documents.h"

namespace wn6::update {

class UpdateJson {
 public:
  // Reads one document whose root must be an object, with `read` making the record from
  // it. A JSON error becomes "<label> is not valid JSON: <reader's message>" and the JSON
  // literal null "<label> is empty".
  template <class Read>
  static auto Parse(std::string_view bytes, std::string_view label, Read&& read) {
    const JsonDocument doc = ReadDocument(bytes, label);
    try {
      return std::forward<Read>(read)(doc.Root().AsObject());
    } catch (const JsonException& e) {
      throw NotValidJson(label, e);
    }
  }

  static ReleasePointer ParseReleasePointer(std::string_view bytes);
  static ReleaseManifest ParseManifest(std::string_view bytes);
  // The manifest's records read through the document tree, before any rule is applied:
  // what ParseManifest falls back on, and the reference its one-pass reader is checked
  // against.
  static ManifestRecords ReadManifestThroughTree(std::string_view bytes);
  static LauncherInfo ParseLauncherInfo(std::string_view bytes);
  // A state whose file paths collide ignoring case is refused: the map cannot hold both.
  static InstallState ParseState(std::string_view bytes);

  // Compact JSON with every member in order, a null channel as null and the files in
  // ordinal path order.
  static std::string WriteState(const InstallState& state);
  // The same text in pieces of some tens of KiB, handed to `piece` in order, so the state of
  // a release of many files is never held whole beside the state itself.
  static void WriteState(const InstallState& state,
                         const std::function<void(std::string_view)>& piece);

  // 64 characters "0"-"9" or "a"-"f".
  static bool IsSha256Hex(std::string_view text);

 private:
  static JsonDocument ReadDocument(std::string_view bytes, std::string_view label);
  static UpdateException NotValidJson(std::string_view label, const JsonException& error);
};

}  // namespace wn6::update
