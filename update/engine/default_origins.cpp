/*
 * Supplies the fixed list of base addresses, parsed once on the first call and copied to callers.
 */
#include "update/engine/default_origins.h"

namespace wn6::update {

std::vector<Uri> DefaultBaseUrls() {
  static const std::vector<Uri> kUrls = {Uri::Parse("https://cdn.wn6.example/"),
                                         Uri::Parse("https://www.wn6.example/launcher/")};
  return kUrls;
}

}  // namespace wn6::update
