#pragma once

// Turns the bytes of the add-on index into an AddonIndex that obeys every rule of the
// catalogue. Versions whose label the program does not know are dropped, so an older
// launcher ignores labels added later. Every refusal is an UpdateException of kind
// InvalidData without an inner error.

#include <string_view>

#include "update/base/errors.h"
#include "update/format/addon_index.h"

namespace wn6::update {

class AddonJson {
 public:
  static constexpr std::int64_t kMaxFileSize = 64 * 1024 * 1024;

  static AddonIndex Parse(std::string_view bytes);
  // Raises at the first broken rule.
  static void Validate(const AddonIndex& index);
};

}  // namespace wn6::update
